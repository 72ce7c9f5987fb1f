// Windows-only facts of the host that have no counterpart in the shared
// platform interface: per-user data protection (DPAPI) and reparse points
// of the name-surrogate kind. Plain Win32 + C++.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/host_api.h"

namespace veldra::platform::win {

// Protects `plain` for the current user on this computer (CryptProtectData,
// no prompt). The answer is the opaque protected blob as bytes; only the
// same user on the same computer can unprotect it.
Result<std::string> protectForUser(std::string_view plain);
// The inverse of protectForUser. A blob that was altered, or that belongs to
// another user, fails with the system's text.
Result<std::string> unprotectForUser(std::string_view blob);

// Whether `path` itself (not its target) is a reparse point whose tag is of
// the name-surrogate kind: junctions, symbolic links and the like, which name
// another place in the file system. False for ordinary files and folders,
// for other reparse points (for example deduplicated or cloud files) and for
// paths whose attributes cannot be read; true for a reparse point whose tag
// cannot be read (it is not followed).
bool isNameSurrogateReparsePoint(const std::filesystem::path& path);

}  // namespace veldra::platform::win

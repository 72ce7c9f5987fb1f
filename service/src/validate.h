// Checks on what devices send. Each returns true when the value is acceptable.
#pragma once

#include <string_view>

namespace veldra::service::validate {

// "VLD-" and six characters of 0-9 and A-Z without I, L, O and U.
bool deviceCode(std::string_view s);
// 32 to 128 characters of A-Z, a-z, 0-9, "-" and "_" (the client sends 43).
bool deviceKey(std::string_view s);
// An absolute http or https address with a host, without user information
// ("user:pass@"), white space or control characters, at most 2048 bytes.
bool httpAddress(std::string_view s);
// Not empty after trimming white space, no control characters, <= 200 bytes.
bool displayName(std::string_view s);
// 1 to 48 characters of a-z, 0-9, "_", ".", ":" and "-".
bool reportDetail(std::string_view s);
// One of "ok", "auth_failed", "expired", "unreachable", "invalid".
bool loadState(std::string_view s);
// 4 to 8 digits (what the PIN dialog lets a user type).
bool pin(std::string_view s);
// Printable, no control characters, 1 to `max` bytes.
bool plainText(std::string_view s, std::size_t max);

}  // namespace veldra::service::validate

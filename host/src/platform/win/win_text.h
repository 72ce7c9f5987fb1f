// UTF-8 <-> UTF-16 conversion and system error texts for the Windows layer.
// Plain Win32 + C++; nothing here depends on the rest of the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::platform::win {

// Ill-formed input is replaced (U+FFFD) rather than rejected: the callers
// pass texts that were validated as UTF-8 before they got here.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates cannot be written as UTF-8: the answer is empty and
// `ok` (when given) is set to false.
std::string narrow(std::wstring_view utf16, bool* ok = nullptr);

// The system's message for a GetLastError() code, in UTF-8 without the
// trailing line break; "error <code>" when the system has no text for it.
std::string errorText(std::uint32_t code);

}  // namespace veldra::platform::win

/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page functions, and turns
 * GetLastError codes into UTF-8 messages; errorText relies on narrow to convert the system's wide
 * message.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "win_text.h"

namespace veldra::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call has no output buffer, so it only measures the number of UTF-16 units needed,
  // and the second call fills a string of exactly that size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16, bool* ok) {
  if (ok) *ok = true;
  if (utf16.empty()) return {};
  const int len = static_cast<int>(utf16.size());
  // With WC_ERR_INVALID_CHARS, an unpaired surrogate makes the measuring call return 0, which is
  // reported through ok as an empty answer.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    if (ok) *ok = false;
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(std::uint32_t code) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) out = narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // System texts end in a line break, so a message ending in "\r\n" loses both characters; a text
  // that is empty after trimming or could not be converted becomes "error <code>".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace veldra::platform::win

/*
 * Platform-neutral path helpers. Both absolute-path rules are plain string checks that run on any
 * system, and isAbsolutePath picks this build's rule at compile time. The UTF-8 conversions go
 * through std::u8string, so the standard library, not the locale, produces the native encoding.
 */
#include "platform.h"

namespace veldra::platform {

bool isAbsoluteWindowsPath(std::string_view path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && sep(path[2])) return true;
  // UNC: two separators, a server name, a separator, a share name.
  if (path.size() < 5 || !sep(path[0]) || !sep(path[1]) || sep(path[2])) return false;
  auto serverEnd = path.find_first_of("\\/", 2);
  // Example: "\\srv\share" finds its separator at index 5 and index 6 holds 's', so it is
  // absolute; "\\srv\" fails because nothing follows the separator.
  return serverEnd != std::string_view::npos && serverEnd + 1 < path.size() && !sep(path[serverEnd + 1]);
}

bool isAbsolutePosixPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool isAbsolutePath(std::string_view path) {
#ifdef _WIN32
  return isAbsoluteWindowsPath(path);
#else
  return isAbsolutePosixPath(path);
#endif
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace veldra::platform

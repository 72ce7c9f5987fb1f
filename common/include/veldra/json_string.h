// JSON string escaping shared by the host's catalog text and the service's
// answers, so both write byte for byte the same text for the same string.
#pragma once

#include <string>
#include <string_view>

namespace veldra {

// Appends `s`, which must be valid UTF-8, as a quoted JSON string the way
// JSON.stringify and nlohmann::json::dump() write it: quote and backslash
// escaped, \b \f \n \r \t by name, other control characters as \u00xx (lower
// case), everything else (DEL and all non-ASCII) as it is. Text that may not
// be valid UTF-8 has to be repaired first; this function does not check.
inline void appendJsonQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(s, run);
  out += '"';
}

}  // namespace veldra

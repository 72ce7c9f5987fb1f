/*
 * Decides whether strings from devices or the command line have an accepted shape, answering true
 * or false. Small helpers in the anonymous namespace test single characters or parts of an
 * address, and the public checks combine them. httpAddress is the only check that splits its input
 * into scheme, authority and port. Lengths count bytes, and bytes of 0x80 and above pass the
 * control test, so UTF-8 text gets through displayName and plainText.
 */
#include "validate.h"

#include <algorithm>
#include <cstddef>

namespace veldra::service::validate {

namespace {

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The cast keeps bytes of 0x80 and above from becoming negative, so they count as non-control;
  // DEL (0x7f) is the one control above the space.
  return u < 0x20 || u == 0x7f;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool iequals(std::string_view a, std::string_view b) {
  // Only a is folded to lower case, so b must already be lower case: iequals("HTTPS", "https") is
  // true, iequals("https", "HTTPS") is false.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y; });
}

bool hostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool ipv6Literal(std::string_view inner) {
  return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

bool port(std::string_view p) {
  // Allowing at most five digits keeps v below 100000, so the int cannot overflow; "0" and "99999"
  // still fail the range test.
  if (p.empty() || p.size() > 5) return false;
  int v = 0;
  for (const char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

}  // namespace

bool deviceCode(std::string_view s) {
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Exactly 10 bytes means the four-byte prefix plus six code characters, as in "VLD-00000A";
  // lower-case letters fail because the alphabet is upper case only.
  if (s.size() != 10 || s.substr(0, 4) != "VLD-") return false;
  return std::all_of(s.begin() + 4, s.end(), [&](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

bool deviceKey(std::string_view s) {
  if (s.size() < 32 || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool httpAddress(std::string_view s) {
  if (s.size() > 2048) return false;
  if (std::any_of(s.begin(), s.end(), [](char c) { return isControl(c) || isSpace(c); })) return false;
  const auto colon = s.find("://");
  if (colon == std::string_view::npos) return false;
  const auto scheme = s.substr(0, colon);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return false;
  const auto rest = s.substr(colon + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || !ipv6Literal(authority.substr(1, close - 1))) return false;
    const auto after = authority.substr(close + 1);
    return after.empty() || (after.front() == ':' && port(after.substr(1)));
  }
  const auto portColon = authority.find(':');
  // For "h.example:99999" the port test fails; with no ':', substr(0, npos) below takes the whole
  // authority.
  if (portColon != std::string_view::npos && !port(authority.substr(portColon + 1))) return false;
  return hostName(authority.substr(0, portColon));
}

bool displayName(std::string_view s) {
  if (s.size() > 200) return false;
  if (std::any_of(s.begin(), s.end(), isControl)) return false;
  // Tabs and newlines were already refused as control bytes, so this only rejects names of plain
  // spaces such as "   ", and an empty name, since any_of over nothing is false.
  return std::any_of(s.begin(), s.end(), [](char c) { return !isSpace(c); });
}

bool reportDetail(std::string_view s) {
  if (s.empty() || s.size() > 48) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' || c == '-';
  });
}

bool loadState(std::string_view s) {
  return s == "ok" || s == "auth_failed" || s == "expired" || s == "unreachable" || s == "invalid";
}

bool pin(std::string_view s) {
  return s.size() >= 4 && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool plainText(std::string_view s, std::size_t max) {
  return !s.empty() && s.size() <= max && std::none_of(s.begin(), s.end(), isControl);
}

}  // namespace veldra::service::validate

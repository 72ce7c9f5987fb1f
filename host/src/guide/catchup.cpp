/*
 * Builds addresses that play archived programmes. xtreamTimeshiftUrl checks the server base,
 * rounds the length up to whole minutes, moves the start into the provider's wall-clock time, and
 * joins percent-encoded segments. m3uCatchupUrl picks by mode. For "default" and "append" it runs
 * the source through fill(), which finds {name} and ${name} placeholders and asks placeholder()
 * for each value. Time fields come from formatTime and field, which work on civilFromSeconds. For
 * "shift" it adds utc and lutc to the stream's query, ahead of any fragment.
 */
#include "catchup.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "guide_time.h"

namespace veldra::guide {
namespace {

std::string two(unsigned v) {
  char b[8];
  // v % 100 keeps the output to two digits; hour 7 gives "07".
  std::snprintf(b, sizeof b, "%02u", v % 100);
  return b;
}

std::string field(const CivilTime& c, char f) {
  switch (f) {
    case 'Y': {
      char b[24];
      // The year is zero-padded to at least four digits.
      std::snprintf(b, sizeof b, "%04lld", static_cast<long long>(c.year));
      return b;
    }
    case 'm':
      return two(c.month);
    case 'd':
      return two(c.day);
    case 'H':
      return two(c.hour);
    case 'M':
      return two(c.minute);
    case 'S':
      return two(c.second);
    default:
      // Any character that is not a field letter is copied, so "H-M" at 07:05 gives "07-05".
      return std::string(1, f);
  }
}

std::string formatTime(std::int64_t t, std::string_view fmt) {
  const CivilTime c = civilFromSeconds(t);
  std::string out;
  for (char f : fmt) out += field(c, f);
  return out;
}

std::optional<std::int64_t> positive(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number above zero: "0", "" and "60x" all fail, so a divisor is never
  // zero.
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

struct Times {
  std::int64_t start, stop, now;
};

// One placeholder's value, or nullopt when it is not one we know.
std::optional<std::string> placeholder(std::string_view name, std::optional<std::string_view> arg, const Times& t) {
  struct Named {
    std::string_view name;
    // A pointer to a member picks start, stop or now from Times for each name.
    std::int64_t Times::*time;
  };
  static constexpr Named kTimes[] = {
      {"utc", &Times::start}, {"start", &Times::start}, {"utcend", &Times::stop},   {"end", &Times::stop},
      {"lutc", &Times::now},  {"now", &Times::now},     {"timestamp", &Times::now},
  };
  for (const auto& n : kTimes)
    if (n.name == name) return arg ? formatTime(t.*n.time, *arg) : std::to_string(t.*n.time);
  if (name == "duration" || name == "offset") {
    // A 5400-second programme with "{duration:60}" gives "90"; integer division drops any
    // remainder.
    const std::int64_t value = name == "duration" ? t.stop - t.start : t.now - t.start;
    if (!arg) return std::to_string(value);
    const auto div = positive(*arg);
    if (!div) return std::nullopt;
    return std::to_string(value / *div);
  }
  // The bare letters Y m d H M S with no argument give fields of the start.
  if (name.size() == 1 && !arg && std::string_view("YmdHMS").find(name[0]) != std::string_view::npos)
    return field(civilFromSeconds(t.start), name[0]);
  return std::nullopt;
}

Result<std::string> fill(std::string_view tpl, const Times& t) {
  std::string out;
  out.reserve(tpl.size() + 32);
  for (std::size_t i = 0; i < tpl.size();) {
    // "${" is read as a placeholder opening at the '{'; a '$' on its own is copied.
    const bool dollar = tpl[i] == '$' && i + 1 < tpl.size() && tpl[i + 1] == '{';
    const std::size_t open = dollar ? i + 1 : i;
    if (tpl[open] != '{') {
      out += tpl[i++];
      continue;
    }
    const auto close = tpl.find('}', open);
    // A '{' with no closing '}' copies the rest of the template unchanged.
    if (close == std::string_view::npos) {
      out.append(tpl.substr(i));
      break;
    }
    const std::string_view inner = tpl.substr(open + 1, close - open - 1);
    const auto colon = inner.find(':');
    const std::string_view name = inner.substr(0, colon);
    std::optional<std::string_view> arg;
    // Everything after the first colon is the argument, so "{start:H:M}" formats with "H:M" and
    // keeps the second colon.
    if (colon != std::string_view::npos) arg = inner.substr(colon + 1);
    auto value = placeholder(name, arg, t);
    // One unknown name fails the whole address; "{}" and literal braces around unknown text count
    // as unknown names.
    if (!value) return Result<std::string>::failure(kCatchupPlaceholder);
    out += *value;
    i = close + 1;
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string encodePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." are dot-segments that clients collapse: encode them too.
  if (out == "." || out == "..") return out == "." ? "%2E" : "%2E%2E";
  return out;
}

Result<std::string> xtreamTimeshiftUrl(const XtreamAccount& account, std::string_view streamId, std::int64_t startUtc,
                                       std::int64_t stopUtc, const ZoneOffset& zone) {
  std::string_view server = account.server;
  const bool scheme = server.starts_with("http://") || server.starts_with("https://");
  // hostAt is used only once the scheme test has passed, because || stops at the first true test.
  const auto hostAt = server.find("://") + 3;
  if (!scheme || server.size() <= hostAt || server.find_first_of("?#") != std::string_view::npos ||
      server.find_first_of(" \t\r\n") != std::string_view::npos || server[hostAt] == '/')
    return Result<std::string>::failure(kCatchupBadServer);
  while (server.ends_with('/')) server.remove_suffix(1);
  if (stopUtc <= startUtc) return Result<std::string>::failure(kCatchupBadTimes);
  // Rounds up: 3601 seconds gives 61 minutes.
  const std::int64_t minutes = (stopUtc - startUtc + 59) / 60;
  // An empty zone function means UTC wall time.
  const std::int64_t local = startUtc + (zone ? zone(startUtc) : 0);
  std::string out(server);
  out += "/timeshift/";
  out += encodePathSegment(account.username);
  out += '/';
  out += encodePathSegment(account.password);
  out += '/';
  out += std::to_string(minutes);
  out += '/';
  out += formatTime(local, "Y-m-d:H-M");
  out += '/';
  out += encodePathSegment(streamId);
  out += ".ts";
  return out;
}

Result<std::string> m3uCatchupUrl(std::string_view streamUrl, const M3uCatchup& c, std::int64_t startUtc,
                                  std::int64_t stopUtc, std::int64_t nowUtc) {
  if (stopUtc <= startUtc) return Result<std::string>::failure(kCatchupBadTimes);
  const Times t{startUtc, stopUtc, nowUtc};
  // Modes match without regard to ASCII case, so "Default" works.
  if (equalsIgnoringCase(c.mode, "default")) {
    if (c.source.empty()) return Result<std::string>::failure(kCatchupNoSource);
    return fill(c.source, t);
  }
  if (equalsIgnoringCase(c.mode, "append")) {
    if (c.source.empty()) return Result<std::string>::failure(kCatchupNoSource);
    auto tail = fill(c.source, t);
    if (!tail) return tail;
    // The filled source is joined directly, with no separator added.
    return std::string(streamUrl) + tail.value();
  }
  if (equalsIgnoringCase(c.mode, "shift") || equalsIgnoringCase(c.mode, "timeshift")) {
    std::string out(streamUrl);
    const auto hash = out.find('#');
    std::string fragment;
    if (hash != std::string::npos) {
      fragment = out.substr(hash);
      out.erase(hash);
    }
    // '?' starts a new query; '&' extends an existing one.
    out += out.find('?') == std::string::npos ? '?' : '&';
    out += "utc=" + std::to_string(startUtc) + "&lutc=" + std::to_string(nowUtc);
    return out + fragment;
  }
  return Result<std::string>::failure(kCatchupUnsupported);
}

}  // namespace veldra::guide

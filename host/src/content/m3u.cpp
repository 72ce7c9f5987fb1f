#include "m3u.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog.h"
#include "text.h"

namespace veldra::content {
namespace {

using text::isJsSpace;
using text::trim;

bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
  return at <= s.size() && s.size() - at >= prefix.size() &&
         std::memcmp(s.data() + at, prefix.data(), prefix.size()) == 0;
}

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

enum Attr : std::size_t {
  kTvgId,
  kTvgName,
  kTvgLogo,
  kTvgChno,
  kChannelNumber,
  kGroupTitle,
  kCatchup,
  kCatchupSource,
  kCatchupDays,
  kUrlTvg,
  kXTvgUrl,
  kAttrCount
};
constexpr std::size_t kNone = std::string_view::npos;

// Whether `key` (lower case) ends just before `eq` in s, ignoring ASCII case.
bool keyBefore(std::string_view s, std::size_t eq, std::string_view key) {
  if (eq < key.size()) return false;
  const std::size_t at = eq - key.size();
  for (std::size_t k = 0; k < key.size(); ++k) {
    if (lowerAscii(s[at + k]) != key[k]) return false;
  }
  return true;
}

// Start of the value (just after "=") of each attribute's first occurrence in
// the line, found from what stands before each "="; kNone when absent. Only
// ASCII letters fold, as the page's case-insensitive matching does.
using AttrAt = std::array<std::size_t, kAttrCount>;
AttrAt scanAttributes(std::string_view s) {
  AttrAt at;
  at.fill(kNone);
  auto found = [&](Attr key, std::size_t eq) {
    if (at[key] == kNone) at[key] = eq + 1;
  };
  for (std::size_t eq = s.find('='); eq != kNone; eq = s.find('=', eq + 1)) {
    if (eq == 0) continue;
    switch (lowerAscii(s[eq - 1])) {
      case 'd':
        if (keyBefore(s, eq, "tvg-id")) found(kTvgId, eq);
        break;
      case 'e':
        if (keyBefore(s, eq, "tvg-name"))
          found(kTvgName, eq);
        else if (keyBefore(s, eq, "group-title"))
          found(kGroupTitle, eq);
        else if (keyBefore(s, eq, "catchup-source"))
          found(kCatchupSource, eq);
        break;
      case 'o':
        if (keyBefore(s, eq, "tvg-logo"))
          found(kTvgLogo, eq);
        else if (keyBefore(s, eq, "tvg-chno"))
          found(kTvgChno, eq);
        break;
      case 'r':
        if (keyBefore(s, eq, "channel-number")) found(kChannelNumber, eq);
        break;
      case 'p':
        if (keyBefore(s, eq, "catchup")) found(kCatchup, eq);
        break;
      case 's':
        if (keyBefore(s, eq, "catchup-days")) found(kCatchupDays, eq);
        break;
      case 'g':
        if (keyBefore(s, eq, "url-tvg")) found(kUrlTvg, eq);
        break;
      case 'l':
        if (keyBefore(s, eq, "x-tvg-url")) found(kXTvgUrl, eq);
        break;
      default:
        break;
    }
  }
  return at;
}

// The value of the attribute whose value starts at `start` (kNone: absent).
// Quoted values run to the next quote (or the line's end); unquoted ones stop at
// the first space and, within that, the first comma. Trimmed; empty (null data)
// when absent or empty.
std::string_view attrValue(std::string_view s, std::size_t start) {
  if (start == kNone || start >= s.size()) return {};
  std::size_t stop;
  if (s[start] == '"') {
    stop = s.find('"', start + 1);
    if (stop == kNone) stop = s.size();
    ++start;
  } else {
    stop = s.find(' ', start);
    if (stop == kNone) stop = s.size();
    const std::size_t comma = s.find(',', start);
    if (comma != kNone && comma < stop) stop = comma;
  }
  const std::string_view value = trim(s.substr(start, stop - start));
  return value.empty() ? std::string_view{} : value;
}

// The number the text stands for when it is made only of the digits 0–9.
std::optional<double> digitsValue(std::string_view s) {
  double value = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (s.size() <= 15) return value;
  // Longer ones are rounded to the nearest double, as Number() does.
  return std::strtod(std::string(s).c_str(), nullptr);
}

// Where the display name starts: just after the first comma outside double
// quotes; kNone when there is none.
std::size_t displayNameStart(std::string_view s) {
  bool inQuotes = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"')
      inQuotes = !inQuotes;
    else if (s[i] == ',' && !inQuotes)
      return i + 1;
  }
  return kNone;
}

// Whether the address (path ending at pathEnd) has a video file extension: the
// text after the last "." of the path, 2 to 5 characters, in lower case. An
// extension with any character outside ASCII never lower-cases to one of them.
bool hasVideoExtension(std::string_view url, std::size_t pathEnd) {
  if (pathEnd == 0) return false;
  const std::size_t dot = url.rfind('.', pathEnd - 1);
  if (dot == kNone) return false;
  const std::size_t length = pathEnd - dot - 1;
  if (length < 2 || length > 5) return false;
  char ext[5];
  for (std::size_t k = 0; k < length; ++k) ext[k] = lowerAscii(url[dot + 1 + k]);
  static constexpr std::string_view kVideo[] = {"mp4", "mkv", "avi", "mov", "m4v", "wmv", "flv", "webm", "mpg", "mpeg"};
  const std::string_view e(ext, length);
  for (std::string_view v : kVideo) {
    if (v == e) return true;
  }
  return false;
}

// Whether `needle` (lower case ASCII) first occurs in s, ignoring ASCII case, before `limit`.
bool inPath(std::string_view s, std::string_view needle, std::size_t limit) {
  for (std::size_t at = s.find('/'); at != kNone && at < limit; at = s.find('/', at + 1)) {
    if (s.size() - at < needle.size()) return false;
    std::size_t k = 1;
    while (k < needle.size() && lowerAscii(s[at + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

struct Mark {
  std::size_t at;
  std::int32_t season;
  std::int32_t episode;
};

// The first season and episode mark of a name: S or s, one or two digits, at most
// one white-space character, E or e, one to three digits; two season digits are
// tried before one and a space before none, as a backtracking match would.
std::optional<Mark> findEpisodeMark(std::string_view name) {
  const std::size_t n = name.size();
  auto digitAt = [&](std::size_t k) { return k < n && isDigit(name[k]); };
  for (std::size_t i = 0; i + 3 < n; ++i) {
    if ((name[i] | 32) != 's') continue;
    std::size_t digits = 0;
    while (digits < 2 && digitAt(i + 1 + digits)) ++digits;
    for (std::size_t d = digits; d >= 1; --d) {
      const std::size_t after = i + 1 + d;
      std::size_t space = 0;
      if (after < n) {
        std::size_t length;
        if (isJsSpace(text::decodeAt(name, after, length))) space = length;
      }
      for (std::size_t q = after + space;; q = after) {
        if (q < n && (name[q] | 32) == 'e' && digitAt(q + 1)) {
          std::int32_t episode = 0;
          for (std::size_t k = q + 1; k < q + 4 && digitAt(k); ++k) episode = episode * 10 + (name[k] - '0');
          std::int32_t season = 0;
          for (std::size_t k = i + 1; k < after; ++k) season = season * 10 + (name[k] - '0');
          return Mark{i, season, episode};
        }
        if (q == after) break;
      }
    }
  }
  return std::nullopt;
}

// The four digits of the first "(19xx)" or "(20xx)" in a name.
std::string_view yearIn(std::string_view name) {
  for (std::size_t open = name.find('('); open != kNone && open + 5 < name.size(); open = name.find('(', open + 1)) {
    const char a = name[open + 1], b = name[open + 2];
    if (((a == '1' && b == '9') || (a == '2' && b == '0')) && isDigit(name[open + 3]) && isDigit(name[open + 4]) &&
        name[open + 5] == ')') {
      return name.substr(open + 1, 4);
    }
  }
  return {};
}

bool isSeriesEdge(char32_t c) { return isJsSpace(c) || c == '-' || c == '|' || c == ':' || c == '.'; }

// Removes leading and trailing runs of white space, "-", "|", ":" and ".".
std::string_view stripSeriesEdges(std::string_view s) {
  std::size_t start = 0, end = s.size();
  while (start < end) {
    std::size_t length;
    if (!isSeriesEdge(text::decodeAt(s, start, length))) break;
    start += length;
  }
  while (end > start) {
    const std::size_t at = text::previousStart(s, end);
    std::size_t length;
    if (!isSeriesEdge(text::decodeAt(s, at, length))) break;
    end = at;
  }
  return s.substr(start, end - start);
}

}  // namespace

void M3uParser::feedText(std::string_view all) {
  std::size_t start = 0;
  while (start < all.size()) {
    const void* hit = std::memchr(all.data() + start, '\n', all.size() - start);
    const std::size_t end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - all.data()) : all.size();
    if (end > start) feedLine(all.substr(start, end - start));
    start = end + 1;
  }
}

void M3uParser::feedLine(std::string_view raw) {
  // Trimming also removes a leading byte-order mark (white space to trim).
  const std::string_view line = trim(raw);
  if (line.empty()) return;
  if (line[0] == '#') {
    // Directive prefixes are case-sensitive: "#extinf" is an ordinary comment.
    if (startsWith(line, 0, "#EXT")) {
      if (startsWith(line, 4, "M3U")) {
        headerSeen_ = true;
        headerGuides(line);
      } else if (startsWith(line, 4, "INF")) {
        info_ = line;
        infoPending_ = true;
      } else if (startsWith(line, 4, "GRP:")) {
        // An empty "#EXTGRP:" is no group; it still replaces an earlier one.
        pendingGroup_ = trim(line.substr(8));
      }
    }
    return;
  }
  const bool pending = infoPending_;
  const std::string_view info = info_;
  const std::string_view group = pendingGroup_;
  infoPending_ = false;
  info_ = {};
  pendingGroup_ = {};
  if (pending) entry(info, line, group.empty() ? std::string_view{} : group);
}

void M3uParser::headerGuides(std::string_view line) {
  const AttrAt attr = scanAttributes(line);
  for (const Attr key : {kUrlTvg, kXTvgUrl}) {
    const std::string_view value = attrValue(line, attr[key]);
    if (value.empty()) continue;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = value.find(',', start);
      const std::string_view address = trim(value.substr(start, comma == kNone ? kNone : comma - start));
      bool http = address.size() >= 7;
      if (http) {
        char head[8] = {};
        for (std::size_t k = 0; k < 8 && k < address.size(); ++k) head[k] = lowerAscii(address[k]);
        const std::string_view h(head, std::min<std::size_t>(8, address.size()));
        http = h.substr(0, 7) == "http://" || h == "https://";
      }
      if (http && std::find(guideUrls_.begin(), guideUrls_.end(), address) == guideUrls_.end()) {
        guideUrls_.push_back(address);
      }
      if (comma == kNone) break;
      start = comma + 1;
    }
  }
}

void M3uParser::entry(std::string_view info, std::string_view url, std::string_view pendingGroup) {
  const AttrAt attr = scanAttributes(info);
  M3uEntry e;
  e.url = url;

  const std::size_t nameAt = displayNameStart(info);
  if (nameAt != kNone) e.name = trim(info.substr(nameAt));
  if (e.name.empty()) {
    e.name = attrValue(info, attr[kTvgName]);
    if (e.name.empty()) {
      const std::size_t slash = url.rfind('/');
      e.name = slash == kNone ? url : url.substr(slash + 1);
      if (e.name.empty()) e.name = url;
    }
  }

  e.group = attrValue(info, attr[kGroupTitle]);
  if (e.group.empty()) e.group = pendingGroup;
  const std::string_view logo = attrValue(info, attr[kTvgLogo]);
  if (startsWith(logo, 0, "http")) e.logo = logo;
  // A tvg-chno with a value wins even when it is not a number; an empty one counts as absent.
  std::string_view number = attrValue(info, attr[kTvgChno]);
  if (number.empty()) number = attrValue(info, attr[kChannelNumber]);
  if (!number.empty()) e.number = digitsValue(number);
  e.tvgId = attrValue(info, attr[kTvgId]);
  const std::string_view days = attrValue(info, attr[kCatchupDays]);
  if (!days.empty()) {
    const std::optional<double> n = digitsValue(days);
    if (n && *n >= 1) e.archiveDays = static_cast<std::int32_t>(std::min<double>(*n, kMaxArchiveDays));
  }
  e.catchupMode = attrValue(info, attr[kCatchup]);
  if (!e.catchupMode.empty()) e.catchupSource = attrValue(info, attr[kCatchupSource]);

  std::size_t pathEnd = url.find('?');
  if (pathEnd == kNone) pathEnd = url.size();
  const bool isVideo = hasVideoExtension(url, pathEnd);
  const bool inSeries = inPath(url, "/series/", pathEnd);
  const std::optional<Mark> mark = (inSeries || isVideo) ? findEpisodeMark(e.name) : std::nullopt;
  const std::string_view groupOrName = e.group.data() != nullptr ? e.group : e.name;
  if (inSeries || (mark && isVideo)) {
    e.kind = M3uKind::Episode;
    if (mark) {
      const std::string_view before = stripSeriesEdges(e.name.substr(0, mark->at));
      e.seriesName = before.empty() ? groupOrName : before;
      e.season = mark->season;
      e.episode = mark->episode;
    } else {
      e.seriesName = groupOrName;
    }
  } else if (isVideo || inPath(url, "/movie/", pathEnd)) {
    e.kind = M3uKind::Movie;
  }
  e.year = yearIn(e.name);
  // Catch-up belongs to live channels only.
  if (e.kind != M3uKind::Live) {
    e.archiveDays.reset();
    e.catchupMode = {};
    e.catchupSource = {};
  }
  onEntry_(e);
}

}  // namespace veldra::content

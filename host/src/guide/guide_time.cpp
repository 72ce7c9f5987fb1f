/*
 * Converts between proleptic Gregorian dates and seconds since the epoch, and turns XMLTV time
 * text into UTC seconds and back into ISO text. parseXmltvTime reads fixed-width digit fields with
 * digits(), checks them against daysInMonth(), reads the offset with parseOffset(), then builds
 * the wall-clock seconds with daysFromCivil() and subtracts the offset. formatIsoUtc() goes the
 * other way through civilFromSeconds().
 */
#include "guide_time.h"

#include <cstdio>

namespace veldra::guide {

// Howard Hinnant's civil-calendar algorithms (public domain), in 64 bits.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so each year starts in March and
  // the leap day falls at its end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: m=3, d=1 gives 0; m=1, d=1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y=1969, era=4, yoe=369, doe=135080, and 4*146097+135080 = 719468, so the
  // result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilTime civilFromSeconds(std::int64_t s) {
  // Floor division: s=-1 gives days=-1 and rem=86399, so the result is 1969-12-31T23:59:59.
  std::int64_t days = s / 86400;
  std::int64_t rem = s % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  const auto r = static_cast<unsigned>(rem);
  return {y, m, d, r / 3600, r / 60 % 60, r % 60};
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `n` digits at `pos`; false when there are fewer.
bool digits(std::string_view t, std::size_t& pos, std::size_t n, unsigned& out) {
  // pos never passes t.size(), because it only grows by n after this check, so the subtraction
  // cannot wrap.
  if (t.size() - pos < n) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isDigit(t[pos + i])) return false;
    out = out * 10 + static_cast<unsigned>(t[pos + i] - '0');
  }
  pos += n;
  return true;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Offset in seconds east of UTC; nullopt when the text is not one.
std::optional<std::int64_t> parseOffset(std::string_view t) {
  // An empty remainder means no offset was written, which counts as UTC.
  if (t.empty() || t == "Z" || t == "UTC" || t == "GMT") return 0;
  if (t[0] != '+' && t[0] != '-') return std::nullopt;
  const int sign = t[0] == '-' ? -1 : 1;
  std::size_t pos = 1;
  unsigned hh = 0, mm = 0;
  if (!digits(t, pos, 2, hh)) return std::nullopt;
  // The colon is optional, and the minutes may be absent only at the very end: "+05" reads as
  // +05:00.
  if (pos < t.size() && t[pos] == ':') ++pos;
  if (pos < t.size() && !digits(t, pos, 2, mm)) return std::nullopt;
  // The whole offset is capped: "+1800" passes and "+1801" is refused.
  if (pos != t.size() || mm > 59 || hh * 60 + mm > 18 * 60) return std::nullopt;
  return sign * static_cast<std::int64_t>(hh * 3600 + mm * 60);
}

}  // namespace

std::optional<std::int64_t> parseXmltvTime(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The year takes exactly four digits, so only years 0000..9999 can be read.
  if (!digits(t, pos, 4, year) || !digits(t, pos, 2, month) || !digits(t, pos, 2, day)) return std::nullopt;
  // Optional hour, minute, second: each present only if the previous was.
  if (pos < t.size() && isDigit(t[pos])) {
    if (!digits(t, pos, 2, hour)) return std::nullopt;
    if (pos < t.size() && isDigit(t[pos])) {
      if (!digits(t, pos, 2, minute)) return std::nullopt;
      if (pos < t.size() && isDigit(t[pos]) && !digits(t, pos, 2, second)) return std::nullopt;
    }
  }
  // A second of 60 is accepted and simply adds to the count, so it lands on the next minute's
  // first second.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::string_view rest = t.substr(pos);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto offset = parseOffset(rest);
  if (!offset) return std::nullopt;
  // Example: "20261216190000 +0100" gives 19:00 local time, and subtracting 3600 gives 18:00Z.
  const std::int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return local - *offset;
}

std::string formatIsoUtc(std::int64_t seconds) {
  const CivilTime c = civilFromSeconds(seconds);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

}  // namespace veldra::guide

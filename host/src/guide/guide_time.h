// Time texts of programme guides. All instants are seconds since
// 1970-01-01T00:00:00Z (UTC, no leap seconds), as std::int64_t.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldra::guide {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day 1..31).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};
CivilTime civilFromSeconds(std::int64_t seconds);

// Parses an XMLTV time, "YYYYMMDDhhmmss +hhmm". The clock part may stop after
// the day, the hour or the minute (the rest is zero). The offset may be
// "+hhmm", "-hhmm", "+hh:mm", "+hh", "Z", "UTC" or "GMT", separated by spaces
// or not; without one the time is taken as UTC. Offsets beyond ±18:00, fields
// out of range and trailing text are refused (nullopt). The wall-clock time
// minus its offset is the instant, so a file that changes its offset at a
// daylight-saving change stays in order.
std::optional<std::int64_t> parseXmltvTime(std::string_view text);

// "2026-12-16T19:00:00Z".
std::string formatIsoUtc(std::int64_t seconds);

}  // namespace veldra::guide

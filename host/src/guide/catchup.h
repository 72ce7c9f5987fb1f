// Addresses that play a past programme from a provider's archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/host_api.h"

namespace veldra::guide {

// Failure texts of the builders.
inline constexpr const char* kCatchupBadServer = "catchup_bad_server";     // not an http(s) base address
inline constexpr const char* kCatchupBadTimes = "catchup_bad_times";       // stop not after start
inline constexpr const char* kCatchupNoSource = "catchup_no_source";       // "default" without catchup-source
inline constexpr const char* kCatchupUnsupported = "catchup_unsupported";  // unknown catchup mode
inline constexpr const char* kCatchupPlaceholder = "catchup_placeholder";  // unknown {placeholder}

// Seconds east of UTC of the provider's time zone at a UTC instant (the
// caller resolves the zone the account reports, e.g. with the platform's
// time-zone database).
using ZoneOffset = std::function<std::int64_t(std::int64_t utcSeconds)>;

struct XtreamAccount {
  std::string server;  // "http://host:port" (a path is kept; trailing '/' ignored)
  std::string username;
  std::string password;
};

// {server}/timeshift/{user}/{password}/{minutes}/{YYYY-MM-DD:HH-MM}/{stream_id}.ts
// with the start as the provider's wall-clock time and the length rounded up
// to whole minutes. The user, the password and the stream id are
// percent-encoded as path segments (all but unreserved characters), so no
// credential can add a path segment, a query or a fragment.
Result<std::string> xtreamTimeshiftUrl(const XtreamAccount& account, std::string_view streamId, std::int64_t startUtc,
                                       std::int64_t stopUtc, const ZoneOffset& zone);

// The catch-up attributes of an M3U entry.
struct M3uCatchup {
  std::string mode;    // catchup="default" | "append" | "shift" (also "timeshift"); case ignored
  std::string source;  // catchup-source, may hold placeholders
};

// "default": the source with its placeholders filled in is the address.
// "append": the stream address followed by the filled-in source.
// "shift": the stream address with "utc={utc}&lutc={lutc}" added to its query.
// Placeholders, each also written "${...}" (all times UTC, seconds since 1970):
//   {utc} {start}            the programme's start
//   {utcend} {end}           its stop
//   {lutc} {now} {timestamp} the current time
//   {duration} {duration:N}  the length in seconds, or divided by N (e.g. 60: minutes)
//   {offset:N}               (now - start) divided by N
//   {Y} {m} {d} {H} {M} {S}  the start's date and time fields
//   {utc:FMT} {start:FMT} {end:FMT} {utcend:FMT} {lutc:FMT} {now:FMT}
//                            that time written by FMT, in which Y m d H M S are
//                            fields and any other character is copied
// Every value is made of digits and the source's own characters, so nothing
// is encoded; an unknown placeholder is a failure, not copied through.
Result<std::string> m3uCatchupUrl(std::string_view streamUrl, const M3uCatchup& catchup, std::int64_t startUtc,
                                  std::int64_t stopUtc, std::int64_t nowUtc);

// Percent-encodes every byte except ALPHA / DIGIT / "-" / "." / "_" / "~".
std::string encodePathSegment(std::string_view s);

}  // namespace veldra::guide

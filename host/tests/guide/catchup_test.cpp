/*
 * Tests the two ways catch-up addresses are built for past programmes. The Xtream timeshift form
 * is built from an account, a stream, a UTC span and an optional zone. The M3U form is built from
 * a stream address, a mode and a source template. Each case compares the exact address or the
 * failure code, so any change to encoding, rounding or placeholder spelling shows up here.
 */
#include <gtest/gtest.h>

#include "catchup.h"
#include "guide_time.h"

namespace veldra::guide {
namespace {

// Dereferences without a check, so only well-formed XMLTV texts may be passed.
std::int64_t utc(const char* xmltv) { return *parseXmltvTime(xmltv); }

// Central European time with the EU summer-time rule (last Sunday of March
// and of October at 01:00 UTC), enough for 2026.
std::int64_t berlin(std::int64_t t) {
  const bool summer = t >= utc("20260329010000") && t < utc("20261025010000");
  return summer ? 7200 : 3600;
}

TEST(XtreamTimeshift, Addresses) {
  struct Case {
    const char* name;
    XtreamAccount account;
    const char* stream;
    const char* start;
    const char* stop;
    ZoneOffset zone;
    const char* want;
  };
  // The duration segment is whole minutes rounded up: 19:00 to 19:30:01 is 1801 s, so 31. The
  // start is written in local time: 19:00 UTC in winter becomes 20-00, 23:00 UTC in July becomes
  // 01-00 of the next day, and 01:30 UTC on 25 October, just past the change, becomes 02-30. A
  // trailing slash on the server is not doubled, and a base path is kept. User, password and
  // stream are percent-encoded as UTF-8, with even . and .. escaped.
  const Case cases[] = {
      {"utc zone",
       {"http://tv.example:8080", "user", "pass"},
       "42",
       "20261216190000",
       "20261216200000",
       nullptr,
       "http://tv.example:8080/timeshift/user/pass/60/2026-12-16:19-00/42.ts"},
      {"winter offset",
       {"http://tv.example/", "u", "p"},
       "7",
       "20261216190000",
       "20261216193001",
       berlin,
       "http://tv.example/timeshift/u/p/31/2026-12-16:20-00/7.ts"},
      {"summer offset, day changes",
       {"https://tv.example", "u", "p"},
       "7",
       "20260715230000",
       "20260716000000",
       berlin,
       "https://tv.example/timeshift/u/p/60/2026-07-16:01-00/7.ts"},
      {"after the autumn change",
       {"http://h", "u", "p"},
       "7",
       "20261025013000",
       "20261025020000",
       berlin,
       "http://h/timeshift/u/p/30/2026-10-25:02-30/7.ts"},
      {"credentials encoded",
       {"http://h:1/base", "a/b?c", "p#w d%é"},
       "../x",
       "20261216190000",
       "20261216190100",
       nullptr,
       "http://h:1/base/timeshift/a%2Fb%3Fc/p%23w%20d%25%C3%A9/1/2026-12-16:19-00/..%2Fx.ts"},
      {"dot segment user",
       {"http://h", "..", "."},
       "1",
       "20261216190000",
       "20261216190100",
       nullptr,
       "http://h/timeshift/%2E%2E/%2E/1/2026-12-16:19-00/1.ts"},
  };
  for (const auto& c : cases) {
    const auto url = xtreamTimeshiftUrl(c.account, c.stream, utc(c.start), utc(c.stop), c.zone);
    // ASSERT ends the loop at the first failing case, so later cases are not reached.
    ASSERT_TRUE(url) << c.name << ": " << url.error();
    EXPECT_EQ(url.value(), c.want) << c.name;
  }
}

TEST(XtreamTimeshift, Refusals) {
  const std::int64_t t = utc("20261216190000");
  // Each server is refused for its shape alone: a scheme other than http or https, no scheme, a
  // query, an empty host, a fragment or a space.
  const std::pair<XtreamAccount, const char*> servers[] = {
      {{"ftp://h", "u", "p"}, kCatchupBadServer},       {{"h:8080", "u", "p"}, kCatchupBadServer},
      {{"http://h/?x=1", "u", "p"}, kCatchupBadServer}, {{"http:///path", "u", "p"}, kCatchupBadServer},
      {{"http://h#f", "u", "p"}, kCatchupBadServer},    {{"http://h x", "u", "p"}, kCatchupBadServer},
  };
  for (const auto& [account, code] : servers) {
    const auto r = xtreamTimeshiftUrl(account, "1", t, t + 60, nullptr);
    ASSERT_FALSE(r) << account.server;
    EXPECT_EQ(r.error(), code) << account.server;
  }
  // A span whose stop equals its start is refused as bad times.
  const auto backwards = xtreamTimeshiftUrl({"http://h", "u", "p"}, "1", t, t, nullptr);
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error(), kCatchupBadTimes);
}

TEST(M3uCatchup, Addresses) {
  const std::int64_t start = utc("20261216190000");  // 1797447600
  const std::int64_t stop = start + 5400;
  const std::int64_t now = start + 7200;
  struct Case {
    const char* stream;
    M3uCatchup c;
    const char* want;  // nullptr: failure `code`
    const char* code;
  };
  // With start 19:00, stop 20:30 and now 21:00, {utc} and ${start} give the start and {utcend}
  // gives the stop. {duration} gives 5400, {duration:60} gives 5400/60 = 90, and {offset:60} gives
  // (now minus start)/60 = 120. {lutc}, {now} and {timestamp} all give now. {Y} to {S}, and
  // patterns after a colon, format start or stop in UTC civil time. Mode names match regardless of
  // case.
  const Case cases[] = {
      {"http://h/live/1.m3u8",
       {"default", "http://h/arc/1.m3u8?from={utc}&to={utcend}"},
       "http://h/arc/1.m3u8?from=1797447600&to=1797453000",
       nullptr},
      {"http://h/live/1.m3u8",
       {"Default", "http://h/a/${start}/{duration}/{duration:60}/{offset:60}"},
       "http://h/a/1797447600/5400/90/120",
       nullptr},
      {"http://h/live/1.m3u8",
       {"default", "http://h/{Y}/{m}/{d}/{H}{M}{S}.ts?now={lutc}&n={now}&t={timestamp}"},
       "http://h/2026/12/16/190000.ts?now=1797454800&n=1797454800&t=1797454800",
       nullptr},
      {"http://h/live/1.m3u8",
       {"default", "http://h/{utc:Y-m-d H:M:S}/{end:YmdHMS}"},
       "http://h/2026-12-16 19:00:00/20261216203000",
       nullptr},
      {"http://h/live/1.m3u8",
       {"append", "?utc={utc}&lutc={lutc}"},
       "http://h/live/1.m3u8?utc=1797447600&lutc=1797454800",
       nullptr},
      {"http://h/live/1.m3u8", {"shift", ""}, "http://h/live/1.m3u8?utc=1797447600&lutc=1797454800", nullptr},
      {"http://h/live/1.m3u8?token=a#frag",
       {"timeshift", "ignored"},
       "http://h/live/1.m3u8?token=a&utc=1797447600&lutc=1797454800#frag",
       nullptr},
      {"http://h/1", {"default", "http://h/{unclosed"}, "http://h/{unclosed", nullptr},
      {"http://h/1", {"default", ""}, nullptr, kCatchupNoSource},
      {"http://h/1", {"append", ""}, nullptr, kCatchupNoSource},
      {"http://h/1", {"flussonic", "x"}, nullptr, kCatchupUnsupported},
      {"http://h/1", {"", "x"}, nullptr, kCatchupUnsupported},
      {"http://h/1", {"default", "http://h/{password}"}, nullptr, kCatchupPlaceholder},
      {"http://h/1", {"default", "http://h/{duration:0}"}, nullptr, kCatchupPlaceholder},
      {"http://h/1", {"default", "http://h/{duration:x}"}, nullptr, kCatchupPlaceholder},
  };
  // append adds the source to the stream address. shift and timeshift ignore the source and add
  // utc and lutc, joined with & after an existing query and placed before a fragment. An unclosed
  // brace stays literal. An empty source, an unknown mode, and an unknown placeholder or a zero or
  // non-numeric divisor each fail with their own code.
  for (const auto& c : cases) {
    const auto url = m3uCatchupUrl(c.stream, c.c, start, stop, now);
    if (c.want) {
      ASSERT_TRUE(url) << c.c.mode << " " << c.c.source << ": " << url.error();
      EXPECT_EQ(url.value(), c.want) << c.c.source;
    } else {
      ASSERT_FALSE(url) << c.c.mode << " " << c.c.source;
      EXPECT_EQ(url.error(), c.code) << c.c.source;
    }
  }
  // Even shift, which needs no source, refuses a span whose stop equals its start.
  EXPECT_EQ(m3uCatchupUrl("http://h/1", {"shift", ""}, start, start, now).error(), kCatchupBadTimes);
}

}  // namespace
}  // namespace veldra::guide

/*
 * Checks parseXmltvTime and the civil-date helpers. XMLTV times in their accepted spellings become
 * UTC seconds, shown through formatIsoUtc. Malformed texts are refused, and civilFromSeconds
 * round-trips with daysFromCivil.
 */
#include <gtest/gtest.h>

#include "guide_time.h"

namespace veldra::guide {
namespace {

TEST(XmltvTime, OffsetsBecomeUtc) {
  // The offset is subtracted from the wall-clock time, so 20:00 -0530 is 01:30 UTC the next day.
  // The offset may have a colon, no space before it, or hours only. With no offset, Z or UTC, the
  // time is taken as UTC. Seconds, minutes and seconds, or the whole time of day may be left off.
  const std::pair<const char*, const char*> cases[] = {
      {"20261216200000 +0100", "2026-12-16T19:00:00Z"},
      {"20261216200000 -0530", "2026-12-17T01:30:00Z"},
      {"20261216200000 +01:00", "2026-12-16T19:00:00Z"},
      {"20261216200000+0100", "2026-12-16T19:00:00Z"},
      {"20261216200000 +01", "2026-12-16T19:00:00Z"},
      {"20261216200000", "2026-12-16T20:00:00Z"},
      {"20261216200000 Z", "2026-12-16T20:00:00Z"},
      {" 20261216200000 UTC ", "2026-12-16T20:00:00Z"},
      {"202612162000 +0000", "2026-12-16T20:00:00Z"},
      {"2026121620", "2026-12-16T20:00:00Z"},
      {"20261216", "2026-12-16T00:00:00Z"},
      {"20270101003000 +0100", "2026-12-31T23:30:00Z"},  // across a year
      {"20280229120000 +0000", "2028-02-29T12:00:00Z"},  // leap day
      {"19691231235959 +0000", "1969-12-31T23:59:59Z"},
  };
  for (auto [in, want] : cases) {
    const auto t = parseXmltvTime(in);
    ASSERT_TRUE(t) << in;
    EXPECT_EQ(formatIsoUtc(*t), want) << in;
  }
}

// Central Europe leaves summer time at 03:00 +0200 on 2026-10-25: the wall
// clock shows 02:00..02:59 twice, told apart only by the offset.
TEST(XmltvTime, DaylightSavingChangeKeepsInstantsInOrder) {
  const char* sequence[] = {"20261025013000 +0200", "20261025020000 +0200", "20261025023000 +0200",
                            "20261025020000 +0100", "20261025023000 +0100", "20261025030000 +0100"};
  // prev starts at 0 to mark the first element, which has nothing to compare with. No instant in
  // the sequence is 0.
  std::int64_t prev = 0;
  for (const char* s : sequence) {
    const auto t = parseXmltvTime(s);
    ASSERT_TRUE(t) << s;
    if (prev) {
      // Each step is 30 minutes, even where the wall clock goes back from 02:30 +0200 to 02:00
      // +0100.
      EXPECT_EQ(*t - prev, 1800) << s;
    }
    prev = *t;
  }
  EXPECT_EQ(formatIsoUtc(*parseXmltvTime("20261025020000 +0100")), "2026-10-25T01:00:00Z");
  // And the spring change: 02:00 +0100 is followed by 03:00 +0200, the same instant.
  EXPECT_EQ(parseXmltvTime("20260329020000 +0100"), parseXmltvTime("20260329030000 +0200"));
}

TEST(XmltvTime, RefusesMalformedTexts) {
  const char* cases[] = {"",
                         "2026121",
                         "20261316200000 +0100",  // month 13
                         "20260230120000",        // 30 February
                         "20261216250000",        // hour 25
                         "20261216206000",        // minute 60
                         "20261216200000 +1900",  // offset beyond 18 h
                         "20261216200000 +01x0",
                         "20261216200000 CET",
                         "20261216200000 +0100 trailing",
                         "2026121620000",  // a lone digit after the minute
                         "abcd1216200000"};
  for (const char* in : cases) EXPECT_FALSE(parseXmltvTime(in)) << '"' << in << '"';
}

TEST(XmltvTime, CivilConversionRoundTrips) {
  // -31536000 is 1969-01-01, 951782400 is the leap day 2000-02-29, 1797454800 is 2026-12-16 21:00
  // UTC, and 4102444799 is the last second of 2099.
  for (std::int64_t t : {std::int64_t{-86400 * 365}, std::int64_t{0}, std::int64_t{951782400}, std::int64_t{1797454800},
                         std::int64_t{4102444799}}) {
    const CivilTime c = civilFromSeconds(t);
    // Rebuilding the seconds from the civil parts must give back t, including before 1970.
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second, t);
  }
}

}  // namespace
}  // namespace veldra::guide

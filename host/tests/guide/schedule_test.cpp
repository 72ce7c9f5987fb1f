/*
 * Tests cleanSchedule, which works in place on programme slots. It marks some slots dropped, gives
 * the kept ones a cleanStop and returns how many were dropped. A table of small cases pins down
 * each rule, and a seeded random run checks that kept programmes never overlap.
 */
#include <gtest/gtest.h>

#include "schedule.h"

namespace veldra::guide {
namespace {

struct In {
  std::uint32_t channel;
  std::int64_t start, stop;
};
struct Out {
  bool dropped;
  std::int64_t stop;
};
// out has one entry per in entry, and a dropped entry's stop is not checked.
struct Case {
  const char* name;
  std::vector<In> in;    // file order
  std::vector<Out> out;  // per input, same order
};

constexpr std::int64_t X = kNoStop;

TEST(Schedule, CleanUpRule) {
  // A missing stop, or one not after the start, becomes the next start on the channel in time
  // order, not file order. A programme with such a stop and no later programme is dropped. A stop
  // past the next start is cut back to it. A later programme with the same start as an earlier one
  // in the file is dropped. A programme inside another cuts the outer one to the inner start.
  const Case cases[] = {
      {"clean schedule untouched", {{0, 0, 10}, {0, 10, 20}}, {{false, 10}, {false, 20}}},
      {"gap kept", {{0, 0, 10}, {0, 15, 20}}, {{false, 10}, {false, 20}}},
      {"missing stop ends at the next start", {{0, 0, X}, {0, 30, 40}}, {{false, 30}, {false, 40}}},
      {"last without stop dropped", {{0, 0, 10}, {0, 10, X}}, {{false, 10}, {true, 0}}},
      {"stop before start counts as missing", {{0, 0, -5}, {0, 30, 40}}, {{false, 30}, {false, 40}}},
      {"stop equal to start counts as missing", {{0, 0, 0}, {0, 30, 40}}, {{false, 30}, {false, 40}}},
      {"overlap cut back to the next start", {{0, 0, 50}, {0, 30, 40}}, {{false, 30}, {false, 40}}},
      {"same start: first in file kept", {{0, 0, 10}, {0, 0, 20}, {0, 20, 30}}, {{false, 10}, {true, 0}, {false, 30}}},
      {"file order does not matter", {{0, 30, 40}, {0, 0, X}}, {{false, 40}, {false, 30}}},
      {"channels are independent",
       {{0, 0, X}, {1, 5, X}, {1, 50, 60}, {0, 20, 25}},
       {{false, 20}, {false, 50}, {false, 60}, {false, 25}}},
      {"a contained programme splits nothing",
       {{0, 0, 100}, {0, 10, 20}, {0, 20, 30}},
       {{false, 10}, {false, 20}, {false, 30}}},
  };
  for (const auto& c : cases) {
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < c.in.size(); ++i)
      slots.push_back({c.in[i].channel, static_cast<std::uint32_t>(i), c.in[i].start, c.in[i].stop});
    std::size_t wantDropped = 0;
    for (const auto& o : c.out) wantDropped += o.dropped;
    EXPECT_EQ(cleanSchedule(slots), wantDropped) << c.name;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].dropped, c.out[i].dropped) << c.name << " #" << i;
      if (!c.out[i].dropped) {
        EXPECT_EQ(slots[i].cleanStop, c.out[i].stop) << c.name << " #" << i;
      }
    }
  }
}

// Whatever comes in, what is kept never overlaps and always ends after it starts.
TEST(Schedule, KeptProgrammesNeverOverlap) {
  // Xorshift from a fixed seed, so every run tests the same 5000 slots.
  std::uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<Slot> slots;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const auto start = static_cast<std::int64_t>(next() % 2000);
    const auto r = next() % 4;
    // About a quarter of the slots get no stop. The rest stop between 50 s before and 249 s after
    // the start, so stops before or equal to the start appear too.
    const std::int64_t stop = r == 0 ? kNoStop : start + static_cast<std::int64_t>(next() % 300) - 50;
    slots.push_back({static_cast<std::uint32_t>(next() % 7), i, start, stop});
  }
  cleanSchedule(slots);
  std::vector<const Slot*> kept;
  for (const auto& s : slots)
    if (!s.dropped) kept.push_back(&s);
  // Sorted by channel then start, neighbours on one channel are checked for a positive length and
  // for ending no later than the next one starts.
  std::sort(kept.begin(), kept.end(),
            [](auto a, auto b) { return a->channel != b->channel ? a->channel < b->channel : a->start < b->start; });
  ASSERT_FALSE(kept.empty());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_GT(kept[i]->cleanStop, kept[i]->start);
    if (i > 0 && kept[i - 1]->channel == kept[i]->channel) {
      EXPECT_LE(kept[i - 1]->cleanStop, kept[i]->start);
    }
  }
}

}  // namespace
}  // namespace veldra::guide

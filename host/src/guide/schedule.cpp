/*
 * Cleans each channel's programmes in place: indices are sorted by channel, start and file
 * position, and then each run of equal starts is walked. Each slot gets dropped and cleanStop set,
 * the input order is kept, and the count of dropped slots is returned.
 */
#include "schedule.h"

#include <algorithm>
#include <numeric>

namespace veldra::guide {

std::size_t cleanSchedule(std::vector<Slot>& slots) {
  std::vector<std::uint32_t> order(slots.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Slot& x = slots[a];
    const Slot& y = slots[b];
    if (x.channel != y.channel) return x.channel < y.channel;
    if (x.start != y.start) return x.start < y.start;
    // Ties on start are broken by seq, so the earliest slot in file order heads its run and is the
    // one kept.
    return x.seq < y.seq;
  });
  std::size_t dropped = 0;
  // Walks runs of equal (channel, start): the run's first slot is the
  // programme, the rest are dropped; the next run's start bounds it.
  std::size_t i = 0;
  while (i < order.size()) {
    Slot& s = slots[order[i]];
    std::size_t j = i + 1;
    while (j < order.size() && slots[order[j]].channel == s.channel && slots[order[j]].start == s.start) {
      slots[order[j]].dropped = true;
      ++dropped;
      ++j;
    }
    // Cleared on purpose, because a slot passed in again may still hold an earlier result.
    s.dropped = false;
    s.cleanStop = s.stop != kNoStop && s.stop > s.start ? s.stop : kNoStop;
    // Only a run on the same channel bounds the stop; the next channel's first slot does not.
    const bool hasNext = j < order.size() && slots[order[j]].channel == s.channel;
    if (hasNext) {
      const std::int64_t nextStart = slots[order[j]].start;
      if (s.cleanStop == kNoStop || s.cleanStop > nextStart) s.cleanStop = nextStart;
    } else if (s.cleanStop == kNoStop) {
      s.dropped = true;
      ++dropped;
    }
    i = j;
  }
  return dropped;
}

}  // namespace veldra::guide

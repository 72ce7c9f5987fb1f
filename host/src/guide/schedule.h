// The clean-up applied to every guide before it is shown or stored, so that a
// channel's programmes never overlap and all have an end.
//
// The rule, per channel, with programmes taken in order of start:
//  1. a stop that is not after its own start counts as missing;
//  2. of several programmes with the same start, the first in file order is
//     kept and the others are dropped;
//  3. a missing stop becomes the start of the channel's next programme; the
//     channel's last programme is dropped when its stop is missing;
//  4. a stop after the next programme's start is cut back to that start (the
//     later-starting programme wins the overlap).
// Programmes whose start cannot be read never reach this step.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace veldra::guide {

inline constexpr std::int64_t kNoStop = std::numeric_limits<std::int64_t>::min();

struct Slot {
  std::uint32_t channel = 0;    // any dense channel number chosen by the caller
  std::uint32_t seq = 0;        // position in the file, distinct per slot
  std::int64_t start = 0;       // UTC seconds
  std::int64_t stop = kNoStop;  // UTC seconds as read, kNoStop when absent
  // Set by cleanSchedule: the stop to keep, or dropped.
  std::int64_t cleanStop = kNoStop;
  bool dropped = false;
};

// Applies the rule above to `slots` (any order; the order is kept). Returns
// the number of slots dropped.
std::size_t cleanSchedule(std::vector<Slot>& slots);

}  // namespace veldra::guide

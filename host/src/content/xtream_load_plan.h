// One Xtream Codes account load as the page's loader makes it, without the
// network: which player API calls to make and when, what each answer means
// (the page's load states and failure codes), and the catalog built from the
// answers. The caller makes the calls and hands each answer back; the desktop
// host does so with Qt Network on its worker thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "xtream.h"

namespace veldra::content {

// How one download ended, as its downloader saw it.
struct Fetched {
  enum class End {
    Body,           // the whole body arrived
    Timeout,        // no response head within the time allowed
    NetworkFailed,  // refused, reset, cut short, not an http(s) address, aborted
    TooLarge,       // the declared or received length passed the body limit
  };
  End end = End::Body;
  int status = 0;  // HTTP status when a head arrived, else 0
  std::string body;
};

// The end of a load: state "ok" and the catalog, or a failure state ("auth_failed",
// "expired", "unreachable", "invalid") with its detail code.
struct LoadOutcome {
  std::string state;
  std::string detail;  // empty when ok
  std::shared_ptr<const Catalog> catalog;
  std::optional<double> expEpochSecs;  // the account's expiry, when it gave one
};

// The failure state and detail of a download that gave no usable body, as the
// page's loaders classify it (a status outside 200–299 before the body's fate);
// no value when the body arrived with a 2xx status.
std::optional<LoadOutcome> failureOfFetch(const Fetched& fetched);

class XtreamLoadPlan {
 public:
  enum Call : int {
    kAccount,
    kLiveCategories,
    kVodCategories,
    kSeriesCategories,
    kLiveStreams,
    kVodStreams,
    kSeries,
  };
  static constexpr int kCallCount = 7;

  // `liveFormat` is the preferred live extension ("m3u8" or "ts"); a list whose
  // records would take the catalog past `maxEntries` fails the load "too_large".
  // The catalog is stamped with `sourceHash` and `clockMs()` (ms since 1970)
  // read when the last list has been mapped.
  XtreamLoadPlan(XtreamSource source, std::string liveFormat, std::size_t maxEntries, std::string sourceHash,
                 std::function<std::int64_t()> clockMs);

  // The player API address of a call. It carries the password: never log it.
  std::string url(Call call) const;
  // The account check waits for its head under the short limit, the lists under the long one.
  static bool isShort(Call call) { return call == kAccount; }

  // The first call: the account check.
  static std::vector<Call> first() { return {kAccount}; }
  // Takes the answer of a call started and gives the calls to start now: the
  // three category lists at once after the account, then one list after
  // another. None while other calls are outstanding or once the load ended.
  std::vector<Call> answered(Call call, Fetched fetched);

  // Items mapped so far; grows after each list.
  std::size_t entries() const { return builder_ ? builder_->itemCount() : 0; }
  // Set once the load ended, by its first failure or after the last list.
  const std::optional<LoadOutcome>& outcome() const { return outcome_; }

 private:
  std::vector<Call> fail(std::string state, std::string detail);

  XtreamSource source_;
  std::string liveFormat_;
  std::size_t maxEntries_;
  std::string sourceHash_;
  std::function<std::int64_t()> clockMs_;
  std::optional<double> expEpochSecs_;
  std::unique_ptr<XtreamCatalogBuilder> builder_;         // made once the account is known
  std::array<std::optional<std::string>, 3> categories_;  // bodies, until all three arrived
  std::optional<LoadOutcome> outcome_;
};

}  // namespace veldra::content

/*
 * XtreamLoad drives one XtreamLoadPlan over Qt Network. start() builds the plan with a millisecond
 * clock and launches the plan's first calls. Each fetch reports back through answered(), which
 * hands the answer to the plan and reports progress. It then either launches the calls the plan
 * names next or, once the plan has an outcome, stops the load and delivers that outcome. Open
 * replies are kept per call in replies_ so that stop() can abort them. The fetch callbacks hold
 * only weak pointers, so a pending download never keeps the load alive. expiryText() formats an
 * expiry given in seconds as ISO 8601 text.
 */
#include "xtream_load.h"

#include <QDateTime>
#include <QNetworkReply>
#include <cmath>
#include <cstdio>
#include <utility>

namespace veldra::catalog_host {

// Seconds become whole milliseconds, and anything non-finite, negative or past 8.64e15 ms gets no
// text. For example, secs = 86400 gives z = 719469, era 4, dayOfEra 135081, yearOfEra 369,
// dayOfYear 307, shifted 10, day 2, month 1, year 369 + 1600 + 1 = 1970, so the result is
// "1970-01-02T00:00:00.000Z".
std::optional<std::string> expiryText(double secs) {
  constexpr double kMaxMs = 8.64e15;
  constexpr std::int64_t kDayMs = 86'400'000;
  const double ms = std::trunc(secs * 1000);
  if (!std::isfinite(ms) || ms < 0 || ms > kMaxMs) return std::nullopt;
  const auto total = static_cast<std::int64_t>(ms);
  // The civil date of a day count (proleptic Gregorian, eras of 400 years);
  // std::chrono's year stops at 32767, a Date goes to 275760.
  const std::int64_t z = total / kDayMs + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t dayOfEra = z - era * 146'097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  const auto year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  // Milliseconds into the day, split below into hours, minutes, seconds and milliseconds.
  const std::int64_t inDay = total % kDayMs;
  char text[40];
  std::snprintf(text, sizeof text,
                year <= 9999 ? "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" : "+%06d-%02d-%02dT%02d:%02d:%02d.%03dZ", year,
                month, day, static_cast<int>(inDay / 3'600'000), static_cast<int>(inDay / 60'000 % 60),
                static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
  return std::string(text);
}

// The load must be owned by a shared_ptr before launch() runs, because launch() takes
// weak_from_this(), which is empty until then.
std::shared_ptr<XtreamLoad> XtreamLoad::start(QNetworkAccessManager& network, content::XtreamSource source,
                                              std::string liveFormat, std::string sourceHash, XtreamLoadLimits limits,
                                              Progress progress, Done done) {
  content::XtreamLoadPlan plan(std::move(source), std::move(liveFormat), limits.maxEntries, std::move(sourceHash),
                               [] { return QDateTime::currentMSecsSinceEpoch(); });
  auto load = std::make_shared<XtreamLoad>(network, std::move(plan), limits, std::move(progress), std::move(done));
  for (const Call call : content::XtreamLoadPlan::first()) load->launch(call);
  return load;
}

XtreamLoad::XtreamLoad(QNetworkAccessManager& network, content::XtreamLoadPlan plan, XtreamLoadLimits limits,
                       Progress progress, Done done)
    : network_(network),
      plan_(std::move(plan)),
      limits_(limits),
      progress_(std::move(progress)),
      done_(std::move(done)) {}

// stopped_ is set first so that answers arriving for the aborted replies return early in
// answered().
void XtreamLoad::stop() {
  stopped_ = true;
  // The callbacks hold their load, which holds this: dropping them ends the cycle.
  progress_ = nullptr;
  done_ = nullptr;
  for (auto& reply : replies_) {
    if (reply) reply->abort();
  }
}

// The account check gets the short head limit and every list call gets the long one. No byte
// progress is asked for. The reply is stored so that stop() can abort it, and the QPointer turns
// null if Qt deletes it.
void XtreamLoad::launch(Call call) {
  const FetchLimits limits{content::XtreamLoadPlan::isShort(call) ? limits_.shortHeadMs : limits_.longHeadMs,
                           limits_.maxBodyBytes};
  std::weak_ptr<XtreamLoad> self = weak_from_this();
  replies_[call] = fetch(network_, plan_.url(call), limits, {}, [self, call](content::Fetched fetched) {
    if (auto load = self.lock()) load->answered(call, std::move(fetched));
  });
}

// The reply slot is cleared before anything else, so a later stop() does not abort a finished
// call.
void XtreamLoad::answered(Call call, content::Fetched fetched) {
  replies_[call] = nullptr;
  if (stopped_) return;
  const auto next = plan_.answered(call, std::move(fetched));
  const auto& outcome = plan_.outcome();
  // Each list mapped is counted, the last one too, before the answer.
  if (call >= Call::kLiveStreams && (!outcome || outcome->catalog)) progress_(plan_.entries());
  // done_ is moved out first because stop() clears it, and stop() runs before done so nothing is
  // still in flight when the caller hears the outcome.
  if (outcome) {
    // A failure ends the load: the calls still under way are of no use.
    const Done done = std::move(done_);
    stop();
    done(*outcome);
    return;
  }
  // Otherwise the plan's next calls, if any, start now.
  for (const Call following : next) launch(following);
}

}  // namespace veldra::catalog_host

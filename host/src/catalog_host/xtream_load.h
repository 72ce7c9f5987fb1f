// One Xtream Codes account load on the catalog host's worker thread: the
// player API calls of XtreamLoadPlan made with Qt Network, each answer handed
// back to the plan, progress after each list.
#pragma once

#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fetch.h"
#include "xtream_load_plan.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace veldra::catalog_host {

struct XtreamLoadLimits {
  int shortHeadMs = 30'000;  // the account check
  int longHeadMs = 300'000;  // the category and stream lists
  std::size_t maxBodyBytes = 1u << 30;
  std::size_t maxEntries = 5'000'000;
};

// A positive number of seconds since 1970 as the page writes an account's
// expiry (new Date(secs * 1000).toISOString()): "YYYY-MM-DDTHH:MM:SS.mmmZ",
// years past 9999 as "+YYYYYY"; none past the last date a Date holds.
std::optional<std::string> expiryText(double secs);

class XtreamLoad : public std::enable_shared_from_this<XtreamLoad> {
 public:
  using Progress = std::function<void(std::size_t entries)>;
  using Done = std::function<void(content::LoadOutcome)>;

  // Worker thread. `done` is called once on it with the outcome, unless stop()
  // came first. `network` must outlive the load or see stop() before it goes.
  static std::shared_ptr<XtreamLoad> start(QNetworkAccessManager& network, content::XtreamSource source,
                                           std::string liveFormat, std::string sourceHash, XtreamLoadLimits limits,
                                           Progress progress, Done done);

  // Worker thread: aborts the calls under way and drops the callbacks;
  // `done` is not called after. The load calls it itself once it ended.
  void stop();

  XtreamLoad(QNetworkAccessManager& network, content::XtreamLoadPlan plan, XtreamLoadLimits limits, Progress progress,
             Done done);
  XtreamLoad(const XtreamLoad&) = delete;
  XtreamLoad& operator=(const XtreamLoad&) = delete;

 private:
  using Call = content::XtreamLoadPlan::Call;
  void launch(Call call);
  void answered(Call call, content::Fetched fetched);

  QNetworkAccessManager& network_;
  content::XtreamLoadPlan plan_;
  XtreamLoadLimits limits_;
  Progress progress_;
  Done done_;
  bool stopped_ = false;
  std::array<QPointer<QNetworkReply>, content::XtreamLoadPlan::kCallCount> replies_;
};

}  // namespace veldra::catalog_host

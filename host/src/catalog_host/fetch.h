// One download from a provider with Qt Network, as every catalog load makes
// it: never the HTTP cache, cookies or stored authentication; redirects only
// to addresses no less safe; a time limit on the response head; a cap on the
// body. Worker thread only (the thread of the network access manager).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "xtream_load_plan.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace veldra::catalog_host {

struct FetchLimits {
  int headMs = 300'000;                 // for the response head; the body is not timed
  std::size_t maxBodyBytes = 1u << 30;  // declared or received; past it the download stops
};

// GETs `url` (the address is never logged). `onBytes` gets the running total
// of body bytes; `done` is called once with how the download ended, also after
// the returned reply was aborted (as NetworkFailed). Not an http(s) address:
// `done` comes from the event loop with NetworkFailed and no reply is returned.
QNetworkReply* fetch(QNetworkAccessManager& network, const std::string& url, FetchLimits limits,
                     std::function<void(std::size_t bytes)> onBytes, std::function<void(content::Fetched)> done);

}  // namespace veldra::catalog_host

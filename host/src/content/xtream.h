// The Xtream Codes answers (player_api.php) as a catalog, by the page's rules:
// categories in provider order (live, movies, series), then the live streams,
// movies and series, each record that has its id becoming one item.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"

namespace veldra::content {

struct XtreamSource {
  std::string serverUrl;
  std::string username;
  std::string password;
};

// The bodies of the six list calls, as downloaded (UTF-8; an empty or white
// body stands for null, which gives no categories or items).
struct XtreamAnswers {
  std::string liveCategories;
  std::string vodCategories;
  std::string seriesCategories;
  std::string liveStreams;
  std::string vodStreams;
  std::string series;
};

struct XtreamAccount {
  // Empty when the account may load; else "not_xtream", "xtream_auth",
  // "xtream_expired" or "bad_data".
  std::string failure;
  std::optional<std::string> status;
  std::optional<double> expEpochSecs;  // only a finite number above 0
  std::vector<std::string> allowedFormats;
};

// The answer to the account call (no action).
XtreamAccount readXtreamAccount(std::string_view body);

// The preferred live extension when the account allows it (or allows anything),
// else its first allowed one.
std::string chooseLiveExtension(std::string_view liveFormat, const std::vector<std::string>& allowedFormats);

// Failures: "bad_data" (a body that is not JSON), "empty_playlist" (no item).
BuildResult buildXtreamCatalog(const XtreamSource& source, std::string_view liveExtension, const XtreamAnswers& answers,
                               const CatalogMeta& meta = {});

}  // namespace veldra::content

// The Xtream Codes answers (player_api.php) as a catalog, by the page's rules:
// categories in provider order (live, movies, series), then the live streams,
// movies and series, each record that has its id becoming one item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "catalog_store.h"

namespace simdjson::dom {
class parser;
}

namespace veldra::content {

// Spare capacity after a list's body that lets it be parsed in place.
inline constexpr std::size_t kXtreamParsePadding = 64;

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

// Whether an answer reads as the page reads it: empty or white (null), or JSON.
bool xtreamAnswerIsJson(std::string_view body);

// Builds the catalog from the answers one at a time, in the order the page
// reads them: the category lists (live, movies, series), then the live
// streams, the movies and the series. Each call keeps what the catalog needs,
// so a body may be dropped once it has been added.
class XtreamCatalogBuilder {
 public:
  XtreamCatalogBuilder(const XtreamSource& source, std::string liveExtension);
  ~XtreamCatalogBuilder();
  XtreamCatalogBuilder(const XtreamCatalogBuilder&) = delete;
  XtreamCatalogBuilder& operator=(const XtreamCatalogBuilder&) = delete;

  // `kind` is Live, Movie or Series. Failure "bad_data" (not JSON), else empty.
  std::string addCategories(Kind kind, std::string_view body);
  // Failures: "bad_data"; "too_large" when the items kept so far and the
  // list's records together pass `maxEntries` (then nothing of it is kept).
  // A body with kXtreamParsePadding bytes of spare capacity is not copied.
  std::string addList(Kind kind, const std::string& body, std::size_t maxEntries = SIZE_MAX);
  std::size_t itemCount() const { return b_.itemCount(); }
  // Failures "too_large", "empty_playlist" (no item). Call once, last.
  BuildResult finish(const CatalogMeta& meta);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;  // reused, so its buffers are touched once
  CatalogBuilder b_;
  std::string base_;  // serverUrl without trailing slashes
  std::string user_;  // percent-encoded address segments
  std::string pass_;
  std::string liveExtension_;
};

// All six answers at once. Failures: "bad_data" (a body that is not JSON),
// "empty_playlist" (no item).
BuildResult buildXtreamCatalog(const XtreamSource& source, std::string_view liveExtension, const XtreamAnswers& answers,
                               const CatalogMeta& meta = {});

}  // namespace veldra::content

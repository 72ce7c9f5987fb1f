// The content catalog of one playlist, and the questions the page asks of it.
//
// A catalog is built once (from an M3U file, from Xtream answers, or from the
// cache file) and never changes afterwards; answers are small: a window of rows,
// one item, the items of a few ids. Strings are UTF-8 views into storage the
// catalog owns (the downloaded file itself, or the memory-mapped cache file), so
// they live as long as the catalog. A `Catalog` may be shared between threads
// for reading once built; `CatalogView` adds lazily built lookups and is for one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veldra::content {

enum class Kind : std::uint8_t { Live = 0, Movie = 1, Series = 2, Episode = 3 };
inline constexpr std::size_t kKindCount = 4;

// "live", "movie", "series", "episode".
std::string_view kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);

// One catalog item as the page knows it. An absent text field is a view with a
// null data() (see `has`); a present one is never empty.
struct Item {
  Kind kind = Kind::Live;
  std::string_view id;  // unique within its kind (the later of two equal ids wins lookups)
  std::string_view name;
  std::string_view logo;  // http(s) picture address
  std::string_view cat;   // id of its category
  std::string_view url;   // stream address; absent for series
  std::string_view epg;   // programme guide channel id
  std::string_view year;
  std::string_view rating;
  std::string_view plot;
  std::string_view seriesKey;  // a series' own key; for an episode, its series' key
  std::optional<double> num;   // channel number (may be non-finite: written as null)
  std::optional<std::int32_t> season;
  std::optional<std::int32_t> episode;
  std::optional<std::int32_t> archiveDays;  // catch-up window of a live channel, 1..365 days
  std::string_view catchupMode;             // an M3U channel's `catchup`, as written
  std::string_view catchupSource;           // its `catchup-source`; only with a mode
};

// Longest catch-up window an item may claim, in days; larger claims are cut to it.
inline constexpr std::int32_t kMaxArchiveDays = 365;

inline bool has(std::string_view field) { return field.data() != nullptr; }

struct Category {
  std::string_view id;
  std::string_view name;
  Kind kind = Kind::Live;
};

struct CategoryCount {
  Category category;
  std::size_t count = 0;  // items of the category's kind whose `cat` is its id
};

// Storage of a built catalog; see catalog_store.h for how it is laid out.
class CatalogData;

class Catalog {
 public:
  explicit Catalog(std::shared_ptr<const CatalogData> data);

  std::size_t itemCount() const;
  Item item(std::size_t index) const;  // index < itemCount(), in catalog order
  std::size_t categoryCount() const;
  Category category(std::size_t index) const;

  std::string_view via() const;         // "m3u" or "xtream"
  std::string_view sourceHash() const;  // as the page's hashSource, may be empty
  std::int64_t syncedAtMs() const;      // when the load finished, ms since 1970
  // An M3U file's own guide addresses (url-tvg, x-tvg-url of its header), in order.
  std::vector<std::string_view> guideUrls() const;
  // The largest archiveDays of any item, 0 when none has one; kept with the
  // catalog (and in its cache file), so asking costs no pass over the items.
  std::int32_t widestArchiveDays() const;

  const CatalogData& data() const { return *data_; }

 private:
  std::shared_ptr<const CatalogData> data_;
};

// A failure code as the page shows it ("not_m3u", "empty_playlist", "too_large",
// "not_xtream", …); empty on success.
struct BuildResult {
  std::shared_ptr<const Catalog> catalog;
  std::string failure;
};

// Entries counted so far; called every few thousand entries, never decreasing.
using ProgressFn = std::function<void(std::size_t entries)>;

struct CatalogMeta {
  std::string sourceHash;
  std::int64_t syncedAtMs = 0;
};

// Builds the catalog of an M3U file from its bytes (UTF-8, or UTF-16 with a
// byte-order mark), exactly as the page's loader does. Takes the bytes over:
// the catalog's strings point into them.
BuildResult buildM3uCatalog(std::string bytes, const CatalogMeta& meta = {}, const ProgressFn& progress = {});

// The questions of the page. Windows are (offset, count); an offset past the end
// gives no rows. Returned items are views valid while the catalog lives.
class CatalogView {
 public:
  explicit CatalogView(std::shared_ptr<const Catalog> catalog);
  ~CatalogView();
  CatalogView(const CatalogView&) = delete;
  CatalogView& operator=(const CatalogView&) = delete;

  const Catalog& catalog() const { return *catalog_; }

  // Moves the view onto `twin`, a catalog with the same records and regions
  // as the one it answers for (the one read back from its cache file), with
  // every lookup built so far kept: answers stay the same and the view no
  // longer holds the old catalog. False, with nothing changed, when the two
  // differ in shape.
  bool rebase(std::shared_ptr<const Catalog> twin);

  struct HomeCounts {
    std::size_t byKind[kKindCount] = {};  // indexed by Kind
  };
  HomeCounts homeCounts() const;

  // The catalog's categories of a kind, in catalog order, with counts (0 included).
  std::vector<CategoryCount> categories(Kind kind) const;

  struct Window {
    std::size_t total = 0;    // rows in the whole list
    std::size_t offset = 0;   // of the first row given
    std::vector<Item> items;  // at most `count`
  };
  // Items of a kind in catalog order: all of them when `categoryId` is empty
  // (no value), else those whose `cat` equals it.
  Window rows(Kind kind, std::optional<std::string_view> categoryId, std::size_t offset, std::size_t count) const;

  // The search result of the page's SearchIndex for (kind, query, limit), windowed.
  Window search(Kind kind, std::string_view query, std::size_t offset, std::size_t count,
                std::size_t limit = kDefaultSearchLimit) const;
  static constexpr std::size_t kDefaultSearchLimit = 300;

  std::optional<Item> item(Kind kind, std::string_view id) const;

  struct ItemRef {
    Kind kind;
    std::string_view id;
  };
  // One answer per ref, in order; no value where the catalog has no such item.
  std::vector<std::optional<Item>> items(std::span<const ItemRef> refs) const;

  // The player's queue around one item: the list `rows(kind, categoryId, …)`
  // names, and from it the `before` items preceding `id` and the `after` items
  // following it, wrapping at both ends as the queue does (each at most
  // total - 1). No value when `id` is not in that list.
  struct Neighbours {
    std::size_t index = 0;  // position of `id` in the list
    std::size_t total = 0;
    std::vector<Item> before;  // nearest first
    std::vector<Item> after;   // nearest first
  };
  std::optional<Neighbours> neighbours(Kind kind, std::optional<std::string_view> categoryId, std::string_view id,
                                       std::size_t before, std::size_t after) const;

  // The episodes whose seriesKey is `seriesKey`, sorted by season (absent: 1)
  // then episode (absent: 0), catalog order among equals.
  std::vector<Item> episodes(std::string_view seriesKey) const;
  // The series item an episode belongs to (by its seriesKey), if the catalog has it.
  std::optional<Item> seriesOf(const Item& episode) const;

 private:
  struct Lookups;
  std::shared_ptr<const Catalog> catalog_;
  std::unique_ptr<Lookups> lookups_;
};

// JSON as the page's catalog holds it: absent fields left out, keys in the
// order of the page's item literals.
void appendItemJson(std::string& out, const Item& item);
void appendCategoryJson(std::string& out, const Category& category);
// {"categories": […], "items": […]} as the page would build it.
std::string catalogJson(const Catalog& catalog);

}  // namespace veldra::content

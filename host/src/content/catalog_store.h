// How a catalog is held in memory and in its cache file: fixed-size item and
// category records whose text fields are (offset, length) pairs into two byte
// regions, `text` (the downloaded file itself, so entry strings are not copied)
// and `extra` (the strings a load makes up: ids, keys). The cache file is the
// same records and regions behind a checked header, mapped into memory as is.
// Once the file is written, the host holds the catalog from the mapping and
// frees the owned buffers: only the pages a question touches are resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"

namespace veldra::content {

// Offsets below kExtraBit point into `text`, others (bit cleared) into `extra`.
struct FieldRef {
  static constexpr std::uint32_t kAbsent = 0xffffffffu;
  static constexpr std::uint32_t kExtraBit = 0x80000000u;
  std::uint32_t off = kAbsent;
  std::uint32_t len = 0;
};

enum ItemField : std::size_t {
  kId,
  kName,
  kLogo,
  kCat,
  kUrl,
  kEpg,
  kYear,
  kRating,
  kPlot,
  kSeriesKey,
  kCatchupMode,
  kCatchupSource,
  kFieldCount
};

struct ItemRecord {
  FieldRef fields[kFieldCount];
  double num = 0;
  std::int32_t season = 0;
  std::int32_t episode = 0;
  std::int32_t archiveDays = 0;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;  // kHas* bits
  std::uint8_t pad[2] = {};
  static constexpr std::uint8_t kHasNum = 1, kHasSeason = 2, kHasEpisode = 4, kHasArchive = 8;
};
static_assert(sizeof(ItemRecord) == 120);

struct CategoryRecord {
  FieldRef id;
  FieldRef name;
  std::uint8_t kind = 0;
  std::uint8_t pad[7] = {};
};
static_assert(sizeof(CategoryRecord) == 24);

class CatalogData {
 public:
  std::string_view text;
  std::string_view extra;
  std::span<const ItemRecord> items;
  std::span<const CategoryRecord> categories;
  std::string via;
  std::string sourceHash;
  std::int64_t syncedAtMs = 0;
  // The guide addresses joined with line feeds (no address holds one); absent when none.
  FieldRef guideUrls;
  // Facts of the whole item list, kept so that no answer needs a pass over it:
  // items of each kind (indexed by Kind) and the largest archiveDays (0: none).
  std::size_t kindCounts[kKindCount] = {};
  std::int32_t widestArchiveDays = 0;
  // Keeps the memory behind the views above alive (owned buffers or a mapping).
  std::shared_ptr<const void> storage;
  // The whole file when the views above lie in a read-only mapping; empty for
  // owned buffers and on Windows (where the file is read into memory).
  std::span<const unsigned char> mapped;

  // Gives back the mapped pages a pass over the whole catalog made resident;
  // they are read again from the file (the page cache) when next touched. The
  // bytes never change, so readers on other threads see no difference. Does
  // nothing for owned buffers.
  void releasePages() const;

  std::string_view field(FieldRef ref) const {
    if (ref.off == FieldRef::kAbsent) return {};
    if (ref.off & FieldRef::kExtraBit) return extra.substr(ref.off & ~FieldRef::kExtraBit, ref.len);
    return text.substr(ref.off, ref.len);
  }
};

// Collects the records of one load. Regions are limited to 2 GiB each: a larger
// playlist fails with "too_large".
class CatalogBuilder {
 public:
  explicit CatalogBuilder(std::string text = {});

  std::string_view text() const { return owned_->text; }
  // A view that lies inside text().
  FieldRef inText(std::string_view view) const;
  // Appends `pieces` joined to the extra region.
  FieldRef addExtra(std::initializer_list<std::string_view> pieces);
  std::string_view view(FieldRef ref) const;
  bool tooLarge() const;

  std::vector<ItemRecord>& items() { return owned_->items; }
  std::size_t itemCount() const { return owned_->items.size(); }
  std::vector<CategoryRecord>& categories() { return owned_->categories; }
  void reserveExtra(std::size_t bytes) { owned_->extra.reserve(bytes); }
  std::size_t extraSize() const { return owned_->extra.size(); }

  // `guideUrls` joined with line feeds, kept in the extra region.
  void setGuideUrls(const std::vector<std::string_view>& urls);

  std::shared_ptr<const CatalogData> finish(std::string via, const CatalogMeta& meta);

 private:
  struct Owned {
    std::string text;
    std::string extra;
    std::vector<ItemRecord> items;
    std::vector<CategoryRecord> categories;
  };
  std::shared_ptr<Owned> owned_;
  FieldRef guideUrls_;
};

// The cache file of one catalog. Written to a temporary file in the same
// folder, flushed and renamed over `path`, so a reader sees the old file or the
// whole new one. Returns a failure text, empty on success.
std::string writeCatalogFile(const std::filesystem::path& path, const Catalog& catalog);

// Maps a cache file (on Windows: reads it, so that the next write can replace
// it) and checks it (length, checksum, every record inside its regions, the
// header's facts against the records) before anything is trusted; the pages
// the check touched are given back (see CatalogData::releasePages). Failures:
// "cache_missing", "cache_corrupt" (the caller deletes the file and loads
// again; a file of an older format is corrupt too).
BuildResult readCatalogFile(const std::filesystem::path& path);

// Writes `catalog`'s cache file as writeCatalogFile does, then reads it back
// checked and answers it as `catalog`'s twin (the same records and regions
// byte for byte, held by the mapping). No twin when the write fails, when the
// file read back is not the one written, and on Windows, where reading the
// file would hold a second copy instead of the mapping.
struct WrittenCatalog {
  std::string failure;                    // of the write; empty on success
  std::shared_ptr<const Catalog> mapped;  // the twin, when there is one
};
WrittenCatalog writeCatalogFileAndMap(const std::filesystem::path& path, const Catalog& catalog);

}  // namespace veldra::content

/*
 * Builds catalogs from M3U playlists and answers questions about them. buildM3uCatalog parses the
 * bytes through a CatalogBuilder into item and category records whose fields are references into
 * the playlist text or an extra text region. Catalog reads those records back as Item and Category
 * values, and the JSON functions write them out. CatalogView serves paged lists, category counts,
 * search, lookup by id, neighbours and episodes through Lookups tables that are built lazily per
 * kind. rebase() moves a view onto an identical twin catalog without rebuilding those tables.
 */
#include "catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include <veldra/json_string.h>

#include "catalog_store.h"
#include "m3u.h"
#include "search.h"
#include "text.h"

namespace veldra::content {
namespace {

// Listed in the order of the Kind values, since kindIndex() and kindFromName() convert between a
// name's position and its Kind.
constexpr std::string_view kKindNames[kKindCount] = {"live", "movie", "series", "episode"};
// Progress is reported every this many items.
constexpr std::size_t kProgressEvery = 5000;
// Bytes of M3U per entry, to size the records ahead (the usual file has 200–250).
constexpr std::size_t kBytesPerEntryGuess = 200;

std::size_t kindIndex(Kind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

std::string_view kindName(Kind kind) { return kKindNames[kindIndex(kind)]; }

// The match is an exact, case-sensitive comparison, and any other name gives no kind.
std::optional<Kind> kindFromName(std::string_view name) {
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (kKindNames[k] == name) return static_cast<Kind>(k);
  }
  return std::nullopt;
}

// ---- Catalog ---------------------------------------------------------------

Catalog::Catalog(std::shared_ptr<const CatalogData> data) : data_(std::move(data)) {}

std::size_t Catalog::itemCount() const { return data_->items.size(); }
std::size_t Catalog::categoryCount() const { return data_->categories.size(); }
std::string_view Catalog::via() const { return data_->via; }
std::string_view Catalog::sourceHash() const { return data_->sourceHash; }
std::int64_t Catalog::syncedAtMs() const { return data_->syncedAtMs; }
std::int32_t Catalog::widestArchiveDays() const { return data_->widestArchiveDays; }

// Each field is read through its stored reference, and the optional numbers are set only when
// their flag bit is on, so a record without kHasSeason yields no season rather than zero.
Item Catalog::item(std::size_t index) const {
  const ItemRecord& r = data_->items[index];
  const CatalogData& d = *data_;
  Item item;
  item.kind = static_cast<Kind>(r.kind);
  item.id = d.field(r.fields[kId]);
  item.name = d.field(r.fields[kName]);
  item.logo = d.field(r.fields[kLogo]);
  item.cat = d.field(r.fields[kCat]);
  item.url = d.field(r.fields[kUrl]);
  item.epg = d.field(r.fields[kEpg]);
  item.year = d.field(r.fields[kYear]);
  item.rating = d.field(r.fields[kRating]);
  item.plot = d.field(r.fields[kPlot]);
  item.seriesKey = d.field(r.fields[kSeriesKey]);
  if (r.flags & ItemRecord::kHasNum) item.num = r.num;
  if (r.flags & ItemRecord::kHasSeason) item.season = r.season;
  if (r.flags & ItemRecord::kHasEpisode) item.episode = r.episode;
  if (r.flags & ItemRecord::kHasArchive) item.archiveDays = r.archiveDays;
  item.catchupMode = d.field(r.fields[kCatchupMode]);
  item.catchupSource = d.field(r.fields[kCatchupSource]);
  return item;
}

// Guide addresses are stored as one newline-joined field. "a\nb" yields "a" and "b", "a\n" yields
// "a" and an empty entry, and a field for which has() is false yields none.
std::vector<std::string_view> Catalog::guideUrls() const {
  std::vector<std::string_view> out;
  const std::string_view joined = data_->field(data_->guideUrls);
  if (!has(joined)) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = joined.find('\n', start);
    out.push_back(joined.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Category Catalog::category(std::size_t index) const {
  const CategoryRecord& r = data_->categories[index];
  return Category{data_->field(r.id), data_->field(r.name), static_cast<Kind>(r.kind)};
}

// ---- M3U -------------------------------------------------------------------

BuildResult buildM3uCatalog(std::string bytes, const CatalogMeta& meta, const ProgressFn& progress) {
  // A file that starts with a UTF-16 byte-order mark is UTF-16; anything else is
  // read as UTF-8 with invalid sequences replaced.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xfe) {
    // FF FE is the little-endian byte-order mark and FE FF the big-endian one, so the flag passed
    // differs between the two branches.
    bytes = text::utf16ToUtf8(bytes, false);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xfe &&
             static_cast<unsigned char>(bytes[1]) == 0xff) {
    bytes = text::utf16ToUtf8(bytes, true);
  } else {
    text::repairUtf8(bytes);
  }
  // The size checked is the size after conversion or repair, and text at or past
  // FieldRef::kExtraBit bytes is refused.
  if (bytes.size() >= FieldRef::kExtraBit) return {nullptr, "too_large"};

  // For example, a 2,000,000-byte file guesses 10,016 entries, so the builder reserves 11,268 item
  // records, leaving an eighth of headroom, and 240,384 bytes of extra text.
  const std::size_t guess = bytes.size() / kBytesPerEntryGuess + 16;
  CatalogBuilder b(std::move(bytes));
  b.items().reserve(guess + guess / 8);
  b.reserveExtra(guess * 24);
  std::vector<ItemRecord>& items = b.items();

  // A single stored "Other" serves as the category of every entry that has no group.
  const FieldRef other = b.addExtra({"Other"});
  // Per kind, a category is added on the first entry with that name only, with its id and name
  // both the group text, so categories appear in order of first use.
  std::unordered_set<std::string_view> seenCategory[kKindCount];
  // Series are keyed by name alone. An episode whose series name was already seen joins that
  // series even under another group, and no Series category is added for that group.
  std::unordered_map<std::string_view, FieldRef> seriesKeys;

  auto addCategory = [&](Kind kind, std::string_view name, FieldRef ref) {
    if (!seenCategory[kindIndex(kind)].insert(name).second) return;
    CategoryRecord c;
    c.id = ref;
    c.name = ref;
    c.kind = static_cast<std::uint8_t>(kind);
    b.categories().push_back(c);
  };
  // Series items count too, so progress fires whenever the record count reaches a multiple of
  // 5000.
  auto appended = [&]() {
    if (progress && items.size() % kProgressEvery == 0) progress(items.size());
  };
  // A view with null data means the parser found no such attribute, and it becomes an empty
  // reference.
  auto ref = [&](std::string_view view) { return view.data() == nullptr ? FieldRef{} : b.inText(view); };

  std::string hash;
  M3uParser parser([&](const M3uEntry& e) {
    // Group names come trimmed from the parser; an absent one is "Other".
    const bool grouped = e.group.data() != nullptr;
    const std::string_view catName = grouped ? e.group : std::string_view("Other");
    const FieldRef cat = grouped ? b.inText(e.group) : other;
    const Kind kind = e.kind == M3uKind::Episode ? Kind::Episode : e.kind == M3uKind::Movie ? Kind::Movie : Kind::Live;
    addCategory(kind, catName, cat);
    // The URL's hash is rebuilt for each entry and goes into the entry's id.
    hash.clear();
    text::appendHash53(hash, e.url);
    ItemRecord r;
    r.kind = static_cast<std::uint8_t>(kind);
    r.fields[kName] = b.inText(e.name);
    r.fields[kLogo] = ref(e.logo);
    r.fields[kCat] = cat;
    r.fields[kUrl] = b.inText(e.url);
    // The first episode of a new series name first adds a Series category and a series item. That
    // item's id and series key are "m3u:" plus the name, and it takes this episode's logo.
    if (kind == Kind::Episode) {
      const std::string_view seriesName = e.seriesName;
      auto found = seriesKeys.find(seriesName);
      if (found == seriesKeys.end()) {
        const FieldRef key = b.addExtra({"m3u:", seriesName});
        found = seriesKeys.emplace(seriesName, key).first;
        addCategory(Kind::Series, catName, cat);
        ItemRecord s;
        s.kind = static_cast<std::uint8_t>(Kind::Series);
        s.fields[kId] = key;
        s.fields[kName] = b.inText(seriesName);
        s.fields[kLogo] = r.fields[kLogo];
        s.fields[kCat] = cat;
        s.fields[kSeriesKey] = key;
        items.push_back(s);
        appended();
      }
      r.fields[kId] = b.addExtra({hash});
      r.fields[kSeriesKey] = found->second;
      if (e.season) {
        r.season = *e.season;
        r.flags |= ItemRecord::kHasSeason;
      }
      if (e.episode) {
        r.episode = *e.episode;
        r.flags |= ItemRecord::kHasEpisode;
      }
    } else {
      // A live id joins the tvg id and the URL hash, so the same URL under two tvg ids gets two
      // ids. Two entries with equal ids can still occur, and indexOf() then keeps the later one.
      r.fields[kId] = kind == Kind::Live ? b.addExtra({e.tvgId, "|", hash}) : b.addExtra({hash});
      if (e.number) {
        r.num = *e.number;
        r.flags |= ItemRecord::kHasNum;
      }
      r.fields[kEpg] = ref(e.tvgId);
      r.fields[kYear] = ref(e.year);
      if (e.archiveDays) {
        r.archiveDays = *e.archiveDays;
        r.flags |= ItemRecord::kHasArchive;
      }
      r.fields[kCatchupMode] = ref(e.catchupMode);
      r.fields[kCatchupSource] = ref(e.catchupSource);
    }
    items.push_back(r);
    appended();
  });
  // The parser reads the builder's own copy of the bytes, so the views it hands to the callback
  // point into the stored text.
  parser.feedText(b.text());
  b.setGuideUrls(parser.guideUrls());

  // tooLarge() is checked only after parsing, because the extra region grows while entries are
  // added.
  if (b.tooLarge()) return {nullptr, "too_large"};
  // No items is "empty_playlist" if a playlist header was seen and "not_m3u" otherwise.
  if (items.empty()) return {nullptr, parser.headerSeen() ? "empty_playlist" : "not_m3u"};
  // Reports the final total even when it is not a multiple of 5000.
  if (progress) progress(items.size());
  return {std::make_shared<const Catalog>(b.finish("m3u", meta)), {}};
}

// ---- JSON ------------------------------------------------------------------

namespace {

// A value for which has() is false leaves its key out of the object entirely.
void appendField(std::string& out, std::string_view key, std::string_view value) {
  if (!has(value)) return;
  out += ",\"";
  out += key;
  out += "\":";
  appendJsonQuoted(out, value);
}

}  // namespace

// The id and kind keys are always written, and every other key only when present. num is written
// as a JSON number, while season, episode and archiveDays are written as integers.
void appendItemJson(std::string& out, const Item& item) {
  out += "{\"id\":";
  appendJsonQuoted(out, item.id);
  out += ",\"kind\":\"";
  out += kindName(item.kind);
  out += '"';
  appendField(out, "name", item.name);
  appendField(out, "logo", item.logo);
  appendField(out, "cat", item.cat);
  appendField(out, "url", item.url);
  if (item.num) {
    out += ",\"num\":";
    text::appendJsonNumber(out, *item.num);
  }
  appendField(out, "epg", item.epg);
  appendField(out, "year", item.year);
  appendField(out, "rating", item.rating);
  appendField(out, "plot", item.plot);
  appendField(out, "seriesKey", item.seriesKey);
  if (item.season) {
    out += ",\"season\":";
    out += std::to_string(*item.season);
  }
  if (item.episode) {
    out += ",\"episode\":";
    out += std::to_string(*item.episode);
  }
  if (item.archiveDays) {
    out += ",\"archiveDays\":";
    out += std::to_string(*item.archiveDays);
  }
  // The catchup object exists only when a mode is set, so a catchup source without a mode is not
  // written.
  if (has(item.catchupMode)) {
    out += ",\"catchup\":{\"mode\":";
    appendJsonQuoted(out, item.catchupMode);
    appendField(out, "source", item.catchupSource);
    out += '}';
  }
  out += '}';
}

void appendCategoryJson(std::string& out, const Category& category) {
  out += "{\"id\":";
  appendJsonQuoted(out, category.id);
  out += ",\"name\":";
  appendJsonQuoted(out, category.name);
  out += ",\"kind\":\"";
  out += kindName(category.kind);
  out += "\"}";
}

// Writes {"categories":[...],"items":[...]} in catalog order and adds "guideUrls" only when there
// is at least one. The buffer reserves 240 bytes per item.
std::string catalogJson(const Catalog& catalog) {
  std::string out;
  out.reserve(catalog.itemCount() * 240 + 64);
  out += "{\"categories\":[";
  for (std::size_t i = 0; i < catalog.categoryCount(); ++i) {
    if (i > 0) out += ',';
    appendCategoryJson(out, catalog.category(i));
  }
  out += "],\"items\":[";
  for (std::size_t i = 0; i < catalog.itemCount(); ++i) {
    if (i > 0) out += ',';
    appendItemJson(out, catalog.item(i));
  }
  out += ']';
  const std::vector<std::string_view> guides = catalog.guideUrls();
  if (!guides.empty()) {
    out += ",\"guideUrls\":[";
    for (std::size_t i = 0; i < guides.size(); ++i) {
      if (i > 0) out += ',';
      appendJsonQuoted(out, guides[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// ---- CatalogView -----------------------------------------------------------

struct CatalogView::Lookups {
  // Built on first use (the view serves one thread at a time), so that holding
  // a catalog costs no pass over its items until a question needs one; after
  // each pass a mapped catalog's pages are given back (the lookups do not need
  // them).
  bool kindsBuilt = false;
  // Catalog positions of each kind's items, in ascending order.
  std::vector<std::uint32_t> kindLists[kKindCount];
  bool idsBuilt[kKindCount] = {};
  // A key viewing the catalog's bytes. rebase() points it at the same bytes in
  // the twin while it sits in its map: hash and equality depend on the bytes
  // only, so the map stays valid and nothing is hashed or moved again.
  struct Key {
    // mutable because unordered_map keys are const, while rebase() must repoint them in place.
    mutable std::string_view text;
    bool operator==(const Key& other) const { return text == other.text; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return std::hash<std::string_view>{}(key.text); }
  };
  template <typename Value>
  using Map = std::unordered_map<Key, Value, KeyHash>;

  // Per kind, an item id maps to its position.
  Map<std::uint32_t> byId[kKindCount];
  bool categoriesBuilt[kKindCount] = {};
  // Per kind, a category id maps to the ascending positions of its items.
  Map<std::vector<std::uint32_t>> byCategory[kKindCount];
  bool seriesBuilt = false;
  // A series key maps to the positions of its episodes, in catalog order.
  Map<std::vector<std::uint32_t>> episodesBySeries;
  // A search index over one kind's names and numbers, made on that kind's first search.
  std::unique_ptr<SearchIndex> search[kKindCount];

  // Positions of a kind's items, in catalog order (all four kinds in one pass).
  const std::vector<std::uint32_t>& byKind(const CatalogData& data, std::size_t kind);
  const std::vector<std::uint32_t>& categoryList(const CatalogData& data, Kind kind, std::string_view categoryId);
  std::optional<std::uint32_t> indexOf(const CatalogData& data, Kind kind, std::string_view id);
};

CatalogView::CatalogView(std::shared_ptr<const Catalog> catalog)
    : catalog_(std::move(catalog)), lookups_(std::make_unique<Lookups>()) {}

// Lists are sized from the stored kind counts, and a record whose kind is past the last Kind goes
// in no list.
const std::vector<std::uint32_t>& CatalogView::Lookups::byKind(const CatalogData& data, std::size_t kind) {
  if (!kindsBuilt) {
    for (std::size_t k = 0; k < kKindCount; ++k) kindLists[k].reserve(data.kindCounts[k]);
    for (std::size_t i = 0; i < data.items.size(); ++i) {
      const std::size_t k = data.items[i].kind;
      if (k < kKindCount) kindLists[k].push_back(static_cast<std::uint32_t>(i));
    }
    kindsBuilt = true;
    data.releasePages();
  }
  return kindLists[kind];
}

CatalogView::~CatalogView() = default;

namespace {

// The maps' keys are views into the old catalog's regions; each is moved to
// the same offset of the twin's region, in place.
template <typename Map, typename Move>
void rekey(Map& map, const Move& move) {
  for (auto& entry : map) entry.first.text = move(entry.first.text);
}

}  // namespace

// Refuses with false, leaving the view unchanged, unless item count, category count and both text
// region sizes all match. kindLists and the position vectors need no change, since they hold
// positions and not views.
bool CatalogView::rebase(std::shared_ptr<const Catalog> twin) {
  const CatalogData& from = catalog_->data();
  const CatalogData& to = twin->data();
  if (from.items.size() != to.items.size() || from.categories.size() != to.categories.size() ||
      from.text.size() != to.text.size() || from.extra.size() != to.extra.size()) {
    return false;
  }
  // A key inside a region keeps its offset in the twin's region: a 5-byte key at offset 120 of the
  // old text becomes the 5 bytes at offset 120 of the new text.
  const auto move = [&from, &to](std::string_view key) -> std::string_view {
    const auto inside = [key](std::string_view region) {
      const auto at = reinterpret_cast<std::uintptr_t>(key.data());
      const auto start = reinterpret_cast<std::uintptr_t>(region.data());
      // The check subtracts instead of adding, so a key far past the region cannot overflow into a
      // false match.
      return at >= start && at - start <= region.size() && key.size() <= region.size() - (at - start);
    };
    if (has(from.text) && inside(from.text)) return {to.text.data() + (key.data() - from.text.data()), key.size()};
    if (has(from.extra) && inside(from.extra)) return {to.extra.data() + (key.data() - from.extra.data()), key.size()};
    return key;  // not in the catalog's storage (none is made so today)
  };
  Lookups& lk = *lookups_;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    rekey(lk.byId[k], move);
    rekey(lk.byCategory[k], move);
  }
  rekey(lk.episodesBySeries, move);
  catalog_ = std::move(twin);
  return true;
}

// Counts come from the stored kind counts, so this builds no lookup.
CatalogView::HomeCounts CatalogView::homeCounts() const {
  HomeCounts counts;
  for (std::size_t k = 0; k < kKindCount; ++k) counts.byKind[k] = catalog_->data().kindCounts[k];
  return counts;
}

// The first question for a kind groups all its items by category field at once. Items without a
// category are in no list, and an unknown id gets the shared empty list. Lists stay ascending,
// which neighbours() relies on.
const std::vector<std::uint32_t>& CatalogView::Lookups::categoryList(const CatalogData& data, Kind kind,
                                                                     std::string_view categoryId) {
  Lookups& lk = *this;
  const std::size_t k = kindIndex(kind);
  if (!lk.categoriesBuilt[k]) {
    for (std::uint32_t i : lk.byKind(data, k)) {
      const std::string_view cat = data.field(data.items[i].fields[kCat]);
      if (has(cat)) lk.byCategory[k][Key{cat}].push_back(i);
    }
    lk.categoriesBuilt[k] = true;
    data.releasePages();
  }
  static const std::vector<std::uint32_t> kEmpty;
  const auto found = lk.byCategory[k].find(Key{categoryId});
  return found == lk.byCategory[k].end() ? kEmpty : found->second;
}

// Categories come in catalog order with their item counts, and the first call for a kind builds
// that kind's category lists.
std::vector<CategoryCount> CatalogView::categories(Kind kind) const {
  Lookups& lk = *lookups_;
  const CatalogData& data = catalog_->data();
  std::vector<CategoryCount> out;
  for (std::size_t i = 0; i < catalog_->categoryCount(); ++i) {
    const Category c = catalog_->category(i);
    if (c.kind != kind) continue;
    out.push_back({c, lk.categoryList(data, kind, c.id).size()});
  }
  return out;
}

// total is the whole list's length, and items holds at most count entries from offset. An offset
// of 95 with count 10 over 100 items gives 5 items, and an offset past the end gives none.
CatalogView::Window CatalogView::rows(Kind kind, std::optional<std::string_view> categoryId, std::size_t offset,
                                      std::size_t count) const {
  Lookups& lk = *lookups_;
  const std::vector<std::uint32_t>& list =
      categoryId ? lk.categoryList(catalog_->data(), kind, *categoryId) : lk.byKind(catalog_->data(), kindIndex(kind));
  Window w;
  w.total = list.size();
  w.offset = offset;
  for (std::size_t i = offset; i < list.size() && i - offset < count; ++i) w.items.push_back(catalog_->item(list[i]));
  return w;
}

// The index is built over the kind's list, with NaN for items without a number. Its results are
// positions in that list, which is why they go through list[] before reaching the catalog.
CatalogView::Window CatalogView::search(Kind kind, std::string_view query, std::size_t offset, std::size_t count,
                                        std::size_t limit) const {
  Lookups& lk = *lookups_;
  const std::size_t k = kindIndex(kind);
  const std::vector<std::uint32_t>& list = lk.byKind(catalog_->data(), k);
  if (!lk.search[k]) {
    const CatalogData& data = catalog_->data();
    std::vector<std::string_view> names;
    std::vector<double> numbers;
    names.reserve(list.size());
    numbers.reserve(list.size());
    for (std::uint32_t i : list) {
      const ItemRecord& r = data.items[i];
      names.push_back(data.field(r.fields[kName]));
      numbers.push_back((r.flags & ItemRecord::kHasNum) ? r.num : NAN);
    }
    lk.search[k] = std::make_unique<SearchIndex>(names, std::move(numbers));
    data.releasePages();
  }
  // total counts results after limit is applied, so paging never reaches past limit.
  const std::vector<std::uint32_t> found = lk.search[k]->search(query, limit);
  Window w;
  w.total = found.size();
  w.offset = offset;
  for (std::size_t i = offset; i < found.size() && i - offset < count; ++i)
    w.items.push_back(catalog_->item(list[found[i]]));
  return w;
}

// The first lookup for a kind maps every item id of that kind at once.
std::optional<std::uint32_t> CatalogView::Lookups::indexOf(const CatalogData& data, Kind kind, std::string_view id) {
  Lookups& lk = *this;
  const std::size_t k = kindIndex(kind);
  if (!lk.idsBuilt[k]) {
    auto& ids = lk.byId[k];
    ids.reserve(lk.byKind(data, k).size());
    // The later of two equal ids wins.
    for (std::uint32_t i : lk.byKind(data, k)) ids[Key{data.field(data.items[i].fields[kId])}] = i;
    lk.idsBuilt[k] = true;
    data.releasePages();
  }
  const auto found = lk.byId[k].find(Key{id});
  if (found == lk.byId[k].end()) return std::nullopt;
  return found->second;
}

// Returns nothing when no item of that kind has the id.
std::optional<Item> CatalogView::item(Kind kind, std::string_view id) const {
  const auto index = lookups_->indexOf(catalog_->data(), kind, id);
  if (!index) return std::nullopt;
  return catalog_->item(*index);
}

std::vector<std::optional<Item>> CatalogView::items(std::span<const ItemRef> refs) const {
  std::vector<std::optional<Item>> out;
  out.reserve(refs.size());
  for (const ItemRef& ref : refs) out.push_back(item(ref.kind, ref.id));
  return out;
}

// The item must be in the chosen list, found by binary search over its ascending positions, or
// there are no neighbours. Neighbours wrap around the list and are capped at total − 1, so the
// item itself never appears. With total 5, index 0 and before 2, before holds the items at
// positions 4 and 3.
std::optional<CatalogView::Neighbours> CatalogView::neighbours(Kind kind, std::optional<std::string_view> categoryId,
                                                               std::string_view id, std::size_t before,
                                                               std::size_t after) const {
  Lookups& lk = *lookups_;
  const auto index = lk.indexOf(catalog_->data(), kind, id);
  if (!index) return std::nullopt;
  const std::vector<std::uint32_t>& list =
      categoryId ? lk.categoryList(catalog_->data(), kind, *categoryId) : lk.byKind(catalog_->data(), kindIndex(kind));
  const auto at = std::lower_bound(list.begin(), list.end(), *index);
  if (at == list.end() || *at != *index) return std::nullopt;
  Neighbours n;
  n.index = static_cast<std::size_t>(at - list.begin());
  n.total = list.size();
  const std::size_t most = n.total - 1;
  for (std::size_t k = 1; k <= std::min(before, most); ++k)
    n.before.push_back(catalog_->item(list[(n.index + n.total - k) % n.total]));
  for (std::size_t k = 1; k <= std::min(after, most); ++k)
    n.after.push_back(catalog_->item(list[(n.index + k) % n.total]));
  return n;
}

// Episodes sort by season, with a missing season as 1, and then by episode, with a missing episode
// as 0. The stable sort keeps catalog order for ties.
std::vector<Item> CatalogView::episodes(std::string_view seriesKey) const {
  Lookups& lk = *lookups_;
  const CatalogData& data = catalog_->data();
  if (!lk.seriesBuilt) {
    for (std::uint32_t i : lk.byKind(data, kindIndex(Kind::Episode))) {
      const std::string_view key = data.field(data.items[i].fields[kSeriesKey]);
      if (has(key)) lk.episodesBySeries[Lookups::Key{key}].push_back(i);
    }
    lk.seriesBuilt = true;
    data.releasePages();
  }
  std::vector<Item> out;
  const auto found = lk.episodesBySeries.find(Lookups::Key{seriesKey});
  if (found == lk.episodesBySeries.end()) return out;
  for (std::uint32_t i : found->second) out.push_back(catalog_->item(i));
  std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) {
    const std::int32_t sa = a.season.value_or(1), sb = b.season.value_or(1);
    if (sa != sb) return sa < sb;
    return a.episode.value_or(0) < b.episode.value_or(0);
  });
  return out;
}

// An episode without a series key has no series, and a key that matches no series item also gives
// none.
std::optional<Item> CatalogView::seriesOf(const Item& episode) const {
  if (!has(episode.seriesKey)) return std::nullopt;
  return item(Kind::Series, episode.seriesKey);
}

}  // namespace veldra::content

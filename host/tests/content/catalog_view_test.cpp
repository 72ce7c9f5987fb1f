// The page's questions of a catalog: counts, windows, lookups, the queue's
// neighbours and a series' episodes.
#include <gtest/gtest.h>

#include "catalog.h"

namespace {

using namespace veldra::content;

// The catalog has four live entries in News and Sport, episodes and a series from the Shows
// entries, and one film. The counts it must give are checked in CountsAndCategories.
std::shared_ptr<const Catalog> sample() {
  const char* m3u =
      "#EXTM3U\n"
      "#EXTINF:-1 tvg-id=\"a\" group-title=\"News\",A\nhttp://h/a\n"
      "#EXTINF:-1 group-title=\"Sport\",B\nhttp://h/b\n"
      "#EXTINF:-1 group-title=\"News\",C\nhttp://h/c\n"
      "#EXTINF:-1 group-title=\"News\",D\nhttp://h/d\n"
      "#EXTINF:-1 group-title=\"Shows\",Show S01E02\nhttp://h/s1e2.mkv\n"
      "#EXTINF:-1 group-title=\"Shows\",Show S02E01\nhttp://h/s2e1.mkv\n"
      "#EXTINF:-1 group-title=\"Shows\",Show S01E01\nhttp://h/s1e1.mkv\n"
      "#EXTINF:-1 group-title=\"Shows\",Show Special\nhttp://h/series/x.mkv\n"
      "#EXTINF:-1 group-title=\"Films\",Film (2001)\nhttp://h/f.mp4\n";
  BuildResult built = buildM3uCatalog(m3u);
  EXPECT_NE(built.catalog, nullptr) << built.failure;
  return built.catalog;
}

// Reduces a window to its item names so that whole lists compare in one assertion.
std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.emplace_back(i.name);
  return out;
}

// News has three live entries (A, C, D) and Sport has one (B), so News comes first in both list
// order and count.
TEST(CatalogView, CountsAndCategories) {
  CatalogView view(sample());
  const CatalogView::HomeCounts counts = view.homeCounts();
  EXPECT_EQ(counts.byKind[static_cast<int>(Kind::Live)], 4u);
  EXPECT_EQ(counts.byKind[static_cast<int>(Kind::Movie)], 1u);
  EXPECT_EQ(counts.byKind[static_cast<int>(Kind::Series)], 2u);  // "Show" and "Show Special"
  EXPECT_EQ(counts.byKind[static_cast<int>(Kind::Episode)], 4u);
  const std::vector<CategoryCount> live = view.categories(Kind::Live);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].category.name, "News");
  EXPECT_EQ(live[0].count, 3u);
  EXPECT_EQ(live[1].category.name, "Sport");
  EXPECT_EQ(live[1].count, 1u);
}

TEST(CatalogView, WindowsOfRowsAndOfASearch) {
  CatalogView view(sample());
  struct Case {
    std::optional<std::string_view> cat;
    std::size_t offset, count, total;
    std::vector<std::string> rows;
  };
  // An offset past the end gives no rows and still reports the full total of 4. An unknown
  // category gives total 0.
  const Case cases[] = {
      {std::nullopt, 0, 2, 4, {"A", "B"}}, {std::nullopt, 3, 5, 4, {"D"}}, {std::nullopt, 9, 5, 4, {}},
      {"News", 1, 10, 3, {"C", "D"}},      {"Nowhere", 0, 10, 0, {}},
  };
  for (const Case& c : cases) {
    const CatalogView::Window w = view.rows(Kind::Live, c.cat, c.offset, c.count);
    EXPECT_EQ(w.total, c.total);
    EXPECT_EQ(names(w.items), c.rows);
  }
  // Lowercase "show" matches all four episodes. Offset 1 and count 2 skip the first, S01E02, and
  // return the next two in list order.
  const CatalogView::Window found = view.search(Kind::Episode, "show", 1, 2);
  EXPECT_EQ(found.total, 4u);
  EXPECT_EQ(names(found.items), (std::vector<std::string>{"Show S02E01", "Show S01E01"}));
}

TEST(CatalogView, LookupsByIdAndNeighboursWrap) {
  CatalogView view(sample());
  // Rebuilds A's id by keeping all of the first live row's id after two characters and putting
  // "a|" back in front. The same id under Movie finds nothing.
  const std::optional<Item> a =
      view.item(Kind::Live, "a|" + std::string(view.rows(Kind::Live, std::nullopt, 0, 1).items[0].id.substr(2)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "A");
  EXPECT_FALSE(view.item(Kind::Movie, a->id));

  // items answers one optional per ref, in the order given, and leaves it empty for a missing id.
  const CatalogView::ItemRef refs[] = {{Kind::Live, a->id}, {Kind::Series, "m3u:Show"}, {Kind::Live, "missing"}};
  const auto several = view.items(refs);
  ASSERT_EQ(several.size(), 3u);
  EXPECT_EQ(several[0]->name, "A");
  EXPECT_EQ(several[1]->name, "Show");
  EXPECT_FALSE(several[2]);

  // In "News" (A, C, D): before A wraps to D then C; at most total - 1 each way.
  const auto n = view.neighbours(Kind::Live, "News", a->id, 5, 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->index, 0u);
  EXPECT_EQ(n->total, 3u);
  EXPECT_EQ(names(n->before), (std::vector<std::string>{"D", "C"}));
  EXPECT_EQ(names(n->after), (std::vector<std::string>{"C"}));
  // A is not in Sport, so there is no position to build neighbours around.
  EXPECT_FALSE(view.neighbours(Kind::Live, "Sport", a->id, 1, 1));
  // Over all four live entries, one step before A wraps to D and one step after is B.
  const auto all = view.neighbours(Kind::Live, std::nullopt, a->id, 1, 1);
  ASSERT_TRUE(all);
  EXPECT_EQ(names(all->before), (std::vector<std::string>{"D"}));
  EXPECT_EQ(names(all->after), (std::vector<std::string>{"B"}));
}

TEST(CatalogView, EpisodesSortedAndTheirSeries) {
  CatalogView view(sample());
  // Episodes come sorted by season and episode, not in list order, where S01E02 was first.
  const std::vector<Item> episodes = view.episodes("m3u:Show");
  EXPECT_EQ(names(episodes), (std::vector<std::string>{"Show S01E01", "Show S01E02", "Show S02E01"}));
  const std::optional<Item> series = view.seriesOf(episodes[0]);
  ASSERT_TRUE(series);
  EXPECT_EQ(series->name, "Show");
  EXPECT_TRUE(view.episodes("m3u:None").empty());
}

}  // namespace

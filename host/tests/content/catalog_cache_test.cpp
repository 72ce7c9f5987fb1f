// The catalog cache file: a round trip gives the same catalog; a file cut short,
// flipped or missing is reported and never read as a catalog; the file read
// back takes over a loaded catalog with the same answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "catalog.h"
#include "catalog_store.h"

namespace {

using namespace veldra::content;
namespace fs = std::filesystem;

class CatalogCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("veldra-cache-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::shared_ptr<const Catalog> sample(const std::string& name = "Channel") {
    std::string m3u = "#EXTM3U url-tvg=\"http://g/a.xml,http://g/b.xml\"\n";
    for (int i = 0; i < 50; ++i) {
      const std::string catchup = i % 7 == 0 ? " catchup=\"shift\" catchup-days=\"3\"" : "";
      m3u += "#EXTINF:-1" + catchup + " tvg-id=\"t" + std::to_string(i) + "\" tvg-chno=\"" + std::to_string(i) +
             "\" group-title=\"G" + std::to_string(i % 3) + "\"," + name + " " + std::to_string(i) +
             " Ελλάδα\nhttp://h/" + std::to_string(i) + (i % 5 == 0 ? ".mkv" : ".ts") + "\n";
    }
    m3u += "#EXTINF:-1,Show S01E02\nhttp://h/series/1.mkv\n";
    BuildResult built = buildM3uCatalog(std::move(m3u), CatalogMeta{std::string(64, 'a'), 1765000000123});
    EXPECT_NE(built.catalog, nullptr);
    return built.catalog;
  }

  std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

TEST_F(CatalogCache, RoundTripKeepsTheCatalogAndItsFreshnessFacts) {
  const auto catalog = sample();
  const fs::path file = dir_ / "1.catalog";
  ASSERT_EQ(writeCatalogFile(file, *catalog), "");
  EXPECT_FALSE(fs::exists(dir_ / "1.catalog.tmp"));
  const BuildResult read = readCatalogFile(file);
  ASSERT_NE(read.catalog, nullptr) << read.failure;
  EXPECT_EQ(catalogJson(*read.catalog), catalogJson(*catalog));
  EXPECT_EQ(read.catalog->via(), "m3u");
  EXPECT_EQ(read.catalog->sourceHash(), std::string(64, 'a'));
  EXPECT_EQ(read.catalog->syncedAtMs(), 1765000000123);
  EXPECT_EQ(read.catalog->guideUrls(), (std::vector<std::string_view>{"http://g/a.xml", "http://g/b.xml"}));
  EXPECT_EQ(read.catalog->item(7).archiveDays, 3);
  EXPECT_EQ(read.catalog->item(7).catchupMode, "shift");
  // The facts of the whole list come from the header, as the records give them.
  EXPECT_EQ(catalog->widestArchiveDays(), 3);
  EXPECT_EQ(read.catalog->widestArchiveDays(), 3);
  // The mapped catalog answers the page's questions like the built one.
  CatalogView view(read.catalog);
  EXPECT_EQ(view.search(Kind::Live, "channel 4", 0, 3).items.at(0).name, "Channel 4 Ελλάδα");
  const CatalogView::HomeCounts counts = view.homeCounts(), built = CatalogView(catalog).homeCounts();
  EXPECT_TRUE(std::equal(counts.byKind, counts.byKind + kKindCount, built.byKind));
  EXPECT_EQ(counts.byKind[static_cast<int>(Kind::Live)], 40u);
}

TEST_F(CatalogCache, DamagedFilesAreRefused) {
  const fs::path file = dir_ / "1.catalog";
  ASSERT_EQ(writeCatalogFile(file, *sample()), "");
  const std::string good = readBytes(file);
  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::vector<Damage> damages = {
      {"empty", ""},
      {"header only, cut", good.substr(0, 100)},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"one more byte", good + "x"},
      {"the previous format version", good.substr(0, 7) + "2" + good.substr(8)},
  };
  for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{20}, good.size() / 3, good.size() - 1}) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    damages.push_back({"one bit flipped", flipped});
  }
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    writeBytes(file, d.bytes);
    const BuildResult read = readCatalogFile(file);
    EXPECT_EQ(read.catalog, nullptr);
    EXPECT_EQ(read.failure, "cache_corrupt");
  }
  EXPECT_EQ(readCatalogFile(dir_ / "absent.catalog").failure, "cache_missing");
}

TEST_F(CatalogCache, ARewriteReplacesTheFileWholeWhileAReaderKeepsTheOld) {
  const fs::path file = dir_ / "1.catalog";
  ASSERT_EQ(writeCatalogFile(file, *sample("Old")), "");
  const BuildResult before = readCatalogFile(file);
  ASSERT_NE(before.catalog, nullptr);
  const std::string oldJson = catalogJson(*before.catalog);
  ASSERT_EQ(writeCatalogFile(file, *sample("New")), "");
  // The earlier mapping still shows the old catalog; a new read shows the new one.
  EXPECT_EQ(catalogJson(*before.catalog), oldJson);
  const BuildResult after = readCatalogFile(file);
  ASSERT_NE(after.catalog, nullptr);
  EXPECT_EQ(after.catalog->item(0).name, "New 0 Ελλάδα");
}

// Every kind of lookup a view builds, asked once each, as one text.
std::string answers(const CatalogView& view, std::string_view id, std::string_view seriesKey) {
  std::string out;
  const auto add = [&out](const std::vector<Item>& items) {
    for (const Item& item : items) appendItemJson(out, item);
    out += '\n';
  };
  for (const CategoryCount& c : view.categories(Kind::Live))
    out += std::string(c.category.id) + "=" + std::to_string(c.count) + ";";
  add(view.rows(Kind::Live, "G1", 2, 4).items);
  add(view.search(Kind::Live, "channel 4", 0, 5).items);
  add({view.item(Kind::Live, id).value_or(Item{})});
  add(view.episodes(seriesKey));
  const auto around = view.neighbours(Kind::Live, "G2", id, 2, 2);
  if (around) add(around->after);
  return out;
}

TEST_F(CatalogCache, TheFileReadBackTakesOverALoadedCatalogWithItsLookups) {
  std::shared_ptr<const Catalog> loaded = sample();
  const std::weak_ptr<const Catalog> watch = loaded;
  CatalogView view(loaded);
  const std::string id(loaded->item(8).id);
  const std::string seriesKey(loaded->item(loaded->itemCount() - 2).seriesKey);
  ASSERT_FALSE(seriesKey.empty());
  const std::string before = answers(view, id, seriesKey);
  ASSERT_NE(before.find("Show S01E02"), std::string::npos);

  WrittenCatalog written = writeCatalogFileAndMap(dir_ / "1.catalog", *loaded);
  ASSERT_EQ(written.failure, "");
  ASSERT_EQ(readCatalogFile(dir_ / "1.catalog").failure, "");
#ifdef _WIN32
  // Reading the file there would hold a second copy: the loaded catalog stays.
  EXPECT_EQ(written.mapped, nullptr);
#else
  ASSERT_NE(written.mapped, nullptr);
  EXPECT_EQ(catalogJson(*written.mapped), catalogJson(*loaded));
  EXPECT_FALSE(written.mapped->data().mapped.empty());

  // A catalog of another shape is refused and changes nothing.
  EXPECT_FALSE(view.rebase(sample("Longer name")));
  EXPECT_TRUE(view.rebase(std::move(written.mapped)));
  loaded.reset();
  // Nothing holds the loaded catalog's buffers any more, and the lookups built
  // on them answer the same (a key left in the freed buffers would read freed
  // memory here, which the sanitizer build reports).
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(answers(view, id, seriesKey), before);
  view.catalog().data().releasePages();
  EXPECT_EQ(answers(view, id, seriesKey), before);
#endif
}

#ifdef __linux__
// Resident bytes of this process's mapping of `file`, from /proc/self/smaps.
std::size_t residentKb(const fs::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  std::size_t total = 0;
  while (std::getline(smaps, line)) {
    if (line.find(" r--p ") != std::string::npos || line.find(" rw-p ") != std::string::npos ||
        line.find(" r-xp ") != std::string::npos || line.find(" ---p ") != std::string::npos) {
      inside = line.size() >= file.string().size() && line.ends_with(file.string());
    } else if (inside && line.starts_with("Rss:")) {
      std::size_t kb = 0;
      std::istringstream(line.substr(4)) >> kb;
      total += kb;
    }
  }
  return total;
}

TEST_F(CatalogCache, PagesAPassMadeResidentAreGivenBack) {
  std::string m3u = "#EXTM3U\n";
  for (int i = 0; i < 20000; ++i) {
    m3u += "#EXTINF:-1 tvg-id=\"t" + std::to_string(i) + "\" group-title=\"G" + std::to_string(i % 9) + "\",Channel " +
           std::to_string(i) + "\nhttp://h/" + std::to_string(i) + ".ts\n";
  }
  const BuildResult built = buildM3uCatalog(std::move(m3u));
  ASSERT_NE(built.catalog, nullptr);
  const fs::path file = fs::canonical(dir_) / "1.catalog";
  ASSERT_EQ(writeCatalogFile(file, *built.catalog), "");
  const std::size_t fileKb = fs::file_size(file) / 1024;
  ASSERT_GT(fileKb, 2000u);

  const BuildResult read = readCatalogFile(file);
  ASSERT_NE(read.catalog, nullptr);
  // The checks read the whole file and keep none of it.
  EXPECT_LT(residentKb(file), fileKb / 10);
  const std::string json = catalogJson(*read.catalog);
  EXPECT_GT(residentKb(file), fileKb / 2);
  read.catalog->data().releasePages();
  EXPECT_LT(residentKb(file), fileKb / 10);
  // Pages given back are read again from the file, unchanged.
  EXPECT_EQ(catalogJson(*read.catalog), json);
  // A view's passes over every item leave nothing resident either.
  CatalogView view(read.catalog);
  view.categories(Kind::Live);
  view.search(Kind::Live, "channel 1", 0, 5);
  view.item(Kind::Live, "x");
  EXPECT_LT(residentKb(file), fileKb / 10);
}
#endif

}  // namespace

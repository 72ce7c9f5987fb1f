// The catalog cache file: a round trip gives the same catalog; a file cut short,
// flipped or missing is reported and never read as a catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
  // The mapped catalog answers the page's questions like the built one.
  CatalogView view(read.catalog);
  EXPECT_EQ(view.search(Kind::Live, "channel 4", 0, 3).items.at(0).name, "Channel 4 Ελλάδα");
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
      {"the previous format version", good.substr(0, 7) + "1" + good.substr(8)},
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

}  // namespace

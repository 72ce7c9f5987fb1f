// Bounded random input: playlists made of pieces that steer the parser into its
// corners plus raw bytes, and randomly damaged cache files. Nothing may crash
// (the suite also runs under AddressSanitizer), every catalog is valid JSON with
// well-formed items, and every failure is one of the known codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "catalog.h"
#include "catalog_store.h"

namespace {

using namespace veldra::content;

// Builds 0 to 12 lines, each one a head followed by 0 to 6 pieces. About one piece in five is a
// random byte instead.
std::string randomPlaylist(std::mt19937& rng) {
  static const char* const kPieces[] = {"#EXTINF:-1",
                                        "#EXTINF:0,",
                                        "#EXTGRP:",
                                        "#EXTM3U",
                                        "tvg-id=",
                                        "tvg-name=",
                                        "tvg-logo=\"http",
                                        "tvg-chno=\"",
                                        "channel-number=",
                                        "group-title=\"",
                                        ",",
                                        "\"",
                                        " ",
                                        "\xc2\xa0",
                                        "\xef\xbb\xbf",
                                        "\r",
                                        "\n",
                                        "\n",
                                        "S01E02",
                                        "s1 e3",
                                        ".mkv",
                                        ".MP4?x",
                                        "/series/",
                                        "/movie/",
                                        "(2001)",
                                        "http://h/",
                                        "Σ",
                                        "😀",
                                        "\xff",
                                        "\xe2\x82",
                                        "\xc0",
                                        "-",
                                        "|",
                                        ":",
                                        "."};
  static const char* const kHeads[] = {"#EXTINF:-1 ", "#EXTINF:0,", "#EXTGRP:", "#EXTM3U", "http://h/", ""};
  std::uniform_int_distribution<int> lines(0, 12);
  std::uniform_int_distribution<int> pieces(0, 6);
  std::uniform_int_distribution<std::size_t> head(0, std::size(kHeads) - 1);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  // About one playlist in eight starts with one of two fixed two-byte prefixes, to test how the
  // parser treats a file start it does not expect.
  if (rng() % 8 == 0) out = rng() % 2 ? "\xff\xfe" : "\xfe\xff";
  for (int l = lines(rng); l > 0; --l) {
    out += kHeads[head(rng)];
    for (int i = pieces(rng); i > 0; --i) {
      if (rng() % 5 == 0)
        out.push_back(static_cast<char>(byte(rng)));
      else
        out += kPieces[pick(rng)];
    }
    out += '\n';
  }
  return out;
}

TEST(ContentRandomInput, PlaylistsNeverBreakTheParser) {
  // A fixed seed makes every run build the same 4000 playlists, so a failure can be repeated.
  std::mt19937 rng(20261217);
  std::size_t built = 0;
  for (int run = 0; run < 4000; ++run) {
    const std::string playlist = randomPlaylist(rng);
    const BuildResult result = buildM3uCatalog(playlist);
    if (!result.catalog) {
      // A playlist may be refused, but only with one of these two codes.
      EXPECT_TRUE(result.failure == "not_m3u" || result.failure == "empty_playlist") << result.failure;
      continue;
    }
    ++built;
    const nlohmann::json json = nlohmann::json::parse(catalogJson(*result.catalog));  // throws on invalid UTF-8
    // Each item must have a non-empty id, name and category. Only series items may have no url,
    // and each episode must name its series.
    for (const auto& item : json["items"]) {
      ASSERT_FALSE(item["id"].get<std::string>().empty());
      ASSERT_FALSE(item["name"].get<std::string>().empty());
      ASSERT_FALSE(item["cat"].get<std::string>().empty());
      if (item["kind"] != "series") {
        ASSERT_FALSE(item["url"].get<std::string>().empty());
      }
      if (item["kind"] == "episode") {
        ASSERT_TRUE(item.contains("seriesKey"));
      }
    }
    CatalogView view(result.catalog);
    // These searches are checked only for running to the end on every catalog that was built.
    for (const char* q : {"s", "0", "Σ", " e", "h/"}) view.search(Kind::Live, q, 0, 10);
  }
  EXPECT_GT(built, 100u);  // the pieces do reach whole entries
}

TEST(ContentRandomInput, DamagedCacheFilesAreRefusedNotRead) {
  namespace fs = std::filesystem;
  std::string m3u = "#EXTM3U\n";
  for (int i = 0; i < 20; ++i)
    m3u += "#EXTINF:-1 group-title=\"G\",N" + std::to_string(i) + "\nhttp://h/" + std::to_string(i) + "\n";
  const BuildResult result = buildM3uCatalog(m3u);
  ASSERT_NE(result.catalog, nullptr);
  // The seed in the file name keeps runs with different seeds from sharing one file.
  const fs::path file = fs::temp_directory_path() /
                        ("veldra-cache-random-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  ASSERT_EQ(writeCatalogFile(file, *result.catalog), "");
  std::string good;
  {
    std::ifstream in(file, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::mt19937 rng(7);
  for (int run = 0; run < 300; ++run) {
    std::string bytes = good;
    // There are three kinds of damage. A cut keeps fewer bytes than the file, possibly none. An
    // XOR with 1 to 255 always changes the byte it hits. Eight random writes may leave the bytes
    // equal to the good file.
    switch (rng() % 3) {
      case 0:
        bytes.resize(rng() % bytes.size());
        break;
      case 1:
        bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      default:
        for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    // Skips the case where the random writes gave back the good file, which would rightly read as
    // a catalog.
    if (bytes == good) continue;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const BuildResult read = readCatalogFile(file);
    EXPECT_EQ(read.catalog, nullptr);
    EXPECT_EQ(read.failure, "cache_corrupt");
  }
  fs::remove(file);
}

}  // namespace

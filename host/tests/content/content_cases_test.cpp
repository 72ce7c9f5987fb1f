// The shared M3U and search cases (ui/content/cases/*.json), run against the C++ core.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "catalog.h"
#include "text.h"

namespace {

using namespace veldra::content;
using nlohmann::json;

// The cases directory comes from the VELDRA_CONTENT_CASES build definition. The EXPECT reports a
// missing file before the parse fails on it.
json loadCases(const std::string& file) {
  std::ifstream in(std::string(VELDRA_CONTENT_CASES) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return json::parse(in);
}

// A case may give its bytes as hex pairs instead of M3U text. An odd trailing digit is dropped,
// because the loop needs two characters.
std::string caseBytes(const json& c) {
  if (c.contains("hex")) {
    const std::string hex = c["hex"];
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  return c["m3u"].get<std::string>();
}

// Failure cases must give no catalog and the table's failure code.
TEST(ContentCases, M3uCatalogsMatchTheSharedTable) {
  const json cases = loadCases("m3u.json")["cases"];
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const BuildResult built = buildM3uCatalog(caseBytes(c));
    const json& want = c["expect"];
    if (want.contains("failure")) {
      EXPECT_EQ(built.catalog, nullptr);
      EXPECT_EQ(built.failure, want["failure"].get<std::string>());
      continue;
    }
    ASSERT_NE(built.catalog, nullptr) << built.failure;
    json got = json::parse(catalogJson(*built.catalog));
    json& items = got["items"];
    ASSERT_EQ(items.size(), want["items"].size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      // When the table leaves out an item's id, the id is not compared, so only tables that list
      // ids fix their exact form.
      if (!want["items"][i].contains("id")) items[i].erase("id");
      EXPECT_EQ(items[i], want["items"][i]) << "item " << i;
    }
    if (want.contains("categories")) {
      EXPECT_EQ(got["categories"], want["categories"]);
    }
    // A missing guideUrls on either side reads as null, so the two must be absent together or
    // equal.
    EXPECT_EQ(got.value("guideUrls", json()), want.value("guideUrls", json()));
  }
}

TEST(ContentCases, SearchAnswersMatchTheSharedTable) {
  const json table = loadCases("search.json");
  for (const json& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const BuildResult built = buildM3uCatalog(c["m3u"].get<std::string>());
    ASSERT_NE(built.catalog, nullptr) << built.failure;
    CatalogView view(built.catalog);
    for (const json& q : c["queries"]) {
      const std::string query = q["q"];
      SCOPED_TRACE(query);
      // Kind defaults to live and limit defaults to 300. The limit is passed both as the window
      // size and as the fifth search argument.
      const Kind kind = *kindFromName(q.value("kind", std::string("live")));
      const std::size_t limit = q.value("limit", std::size_t{300});
      const CatalogView::Window found = view.search(kind, query, 0, limit, limit);
      std::vector<std::string> names;
      for (const Item& item : found.items) names.emplace_back(item.name);
      EXPECT_EQ(names, q["expect"].get<std::vector<std::string>>());
    }
  }
}

// Whole numbers print with no decimal point, 1e21 and larger use an exponent, and infinity prints
// as null.
TEST(ContentText, NumbersAreWrittenAsTheEngineWritesThem) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {-3.5, "-3.5"},
      {1234567890123456789.0, "1234567890123456800"},
      {1e21, "1e+21"},
      {123456789012345678901234.0, "1.2345678901234569e+23"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {123.456, "123.456"},
      {1.0 / 0.0, "null"},
  };
  for (const auto& [n, want] : cases) {
    std::string out;
    text::appendJsonNumber(out, n);
    EXPECT_EQ(out, want);
  }
}

// Covers accented Latin letters, Greek sigma at and away from word ends, a capital whose lowercase
// is two code points, and full-width letters.
TEST(ContentText, LowerCasingFollowsTheEngine) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC Déjà ÀÉ", "abc déjà àé"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},  // final sigma at word ends
      {"Σ", "σ"},                // alone it is not final
      {"İstanbul", "i̇stanbul"},  // two code points
      {"ＡＢＣ", "ａｂｃ"},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    text::appendLower(out, in);
    EXPECT_EQ(out, want) << in;
  }
}

}  // namespace

// The shared Xtream cases (ui/content/cases/xtream.json) against the C++ mapping.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "catalog.h"
#include "xtream.h"

namespace {

using namespace veldra::content;
using nlohmann::json;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Each case runs the same two steps the app uses: the account answer is read first, and only if it
// reads without a failure are the six list answers mapped into a catalog. A failure from either
// step is then compared with the case's expected failure.
TEST(ContentCases, XtreamCatalogsMatchTheSharedTable) {
  // VELDRA_CONTENT_CASES is the folder of the shared case tables, given by the build. The file is
  // opened in binary mode so its bytes reach the JSON parser unchanged.
  std::ifstream in(std::string(VELDRA_CONTENT_CASES) + "/xtream.json", std::ios::binary);
  ASSERT_TRUE(in);
  const json cases = json::parse(in)["cases"];
  ASSERT_FALSE(cases.empty());
  const std::string origin = "http://h";
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const json& a = c["answers"];
    // Looks up one answer body by action name. A missing action gives an empty body. The answer
    // stored under the empty key is the account reply, the call made without an action.
    auto body = [&](const char* action) { return a.value(action, std::string()); };
    const json& want = c["expect"];
    // If the account reply fails, no list answer is read; its failure becomes the build result, as
    // in a real load.
    const XtreamAccount account = readXtreamAccount(body(""));
    BuildResult built;
    if (account.failure.empty()) {
      const XtreamSource source{origin + c["source"]["serverPath"].get<std::string>(), c["source"]["username"],
                                c["source"]["password"]};
      const XtreamAnswers answers{body("get_live_categories"),   body("get_vod_categories"),
                                  body("get_series_categories"), body("get_live_streams"),
                                  body("get_vod_streams"),       body("get_series")};
      // The live extension comes from the case's preferred format and the formats the account
      // allows, so cases can check the fallback as well.
      built = buildXtreamCatalog(
          source, chooseLiveExtension(c["liveFormat"].get<std::string>(), account.allowedFormats), answers);
    } else {
      built.failure = account.failure;
    }
    // Failure cases expect no catalog and the exact failure code; the catalog comparison below is
    // skipped for them.
    if (want.contains("failure")) {
      EXPECT_EQ(built.catalog, nullptr);
      EXPECT_EQ(built.failure, want["failure"].get<std::string>());
      continue;
    }
    ASSERT_NE(built.catalog, nullptr) << built.failure;
    // The expected parts are dumped to text, "{origin}" is substituted in that text, and the text
    // is parsed back. Comparing parsed JSON values makes the check independent of key order and
    // spacing in catalogJson's output.
    const json expected = json::parse(
        replaceAll(json{{"categories", want["categories"]}, {"items", want["items"]}}.dump(), "{origin}", origin));
    EXPECT_EQ(json::parse(catalogJson(*built.catalog)), expected);
  }
}

TEST(ContentXtream, AccountFactsAreRead) {
  // auth arrives as the text "1" and exp_date as text; allowed_output_formats mixes a string, a
  // number and a null.
  const XtreamAccount account = readXtreamAccount(
      R"({"user_info":{"auth":"1","status":"Active","exp_date":"1893456000","allowed_output_formats":["m3u8",7,null]}})");
  EXPECT_EQ(account.failure, "");
  EXPECT_EQ(account.status, "Active");
  EXPECT_EQ(account.expEpochSecs, 1893456000.0);
  // The number 7 becomes the string "7" and the null is dropped, so two formats remain.
  EXPECT_EQ(account.allowedFormats, (std::vector<std::string>{"m3u8", "7"}));
  // An empty body gives "not_xtream", while text that is not JSON gives "bad_data". An exp_date
  // that is not numeric leaves the expiry unset instead of failing the account.
  EXPECT_EQ(readXtreamAccount("").failure, "not_xtream");
  EXPECT_EQ(readXtreamAccount("<html>").failure, "bad_data");
  EXPECT_EQ(readXtreamAccount(R"({"user_info":{"exp_date":"soon"}})").expEpochSecs, std::nullopt);
}

}  // namespace

namespace {

using namespace veldra::content;

// Random answers made of JSON pieces: wrong shapes, numbers as text, cut bodies.
TEST(ContentRandomInput, XtreamAnswersNeverBreakTheMapping) {
  // Pieces that are hard to map: field names the mapping looks for, -0, 1e999 (beyond double
  // range), a lone surrogate escape, an escaped quote, and a byte that is never valid UTF-8.
  static const char* const kPieces[] = {"[",
                                        "]",
                                        "{",
                                        "}",
                                        ",",
                                        ":",
                                        "\"stream_id\"",
                                        "\"series_id\"",
                                        "\"name\"",
                                        "\"num\"",
                                        "\"category_id\"",
                                        "\"cover\"",
                                        "\"releaseDate\"",
                                        "1",
                                        "-0",
                                        "1e999",
                                        "\"12\"",
                                        "null",
                                        "true",
                                        "\"http://x\"",
                                        "\"😀😀\"",
                                        "\"\\ud800\"",
                                        "\"a\\\"b\"",
                                        " ",
                                        "\xff"};
  // A fixed seed makes every run try the same 3000 bodies, so a failure can be reproduced.
  std::mt19937 rng(19);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  for (int run = 0; run < 3000; ++run) {
    XtreamAnswers answers;
    // Only four of the six answers are filled; the other two stay empty strings in every run.
    for (std::string* body : {&answers.liveCategories, &answers.liveStreams, &answers.vodStreams, &answers.series}) {
      *body = rng() % 2 ? "[{\"stream_id\":1,\"series_id\":2," : "[";
      for (int i = static_cast<int>(rng() % 12); i > 0; --i) *body += kPieces[pick(rng)];
      if (rng() % 2) *body += "}]";
    }
    const BuildResult built = buildXtreamCatalog(XtreamSource{"http://h/", "u", "p"}, "ts", answers);
    // The only failures allowed are the two codes for unreadable data and for an empty result.
    if (!built.catalog) {
      EXPECT_TRUE(built.failure == "bad_data" || built.failure == "empty_playlist") << built.failure;
      continue;
    }
    // Whatever strings the pieces produced, the catalog must serialize to valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(catalogJson(*built.catalog)));
    // A stream list body handed to the account reader must never read as an account.
    const XtreamAccount account = readXtreamAccount(answers.liveStreams);
    EXPECT_FALSE(account.failure.empty());  // a list is never an account
  }
}

}  // namespace

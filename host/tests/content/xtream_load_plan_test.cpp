// The calls of one Xtream account load, their order and what each answer
// means, without a network: the answers are handed to the plan directly.
#include "xtream_load_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog.h"

namespace {

using namespace veldra::content;
using Call = XtreamLoadPlan::Call;
using End = Fetched::End;

// auth is the number 1 here, and only "ts" is allowed, so the plan's preferred "m3u8" falls back
// to "ts".
const std::string kAccount =
    R"({"user_info":{"auth":1,"status":"Active","exp_date":"1893456000","allowed_output_formats":["ts"]}})";
// The second category has a numeric id and no name; it is still kept, and it shifts the later
// categories' indexes.
const std::string kLiveCategories = R"([{"category_id":"1","category_name":"News"},{"category_id":2}])";
const std::string kVodCategories = R"([{"category_id":"10","category_name":"Films"}])";
const std::string kSeriesCategories = R"([{"category_id":"20","category_name":"Shows"}])";
// Of the three elements, entries() counts only two after this list, because the bare 7 is not a
// record.
const std::string kLive = R"([{"stream_id":"101","name":"One","num":"3","category_id":1},{"stream_id":102},7])";
const std::string kVod = R"j([{"stream_id":201,"name":"Film (1999)","container_extension":"mkv"}])j";
const std::string kSeries = R"([{"series_id":301,"name":"Show","releaseDate":"2001-02-03"}])";

// With the spare capacity a download leaves, so lists are parsed in place.
Fetched body(std::string text, int status = 200) {
  // Reserves kXtreamParsePadding bytes of spare capacity past the text, as a download buffer would
  // have them, so the plan can parse the list in place.
  text.reserve(text.size() + kXtreamParsePadding);
  return Fetched{End::Body, status, std::move(text)};
}

// The source has a doubled trailing slash, a space in the user name, and &, = and a non-ASCII
// letter in the password, to exercise URL building. The clock always returns 1234, which becomes
// the catalog's syncedAtMs.
XtreamLoadPlan plan(std::size_t maxEntries = 1000) {
  return XtreamLoadPlan(XtreamSource{"http://h:8080//", "u ser", "p&w=é"}, "m3u8", maxEntries, "hash",
                        [] { return std::int64_t{1234}; });
}

// Answers every call with `answers` (in the plan's order of calls) and returns the plan.
XtreamLoadPlan run(const std::vector<std::pair<Call, Fetched>>& answers, std::size_t maxEntries = 1000) {
  // The calls each answer returns are ignored; answers go in exactly the order given, which lets
  // tables skip or reorder calls.
  XtreamLoadPlan p = plan(maxEntries);
  for (const auto& [call, fetched] : answers) p.answered(call, fetched);
  return p;
}

TEST(XtreamLoadPlan, CallsComeInThePagesOrderAndBuildItsCatalog) {
  XtreamLoadPlan p = plan();
  EXPECT_EQ(XtreamLoadPlan::first(), std::vector<Call>{XtreamLoadPlan::kAccount});
  // The query as URLSearchParams writes it: form-encoded, the password after the user.
  EXPECT_EQ(p.url(XtreamLoadPlan::kAccount), "http://h:8080/player_api.php?username=u+ser&password=p%26w%3D%C3%A9");
  EXPECT_EQ(p.url(XtreamLoadPlan::kVodStreams),
            "http://h:8080/player_api.php?username=u+ser&password=p%26w%3D%C3%A9&action=get_vod_streams");
  // Only the account call counts as short here; the list calls do not.
  EXPECT_TRUE(XtreamLoadPlan::isShort(XtreamLoadPlan::kAccount));
  EXPECT_FALSE(XtreamLoadPlan::isShort(XtreamLoadPlan::kLiveCategories));

  // A good account answer starts all three category calls at once.
  EXPECT_EQ(p.answered(XtreamLoadPlan::kAccount, body(kAccount)),
            (std::vector<Call>{XtreamLoadPlan::kLiveCategories, XtreamLoadPlan::kVodCategories,
                               XtreamLoadPlan::kSeriesCategories}));
  // The category lists arrive in any order; the lists start once all three are in.
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kSeriesCategories, body(kSeriesCategories)).empty());
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kVodCategories, body(kVodCategories)).empty());
  // The stream lists are fetched one at a time: live, then VOD, then series, each answer starting
  // the next call.
  EXPECT_EQ(p.answered(XtreamLoadPlan::kLiveCategories, body(kLiveCategories)),
            std::vector<Call>{XtreamLoadPlan::kLiveStreams});
  EXPECT_EQ(p.entries(), 0u);
  EXPECT_EQ(p.answered(XtreamLoadPlan::kLiveStreams, body(kLive)), std::vector<Call>{XtreamLoadPlan::kVodStreams});
  // Two kept live records: stream 101 and stream 102, which has no name.
  EXPECT_EQ(p.entries(), 2u);
  EXPECT_EQ(p.answered(XtreamLoadPlan::kVodStreams, body(kVod)), std::vector<Call>{XtreamLoadPlan::kSeries});
  // No outcome exists until the last list has been answered.
  EXPECT_FALSE(p.outcome());
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kSeries, body(kSeries)).empty());

  ASSERT_TRUE(p.outcome());
  const LoadOutcome& outcome = *p.outcome();
  EXPECT_EQ(outcome.state, "ok");
  EXPECT_EQ(outcome.expEpochSecs, 1893456000.0);
  ASSERT_NE(outcome.catalog, nullptr);
  EXPECT_EQ(outcome.catalog->sourceHash(), "hash");
  EXPECT_EQ(outcome.catalog->syncedAtMs(), 1234);
  EXPECT_EQ(outcome.catalog->via(), "xtream");
  // The same catalog as the six answers mapped at once, live extension "ts"
  // (the account allows only that).
  const BuildResult once =
      buildXtreamCatalog(XtreamSource{"http://h:8080//", "u ser", "p&w=é"}, "ts",
                         XtreamAnswers{kLiveCategories, kVodCategories, kSeriesCategories, kLive, kVod, kSeries});
  ASSERT_NE(once.catalog, nullptr);
  EXPECT_EQ(catalogJson(*outcome.catalog), catalogJson(*once.catalog));
  const auto json = nlohmann::json::parse(catalogJson(*outcome.catalog));
  EXPECT_EQ(json["categories"][0]["name"], "News");
  // Categories go in list order: News and the unnamed category 2 from live, Films from VOD, then
  // Shows, so Shows is at index 3.
  EXPECT_EQ(json["categories"][3]["name"], "Shows");
  // In the stream path a space is %20, not "+" as in the query, and the doubled slash from the
  // server path is gone.
  EXPECT_EQ(json["items"][0]["url"], "http://h:8080/live/u%20ser/p%26w%3D%C3%A9/101.ts");
  // A later answer changes nothing.
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kSeries, body("<html>")).empty());
  EXPECT_EQ(p.outcome()->state, "ok");
}

TEST(XtreamLoadPlan, EachFailureGivesThePagesStateAndDetail) {
  // Wraps text as a complete body with status 200.
  const auto ok = [](Call call, const std::string& text) { return std::pair{call, body(text)}; };
  // The account plus all three category lists. `after` appends list answers to these so a case can
  // fail at the list stage.
  const std::vector<std::pair<Call, Fetched>> categoriesIn = {
      ok(XtreamLoadPlan::kAccount, kAccount), ok(XtreamLoadPlan::kLiveCategories, kLiveCategories),
      ok(XtreamLoadPlan::kVodCategories, kVodCategories), ok(XtreamLoadPlan::kSeriesCategories, kSeriesCategories)};
  auto after = [&](std::vector<std::pair<Call, Fetched>> more) {
    auto all = categoriesIn;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<Call, Fetched>> answers;
    std::size_t maxEntries;
    const char* state;
    const char* detail;
  };
  // HTTP 401 and 403 map to auth_failed. Any other status maps through the page's rules: 502 gives
  // unreachable, and 404 gives invalid even when the body was cut short. A timeout or refused
  // connection with no status gives unreachable. In the cap case 2 live records are kept, then a
  // two-record list is checked against the 1 slot left. Bodies that are an object, a string or
  // only spaces give empty_playlist, not bad_data.
  const Case cases[] = {
      {"account 401", {{XtreamLoadPlan::kAccount, body("", 401)}}, 1000, "auth_failed", "xtream_auth"},
      {"list 403", after({{XtreamLoadPlan::kLiveStreams, body("", 403)}}), 1000, "auth_failed", "xtream_auth"},
      {"auth 0 as a number",
       {ok(XtreamLoadPlan::kAccount, R"({"user_info":{"auth":0}})")},
       1000,
       "auth_failed",
       "xtream_auth"},
      {"expired",
       {ok(XtreamLoadPlan::kAccount, R"({"user_info":{"status":"EXPIRED"}})")},
       1000,
       "expired",
       "xtream_expired"},
      {"account not JSON", {ok(XtreamLoadPlan::kAccount, "<html>login</html>")}, 1000, "invalid", "bad_data"},
      {"account without user_info", {ok(XtreamLoadPlan::kAccount, "[1,2]")}, 1000, "invalid", "not_xtream"},
      {"account timeout", {{XtreamLoadPlan::kAccount, {End::Timeout, 0, {}}}}, 1000, "unreachable", "timeout"},
      {"refused", {{XtreamLoadPlan::kAccount, {End::NetworkFailed, 0, {}}}}, 1000, "unreachable", "fetch_failed"},
      {"category 502",
       {ok(XtreamLoadPlan::kAccount, kAccount), {XtreamLoadPlan::kVodCategories, body("", 502)}},
       1000,
       "unreachable",
       "http_502"},
      {"category 404 with a body cut short",
       {ok(XtreamLoadPlan::kAccount, kAccount), {XtreamLoadPlan::kVodCategories, {End::NetworkFailed, 404, {}}}},
       1000,
       "invalid",
       "http_404"},
      {"category not JSON",
       {ok(XtreamLoadPlan::kAccount, kAccount), ok(XtreamLoadPlan::kSeriesCategories, "[{")},
       1000,
       "invalid",
       "bad_data"},
      {"list not JSON", after({ok(XtreamLoadPlan::kLiveStreams, "{\"a\":")}), 1000, "invalid", "bad_data"},
      {"list reset mid-body", after({{XtreamLoadPlan::kLiveStreams, {End::NetworkFailed, 200, {}}}}), 1000,
       "unreachable", "fetch_failed"},
      {"list body too large", after({{XtreamLoadPlan::kVodStreams, {End::TooLarge, 200, {}}}}), 1000, "invalid",
       "too_large"},
      // Two live records kept, then a list of two records where one more fits.
      {"entries past the cap",
       after(
           {ok(XtreamLoadPlan::kLiveStreams, kLive), ok(XtreamLoadPlan::kVodStreams, R"([{"x":1},{"stream_id":5}])")}),
       3, "invalid", "too_large"},
      {"lists of the wrong shape",
       after({ok(XtreamLoadPlan::kLiveStreams, R"({"stream_id":1})"), ok(XtreamLoadPlan::kVodStreams, "\"x\""),
              ok(XtreamLoadPlan::kSeries, "  ")}),
       1000, "invalid", "empty_playlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each answer list must end with an outcome on its own, with no further calls answered.
    const XtreamLoadPlan p = run(c.answers, c.maxEntries);
    ASSERT_TRUE(p.outcome());
    EXPECT_EQ(p.outcome()->state, c.state);
    EXPECT_EQ(p.outcome()->detail, c.detail);
    EXPECT_EQ(p.outcome()->catalog, nullptr);
  }
  // Exactly at the cap loads.
  const XtreamLoadPlan atCap = run(after({ok(XtreamLoadPlan::kLiveStreams, kLive),
                                          ok(XtreamLoadPlan::kVodStreams, kVod), ok(XtreamLoadPlan::kSeries, kSeries)}),
                                   4);
  // The cap of 4 equals the 2 live, 1 VOD and 1 series record, so a load exactly at the cap
  // succeeds.
  ASSERT_TRUE(atCap.outcome());
  EXPECT_EQ(atCap.outcome()->state, "ok");
}

TEST(XtreamLoadPlan, TheFirstFailingCategoryListEndsTheLoad) {
  XtreamLoadPlan p = plan();
  p.answered(XtreamLoadPlan::kAccount, body(kAccount));
  // "nope" is not JSON, so the load ends with bad_data right away and starts no list call.
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kVodCategories, body("nope")).empty());
  // The others still arrive; they change nothing and start nothing.
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kLiveCategories, body("", 401)).empty());
  EXPECT_TRUE(p.answered(XtreamLoadPlan::kSeriesCategories, body(kSeriesCategories)).empty());
  ASSERT_TRUE(p.outcome());
  EXPECT_EQ(p.outcome()->detail, "bad_data");
}

}  // namespace

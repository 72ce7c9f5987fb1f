// The guide commands as the page calls them: argument checks, a download over
// loopback into a real SQLite store, the answers, and what a failed refresh
// leaves behind.
#include "guide_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "catchup.h"
#include "guide_test_util.h"
#include "guide_time.h"

namespace veldra::guide {
namespace {

// 2026-12-16 19:30 UTC.
const std::int64_t kNow = daysFromCivil(2026, 12, 16) * 86400 + 19 * 3600 + 30 * 60;

// N19 starts at 20:00 at +0100 and stops at 20:00 at +0000, so it runs from 19:00 to 20:00 UTC,
// mixing offsets within one programme. The accented display name of film.fr is matched later by a
// plain-letter name.
const std::string kGuide = R"(<?xml version="1.0" encoding="UTF-8"?>
<tv>
<channel id="news.uk"><display-name>News 24</display-name></channel>
<channel id="film.fr"><display-name>Télé Ciné</display-name></channel>
<programme start="20261216180000 +0000" stop="20261216190000 +0000" channel="news.uk"><title>N18</title></programme>
<programme start="20261216200000 +0100" stop="20261216200000 +0000" channel="news.uk"><title>N19</title><desc>at seven</desc></programme>
<programme start="20261216200000 +0000" stop="20261216210000 +0000" channel="news.uk"><title>N20</title></programme>
<programme start="20261216190000 +0000" stop="20261216220000 +0000" channel="film.fr"><title>F19</title></programme>
</tv>)";

// Times without an offset. This is both the replacement guide and the 404 body that must never be
// stored.
const std::string kSecond = R"(<tv><channel id="news.uk"><display-name>News 24</display-name></channel>
<programme start="20261216190000" stop="20261216200000" channel="news.uk"><title>Second</title></programme></tv>)";

// Keeps only the "guide-state" payloads. Every event still wakes the waiters so `settled` rechecks
// its count.
class Events : public EventSink {
 public:
  void emitEvent(std::string_view name, Json payload) override {
    std::lock_guard lock(mutex_);
    if (name == "guide-state") states_.push_back(std::move(payload));
    changed_.notify_all();
  }
  // The progress of every loading state so far, in order.
  std::vector<double> progress() {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const auto& s : states_)
      if (s["state"] == "loading") out.push_back(s["progress"].get<double>());
    return out;
  }
  // How many settled states (ready or failed) were told so far.
  std::size_t settledCount() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(states_.begin(), states_.end(), [](const Json& s) { return s["state"] != "loading"; }));
  }
  // Waits for the `n`-th settled state (ready or failed); a bound, not a timing check.
  Json settled(std::size_t n) {
    std::unique_lock lock(mutex_);
    Json found;
    // On timeout, `found` stays a null Json, so the assertions on its fields fail instead of the
    // test hanging.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t seen = 0;
      for (const auto& s : states_)
        if (s["state"] != "loading" && ++seen == n) {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> states_;
};

// Each test gets a loopback HTTP server, its own data folder and a service with a fixed clock.
// Routes count hits so tests can tell whether a download happened.
class GuideServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep runs of the same test binary from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() / ("veldra-guide-service-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    server_.Get("/guide.xml", [this](const httplib::Request&, httplib::Response& res) {
      // Only the plain routes count in `hits_`. The held route has its own counter, and the
      // stalled one counts nothing, so forced starts can be told apart from joined ones.
      ++hits_;
      res.set_content(kGuide, "application/xml");
    });
    server_.Get("/guide.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(testing::gzip(kGuide), "application/octet-stream");
    });
    server_.Get("/second.xml", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kSecond, "application/xml");
    });
    server_.Get("/empty.xml", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("<tv></tv>", "application/xml");
    });
    server_.Get("/broken.xml", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("<tv><programme start=\"2026", "application/xml");
    });
    server_.Get("/xmltv.php", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      // Records the credentials as the server decoded them, so the test sees that the
      // percent-encoding round-trips.
      lastQuery_ = req.get_param_value("username") + "|" + req.get_param_value("password");
      res.set_content(kGuide, "application/xml");
    });
    // A guide larger than the reads, with a known size: progress between 0 and 1.
    server_.Get("/large.xml", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      std::string body = "<tv><channel id=\"big\"><display-name>Big</display-name></channel>\n";
      for (int i = 0; i < 20000; ++i) {
        // Programmes are one minute apart from an hour before `kNow`. P19998 therefore starts at
        // `kNow` - 3600 + 19998 × 60.
        const std::int64_t start = kNow - 3600 + i * 60;
        const CivilTime t = civilFromSeconds(start);
        char when[32];
        // Builds the XMLTV form YYYYMMDDhhmmss with an explicit +0000 offset.
        std::snprintf(when, sizeof when, "%04lld%02u%02u%02u%02u%02u +0000", static_cast<long long>(t.year), t.month,
                      t.day, t.hour, t.minute, t.second);
        body += "<programme start=\"" + std::string(when) + "\" channel=\"big\"><title>P" + std::to_string(i) +
                "</title><desc>" + std::string(40, 'd') + "</desc></programme>\n";
      }
      body += "</tv>";
      res.set_content(body, "application/xml");
    });
    // Sends the start of a guide, then stalls until the test lets it go.
    server_.Get("/stall.xml", [this](const httplib::Request&, httplib::Response& res) {
      // The first call writes half of `kSecond` and marks `stalled_`. The next call waits for
      // release (at most 20 s) and returns false, so the response ends with the rest unsent.
      res.set_chunked_content_provider("application/xml", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset > 0) {
          std::unique_lock lock(stallMutex_);
          stallRelease_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
          return false;
        }
        const std::string start = kSecond.substr(0, kSecond.size() / 2);
        sink.write(start.data(), start.size());
        stalled_ = true;
        return true;
      });
    });
    // The first half of a guide, then the rest once the test lets it go: a refresh held under way.
    server_.Get("/held.xml", [this](const httplib::Request&, httplib::Response& res) {
      ++heldHits_;
      res.set_chunked_content_provider("application/xml", [this](std::size_t offset, httplib::DataSink& sink) {
        // Half of `kGuide` goes out first, and `held_` lets the test wait until the refresh is
        // truly under way. The rest and `done()` follow only after release.
        const std::size_t half = kGuide.size() / 2;
        if (offset == 0) {
          sink.write(kGuide.data(), half);
          held_ = true;
          return true;
        }
        {
          std::unique_lock lock(stallMutex_);
          stallRelease_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        }
        sink.write(kGuide.data() + half, kGuide.size() - half);
        sink.done();
        return true;
      });
    });
    // Anything else: 404 with an XMLTV-looking body that must not be stored.
    server_.set_error_handler(
        [](const httplib::Request&, httplib::Response& res) { res.set_content(kSecond, "application/xml"); });
    // Binding to any free port on loopback avoids clashes between tests.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    open();
  }
  void TearDown() override {
    // The service is closed first; it waits for its downloads. Release then unblocks any provider
    // still waiting, so `stop()` and the join can finish.
    service_.reset();
    {
      std::lock_guard lock(stallMutex_);
      released_ = true;
    }
    stallRelease_.notify_all();
    server_.stop();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  void open() {
    // The old service is reset before the new one opens the same folder, and the registry is
    // rebuilt so the commands reach the new service.
    service_.reset();
    registry_ = app::CommandRegistry();
    GuideServiceOptions options;
    options.dataDir = dir_;
    options.events = &events_;
    // A fixed clock makes `refreshedAt`, the age checks and now-next the same on every run.
    options.now = [] { return kNow; };
    service_ = std::make_unique<GuideService>(std::move(options));
    // The runner given here calls `work` directly on the caller's thread.
    service_->registerCommands(registry_, [](std::function<void()> work) { work(); });
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  Result<Json> call(const std::string& name, const Json& args) {
    // If the command never calls back, `answer` stays empty and the test gets a "no answer"
    // failure instead of reading an unset value.
    std::optional<Result<Json>> answer;
    registry_.call(app::kMainWindow, name, args, [&](Result<Json> r) { answer = std::move(r); });
    if (!answer) return Result<Json>::failure("no answer");
    return *answer;
  }
  Json titles(const Json& programmes) {
    Json out = Json::array();
    for (const auto& p : programmes) out.push_back(p["title"]);
    return out;
  }

  std::filesystem::path dir_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> hits_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<int> heldHits_{0};
  std::atomic<bool> held_{false};
  std::mutex stallMutex_;
  std::condition_variable stallRelease_;
  bool released_ = false;
  std::string lastQuery_;
  Events events_;
  app::CommandRegistry registry_;
  std::unique_ptr<GuideService> service_;
};

// A set user address is used alone, even when unusable (the `file:` case gives nothing). Otherwise
// the comma-separated tvg addresses are trimmed and the non-http ones dropped. Only when both are
// empty is the account address built. The trailing slash is not doubled, and "us er" becomes
// "us%20er". A missing username gives nothing.
TEST(GuideAddresses, SourcesInOrderOfPrecedence) {
  struct Case {
    GuideSources sources;
    std::vector<std::string> expected;
  } cases[] = {
      {{"http://me/g.xml", "http://tvg/a.xml", "http://x:8080", "u", "p"}, {"http://me/g.xml"}},
      // The user's address wins even when unusable: nothing else is tried behind their back.
      {{"file:///etc/passwd", "http://tvg/a.xml", "", "", ""}, {}},
      {{"", " http://a/1.xml , ftp://b/2.xml,https://c/3.xml.gz,", "http://x", "u", "p"},
       {"http://a/1.xml", "https://c/3.xml.gz"}},
      {{"", "", "http://x:8080/", "us er", "p&w=1/#"},
       {"http://x:8080/xmltv.php?username=us%20er&password=p%26w%3D1%2F%23"}},
      {{"", "not an address", "", "", ""}, {}},
      {{"", "", "http://x", "", "p"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guideAddresses(c.sources), c.expected) << c.sources.userUrl << c.sources.m3uTvgUrls;
}

// Each refusal must name the offending field. The visible bounds: a window must be longer than
// zero and at most 48 hours, at most 200 channels, and a playlist id such as "../etc" is refused.
TEST_F(GuideServiceTest, RefusesBadArguments) {
  const Json channel{{"tvgId", "news.uk"}, {"name", "News"}};
  struct Case {
    const char* command;
    Json args;
    const char* mentions;
  } cases[] = {
      {"guide_start", Json::object(), "playlistId"},
      {"guide_start", Json{{"playlistId", "../etc"}}, "playlist id"},
      {"guide_start", Json{{"playlistId", "p1"}, {"force", "yes"}}, "force"},
      {"guide_start", Json{{"playlistId", "p1"}, {"maxAge", -5}}, "maxAge"},
      {"guide_start", Json{{"playlistId", "p1"}, {"xtream", "http://x"}}, "xtream"},
      {"guide_start", Json{{"playlistId", "p1"}, {"tvgUrl", 3}}, "tvgUrl"},
      {"guide_state", Json{{"playlistId", ""}}, "playlist id"},
      {"guide_window", Json{{"playlistId", "p1"}, {"from", 0}, {"to", 60}}, "channels"},
      {"guide_window", Json{{"playlistId", "p1"}, {"channels", {"news.uk"}}, {"from", 0}, {"to", 60}}, "channels"},
      {"guide_window", Json{{"playlistId", "p1"}, {"channels", {channel}}, {"from", 1.5}, {"to", 60}}, "from"},
      {"guide_window", Json{{"playlistId", "p1"}, {"channels", {channel}}, {"from", 60}, {"to", 60}}, "48 hours"},
      {"guide_window", Json{{"playlistId", "p1"}, {"channels", {channel}}, {"from", 0}, {"to", 3 * 86400}}, "48 hours"},
      {"guide_window",
       Json{{"playlistId", "p1"}, {"channels", Json(std::vector<Json>(201, channel))}, {"from", 0}, {"to", 60}},
       "too many"},
      {"guide_now_next", Json{{"playlistId", "p1"}}, "channel"},
      {"guide_now_next", Json{{"playlistId", "p1"}, {"channel", {{"tvgId", 7}}}}, "tvgId"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
    EXPECT_NE(r.error().find(c.mentions), std::string::npos) << r.error();
  }
  // The store is a file named after the playlist id in the data folder, so its absence shows none
  // of the calls touched disk.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "p1.sqlite")) << "a refused call wrote nothing";
}

// Catch-up addresses through the command: the provider's zone comes from the
// platform's zone database, so wall-clock starts follow its summer-time changes.
TEST_F(GuideServiceTest, CatchupAddressesInTheProvidersZone) {
  // Seconds since the epoch for a UTC civil time.
  const auto at = [](int y, int mo, int d, int h, int mi) {
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60;
  };
  const auto xtream = [](const char* zone) {
    Json x{{"server", "http://tv.example:8080/"}, {"username", "u s"}, {"password", "p/w"}, {"streamId", "42"}};
    if (zone != nullptr) x["timezone"] = zone;
    return x;
  };
  // The account address has the form /timeshift/user/password/minutes/local start/stream id.ts.
  // For example, 00:30 UTC at +1 gives 01:30, and 01:30 UTC at +2 gives 03:30. The two autumn
  // cases both give 02:30, and 03:00 UTC at -5 gives 22:00 on the previous local day.
  struct Case {
    const char* name;
    Json args;
    const char* want;  // nullptr: a failure naming `code`
    const char* code;
  } cases[] = {
      {"no zone: UTC",
       Json{{"start", at(2026, 12, 16, 19, 0)}, {"stop", at(2026, 12, 16, 20, 0)}, {"xtream", xtream(nullptr)}},
       "http://tv.example:8080/timeshift/u%20s/p%2Fw/60/2026-12-16:19-00/42.ts", nullptr},
      {"Berlin before the spring change (+1)",
       Json{{"start", at(2026, 3, 29, 0, 30)}, {"stop", at(2026, 3, 29, 1, 15)}, {"xtream", xtream("Europe/Berlin")}},
       "http://tv.example:8080/timeshift/u%20s/p%2Fw/45/2026-03-29:01-30/42.ts", nullptr},
      {"Berlin after the spring change (+2)",
       Json{{"start", at(2026, 3, 29, 1, 30)}, {"stop", at(2026, 3, 29, 2, 0)}, {"xtream", xtream("Europe/Berlin")}},
       "http://tv.example:8080/timeshift/u%20s/p%2Fw/30/2026-03-29:03-30/42.ts", nullptr},
      {"Berlin autumn: the first 02:30 (+2)",
       Json{{"start", at(2026, 10, 25, 0, 30)}, {"stop", at(2026, 10, 25, 1, 0)}, {"xtream", xtream("Europe/Berlin")}},
       "http://tv.example:8080/timeshift/u%20s/p%2Fw/30/2026-10-25:02-30/42.ts", nullptr},
      {"Berlin autumn: the second 02:30 (+1)",
       Json{{"start", at(2026, 10, 25, 1, 30)}, {"stop", at(2026, 10, 25, 2, 0)}, {"xtream", xtream("Europe/Berlin")}},
       "http://tv.example:8080/timeshift/u%20s/p%2Fw/30/2026-10-25:02-30/42.ts", nullptr},
      {"New York, day before in local time (-5)",
       Json{
           {"start", at(2026, 12, 17, 3, 0)}, {"stop", at(2026, 12, 17, 3, 1)}, {"xtream", xtream("America/New_York")}},
       "http://tv.example:8080/timeshift/u%20s/p%2Fw/1/2026-12-16:22-00/42.ts", nullptr},
      {"unknown zone",
       Json{{"start", at(2026, 12, 16, 19, 0)}, {"stop", at(2026, 12, 16, 20, 0)}, {"xtream", xtream("Mars/Olympus")}},
       nullptr, kCatchupBadZone},
      {"M3U shift form",
       Json{{"start", 1797447600},
            {"stop", 1797451200},
            {"now", 1797454800},
            {"m3u", {{"url", "http://h/live/1.m3u8"}, {"mode", "shift"}}}},
       "http://h/live/1.m3u8?utc=1797447600&lutc=1797454800", nullptr},
      {"M3U default form",
       Json{{"start", 1797447600},
            {"stop", 1797451200},
            {"now", 1797454800},
            {"m3u", {{"url", "http://h/1"}, {"mode", "default"}, {"source", "http://h/a?s={utc}&d={duration:60}"}}}},
       "http://h/a?s=1797447600&d=60", nullptr},
      {"M3U unsupported mode",
       Json{{"start", 1797447600}, {"stop", 1797451200}, {"m3u", {{"url", "http://h/1"}, {"mode", "flussonic"}}}},
       nullptr, kCatchupUnsupported},
      {"stop before start",
       Json{{"start", at(2026, 12, 16, 19, 0)}, {"stop", at(2026, 12, 16, 18, 0)}, {"xtream", xtream(nullptr)}},
       nullptr, kCatchupBadTimes},
      {"both kinds", Json{{"start", 1}, {"stop", 2}, {"xtream", xtream(nullptr)}, {"m3u", {{"url", "http://h"}}}},
       nullptr, "exactly one"},
      {"no stream id",
       Json{{"start", 1}, {"stop", 2}, {"xtream", {{"server", "http://h"}, {"username", "u"}, {"password", "p"}}}},
       nullptr, "streamId"},
      {"times as text", Json{{"start", "1"}, {"stop", 2}, {"xtream", xtream(nullptr)}}, nullptr, "start"},
  };
  // `SCOPED_TRACE` names the case on any failure, since the URLs alone are hard to tell apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call("guide_catchup_url", c.args);
    if (c.want != nullptr) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value()["url"], c.want);
    } else {
      ASSERT_FALSE(r.ok()) << r.value().dump();
      EXPECT_NE(r.error().find(c.code), std::string::npos) << r.error();
    }
  }
}

TEST_F(GuideServiceTest, DownloadsTheFirstWorkingAddressAndAnswersWindows) {
  // Before any start, the state is "none", not an error.
  const auto none = call("guide_state", Json{{"playlistId", "p1"}});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value()["state"], "none");

  // A 404 whose body is a guide is not taken; the gzip one behind it is.
  const auto started =
      call("guide_start", Json{{"playlistId", "p1"}, {"tvgUrl", url("/missing.xml") + "," + url("/guide.gz")}});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value()["state"], "loading");
  const Json ready = events_.settled(1);
  ASSERT_EQ(ready["state"], "ready") << ready.dump();
  EXPECT_EQ(ready["playlistId"], "p1");
  // `refreshedAt` comes from the injected clock, not the wall clock.
  EXPECT_EQ(ready["span"]["refreshedAt"], kNow);

  // By tvg-id, by normalised name, one without a guide channel, and two
  // playlist channels sharing the first one's guide channel.
  const Json channels = {Json{{"tvgId", "NEWS.UK"}, {"name", ""}}, Json{{"tvgId", ""}, {"name", "Tele Cine HD"}},
                         Json{{"tvgId", "none"}, {"name", "Nowhere"}}, Json{{"tvgId", "news.uk"}, {"name", "News"}},
                         Json{{"tvgId", "NEWS.UK"}, {"name", ""}}};
  // The window runs from 19:00 to 20:00 UTC.
  const auto window = call(
      "guide_window", Json{{"playlistId", "p1"}, {"channels", channels}, {"from", kNow - 1800}, {"to", kNow + 1800}});
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_EQ(window.value().size(), 5u);
  for (std::size_t shared : {3u, 4u}) {
    EXPECT_EQ(window.value()[shared]["guideId"], "news.uk");
    EXPECT_EQ(titles(window.value()[shared]["programmes"]), Json({"N19"})) << "each programme once, in each";
  }
  EXPECT_EQ(window.value()[0]["guideId"], "news.uk");
  // N18 ends exactly at `from`, and N20 starts exactly at `to`, so both bounds exclude programmes
  // that only touch them.
  EXPECT_EQ(titles(window.value()[0]["programmes"]), Json({"N19"})) << "18:00-19:00 ends at the window's start";
  EXPECT_EQ(window.value()[1]["guideId"], "film.fr");
  EXPECT_EQ(titles(window.value()[1]["programmes"]), Json({"F19"}));
  EXPECT_TRUE(window.value()[2]["guideId"].is_null());
  EXPECT_TRUE(window.value()[2]["programmes"].empty());

  // At 19:30 the current programme is N19 and the next is N20.
  const auto nowNext = call("guide_now_next", Json{{"playlistId", "p1"}, {"channel", channels[0]}});
  ASSERT_TRUE(nowNext.ok()) << nowNext.error();
  EXPECT_EQ(titles(nowNext.value()["programmes"]), Json({"N19", "N20"}));
  EXPECT_EQ(nowNext.value()["programmes"][0]["start"], kNow - 1800);
  EXPECT_EQ(nowNext.value()["programmes"][0]["description"], "at seven");
}

TEST_F(GuideServiceTest, XtreamAccountGuideAndRefreshInterval) {
  // The account's server is the bare loopback base. The service adds /xmltv.php and the query, as
  // `lastQuery_` shows.
  ASSERT_TRUE(call("guide_start", Json{{"playlistId", "x1"},
                                       {"xtream", {{"server", url("")}, {"username", "a b"}, {"password", "p&q"}}}})
                  .ok());
  ASSERT_EQ(events_.settled(1)["state"], "ready");
  EXPECT_EQ(lastQuery_, "a b|p&q");
  EXPECT_EQ(hits_.load(), 1);

  // Younger than the interval: answered from the store, nothing downloaded.
  const auto again =
      call("guide_start", Json{{"playlistId", "x1"}, {"guideUrl", url("/second.xml")}, {"maxAge", 3600}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()["state"], "ready");
  EXPECT_EQ(hits_.load(), 1);

  // The stored guide is found again by a new service on the same folder.
  open();
  const auto state = call("guide_state", Json{{"playlistId", "x1"}});
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value()["state"], "ready");

  // Older than the interval (0): downloaded again, from the user's address.
  ASSERT_TRUE(call("guide_start", Json{{"playlistId", "x1"}, {"guideUrl", url("/second.xml")}, {"maxAge", 0}}).ok());
  // Events survive `open()`, so this is the second settled state overall.
  ASSERT_EQ(events_.settled(2)["state"], "ready");
  EXPECT_EQ(hits_.load(), 2);
  const auto nowNext = call("guide_now_next", Json{{"playlistId", "x1"}, {"channel", {{"tvgId", "news.uk"}}}});
  ASSERT_TRUE(nowNext.ok());
  // Only the new guide's programme remains, so a refresh replaces the stored guide rather than
  // merging into it.
  EXPECT_EQ(titles(nowNext.value()["programmes"]), Json({"Second"}));
}

TEST_F(GuideServiceTest, FailedRefreshKeepsTheStoredGuide) {
  ASSERT_TRUE(call("guide_start", Json{{"playlistId", "p2"}, {"guideUrl", url("/guide.xml")}}).ok());
  ASSERT_EQ(events_.settled(1)["state"], "ready");
  const Json before = events_.settled(1)["span"];

  struct Case {
    std::string address;
    const char* code;
  } cases[] = {{url("/broken.xml"), kGuideTruncated},
               {url("/empty.xml"), kGuideEmpty},
               {url("/missing.xml"), kGuideDownload},
               {"http://127.0.0.1:1/guide.xml", kGuideDownload},
               {"file:///etc/hosts", kGuideNoSource}};
  // Settled states accumulate across the cases, so each waits for the next index.
  std::size_t settled = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(call("guide_start", Json{{"playlistId", "p2"}, {"guideUrl", c.address}, {"force", true}}).ok());
    const Json failed = events_.settled(++settled);
    EXPECT_EQ(failed["state"], "failed") << c.address;
    EXPECT_EQ(failed["code"], c.code) << c.address;
    // The failed state still reports the old span, and the queries below still answer from the old
    // guide.
    EXPECT_EQ(failed["span"], before) << c.address;
    const auto nowNext = call("guide_now_next", Json{{"playlistId", "p2"}, {"channel", {{"name", "news 24"}}}});
    ASSERT_TRUE(nowNext.ok());
    EXPECT_EQ(titles(nowNext.value()["programmes"]), Json({"N19", "N20"})) << c.address;
  }
}

TEST_F(GuideServiceTest, StreamsALargeGuideWithProgress) {
  ASSERT_TRUE(call("guide_start", Json{{"playlistId", "big"}, {"guideUrl", url("/large.xml")}}).ok());
  ASSERT_EQ(events_.settled(1)["state"], "ready");
  const auto progress = events_.progress();
  ASSERT_FALSE(progress.empty());
  // Unknown at first; then shares of the announced size, rising to all of it.
  EXPECT_EQ(progress.front(), -1);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress.begin() + 1, progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
  // The last programme (no stop) is dropped; the others all stored.
  const auto window = call("guide_window", Json{{"playlistId", "big"},
                                                {"channels", {{{"tvgId", "big"}}}},
                                                {"from", kNow + 19998 * 60 - 3600},
                                                {"to", kNow + 20000 * 60}});
  ASSERT_TRUE(window.ok()) << window.error();
  EXPECT_EQ(titles(window.value()[0]["programmes"]), Json({"P19998"}));
}

TEST_F(GuideServiceTest, StartsWhileARefreshRunsJoinIt) {
  // Several starts at once for a playlist with no guide yet (the page's
  // starter and a screen, say): one download, and every answer is the
  // running refresh's state.
  std::vector<Result<Json>> answers(4, Result<Json>::failure("not answered"));
  {
    std::vector<std::thread> callers;
    for (auto& answer : answers)
      callers.emplace_back([&] {
        answer = call("guide_start", Json{{"playlistId", "p4"}, {"tvgUrl", url("/held.xml")}});
      });
    for (auto& t : callers) t.join();
  }
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value()["state"], "loading") << answer.value().dump();
  }
  while (!held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Later starts, forced or from another address, answer while the download
  // is still held: they neither wait for it nor start another.
  for (const Json& args : {Json{{"playlistId", "p4"}, {"tvgUrl", url("/held.xml")}},
                           Json{{"playlistId", "p4"}, {"guideUrl", url("/guide.xml")}, {"force", true}}}) {
    const auto again = call("guide_start", args);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()["state"], "loading") << args.dump();
  }
  {
    std::lock_guard lock(stallMutex_);
    // `released_` still being false proves the answers above came back while the download was
    // blocked.
    EXPECT_FALSE(released_) << "the starts above were answered only after the download ended";
    released_ = true;
  }
  stallRelease_.notify_all();
  const Json ready = events_.settled(1);
  EXPECT_EQ(ready["state"], "ready") << ready.dump();
  // Reopening waits for the old service's downloads. The counts after it can then be read without
  // racing.
  open();  // waits for every download the old service began
  EXPECT_EQ(heldHits_.load(), 1);
  // The forced start from /guide.xml never reached the server, and only one settled state was told
  // for all six starts.
  EXPECT_EQ(hits_.load(), 0);
  EXPECT_EQ(events_.settledCount(), 1u);
  const auto nowNext = call("guide_now_next", Json{{"playlistId", "p4"}, {"channel", {{"tvgId", "news.uk"}}}});
  ASSERT_TRUE(nowNext.ok()) << nowNext.error();
  EXPECT_EQ(titles(nowNext.value()["programmes"]), Json({"N19", "N20"}));
}

TEST_F(GuideServiceTest, ClosingDuringADownloadKeepsTheStoredGuide) {
  ASSERT_TRUE(call("guide_start", Json{{"playlistId", "p3"}, {"guideUrl", url("/guide.xml")}}).ok());
  ASSERT_EQ(events_.settled(1)["state"], "ready");
  ASSERT_TRUE(call("guide_start", Json{{"playlistId", "p3"}, {"guideUrl", url("/stall.xml")}, {"force", true}}).ok());
  while (!stalled_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A forced start while the stalled download runs answers "loading" and does not begin a second
  // download.
  const auto busy = call("guide_start", Json{{"playlistId", "p3"}, {"guideUrl", url("/guide.xml")}, {"force", true}});
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(busy.value()["state"], "loading") << "one refresh at a time";
  open();  // the old service stops its download and waits for it
  // Closing the service cuts the stalled download. It settles as a download failure, and the
  // stored guide answers as before.
  EXPECT_EQ(events_.settled(2)["code"], kGuideDownload);
  const auto nowNext = call("guide_now_next", Json{{"playlistId", "p3"}, {"channel", {{"tvgId", "news.uk"}}}});
  ASSERT_TRUE(nowNext.ok());
  EXPECT_EQ(titles(nowNext.value()["programmes"]), Json({"N19", "N20"}));
}

}  // namespace
}  // namespace veldra::guide

// The Qt application object exists before any test creates the service.
int main(int argc, char** argv) {
  // Qt Network wants an application object, as in the player.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

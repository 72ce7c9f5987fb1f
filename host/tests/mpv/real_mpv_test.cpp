// The controller with the real mpv (the build's mpv/ folder, a link to the
// system's mpv) on generated media: a local clip, an unplayable file and a
// live-like HLS stream on loopback. mpv runs with vo=null and ao=null except
// in the window test, which brings its own Xvfb and window manager.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "media_fixture.h"
#include "mpv_controller.h"
#include "platform.h"
#include "test_support.h"

namespace veldra::mpv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::RecordingSink;

class RealMpv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new test::TestMedia(VELDRA_TEST_MEDIA_DIR); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldra-real-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "run");
    setenv("MPV_HOME", test::mpvHome(root_ / "mpv-home").c_str(), 1);
  }
  void TearDown() override {
    controller_.reset();
    EXPECT_TRUE(test::childProcesses().empty()) << "an mpv process survived";
    EXPECT_TRUE(fs::is_empty(root_ / "run")) << "an endpoint survived";
    fs::remove_all(root_);
  }

  MpvController& controller() {
    if (!controller_) {
      MpvControllerOptions o;
      o.runtimeDir = root_ / "run";
      controller_ = std::make_unique<MpvController>(sink_, VELDRA_TEST_MPV_DIR, o);
    }
    return *controller_;
  }
  std::uint64_t play(std::vector<MpvItem> items, bool live = false, double start = 0) {
    MpvPlayArgs a;
    a.items = std::move(items);
    a.live = live;
    a.start = start;
    a.userAgent = "VeldraTest/1.0";
    auto r = controller().play(a, {});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : 0;
  }
  std::optional<test::Recorded> fileEvent(std::uint64_t session, const std::string& kind,
                                          std::chrono::milliseconds timeout = 15s, std::size_t from = 0) {
    return sink_.waitWhere(
        "mpv-file", [&](const Json& p) { return p["session"] == session && p["kind"] == kind; }, timeout, from);
  }
  std::optional<test::Recorded> ended(std::uint64_t session, std::chrono::milliseconds timeout = 15s) {
    return sink_.waitWhere(
        "mpv-ended", [&](const Json& p) { return p["session"] == session; }, timeout);
  }

  std::string dump() {
    std::string out;
    for (auto& e : sink_.events()) out += "\n  " + e.name + " " + e.payload.dump();
    return out;
  }

  static test::TestMedia* media_;
  fs::path root_;
  RecordingSink sink_;
  std::unique_ptr<MpvController> controller_;
};
test::TestMedia* RealMpv::media_ = nullptr;

TEST_F(RealMpv, LocalClipPlaysToItsEndAndReportsProgress) {
  ASSERT_TRUE(controller().available());
  auto session = play({{media_->clip(5).string(), "Clip"}});
  ASSERT_TRUE(fileEvent(session, "loaded")) << dump();
  auto withCodec = sink_.waitWhere("mpv-progress", [](const Json& p) { return p["audio"] == "aac"; });
  ASSERT_TRUE(withCodec);
  auto withPos = sink_.waitWhere("mpv-progress", [](const Json& p) { return p["pos"].get<double>() > 0; });
  ASSERT_TRUE(withPos);
  EXPECT_TRUE(fileEvent(session, "eof"));
  auto end = ended(session);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload["exitCode"], 0);
  EXPECT_GT(end->payload["pos"].get<double>(), 3.0);
  EXPECT_NEAR(end->payload["duration"].get<double>(), 5.0, 0.2);
  // mpv reports the position about 30 times a second; throttled, a 5-second
  // clip gives only a handful of reports.
  EXPECT_LT(sink_.named("mpv-progress").size(), 12u);
  EXPECT_EQ(sink_.named("mpv-ended").size(), 1u);
}

TEST_F(RealMpv, UnplayableFileEndsWithExitCodeTwo) {
  auto session = play({{media_->unplayable().string(), "Broken"}});
  auto end = ended(session);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload["exitCode"], 2);
  EXPECT_LT(end->payload["pos"].get<double>(), 1.0);
  // mpv may give up on the file before the reader has connected, and mpv
  // sends its events only to connected clients: the exit code is what tells
  // the page, and the "error" file event comes only when the reader was in
  // time. Nothing may claim the file loaded.
  for (const auto& e : sink_.named("mpv-file")) {
    EXPECT_EQ(e.payload["kind"], "error") << dump();
  }
}

TEST_F(RealMpv, StopDuringPlaybackEndsTheSessionQuickly) {
  auto session = play({{media_->clip(20).string(), "Long"}}, false, 4.4);
  ASSERT_TRUE(fileEvent(session, "loaded")) << dump();
  auto progress = sink_.waitWhere("mpv-progress", [](const Json& p) { return p["pos"].get<double>() >= 4.0; });
  ASSERT_TRUE(progress) << "--start=4 skips the first seconds; events: " << dump();
  EXPECT_TRUE(controller().osd("Hello from the test"));
  auto before = std::chrono::steady_clock::now();
  controller().stop();
  auto end = ended(session, 2s);
  ASSERT_TRUE(end);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end->at - before).count();
  EXPECT_LT(ms, 700) << "mpv-ended " << ms << " ms after mpv_stop";
  EXPECT_TRUE(end->payload["exitCode"].is_null());
  EXPECT_GE(end->payload["pos"].get<double>(), 4.0);
  EXPECT_FALSE(controller().key("SPACE"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink_.named("mpv-ended").size(), 1u);
}

TEST_F(RealMpv, LiveStreamTakesKeysNewStreamsAndMessages) {
  test::LoopbackHls hls(media_->hls());
  auto session = play({{hls.url("one"), "One"}}, true);
  ASSERT_TRUE(fileEvent(session, "loaded", 20s));
  // Keys go through mpv's own bindings (input-live.conf) and come back as
  // zap requests.
  EXPECT_TRUE(controller().key("DOWN"));
  auto zap = sink_.waitWhere(
      "mpv-zap", [](const Json& p) { return p["delta"] == 1; }, 5s);
  ASSERT_TRUE(zap);
  EXPECT_EQ(zap->payload["session"], session);
  EXPECT_TRUE(controller().key("PGUP"));
  EXPECT_TRUE(sink_.waitWhere(
      "mpv-zap", [](const Json& p) { return p["delta"] == -1; }, 5s));

  EXPECT_FALSE(controller().load(media_->clip(5).string(), "local files are refused"));
  auto mark = sink_.size();
  EXPECT_TRUE(controller().load(hls.url("two"), "Two"));
  ASSERT_TRUE(fileEvent(session, "loaded", 20s, mark)) << "the new stream replaced the old one";
  EXPECT_TRUE(controller().osd("Channel two"));
  EXPECT_TRUE(sink_.waitWhere("mpv-progress", [](const Json& p) { return p["audio"] == "aac"; }));
  EXPECT_EQ(sink_.named("mpv-ended").size(), 0u) << "a live session stays open";
}

TEST_F(RealMpv, SecondLaunchEndsTheFirst) {
  auto clip = media_->clip(20).string();
  auto first = play({{clip, "First"}});
  ASSERT_TRUE(fileEvent(first, "loaded"));
  auto second = play({{clip, "Second"}});
  EXPECT_EQ(second, first + 1);
  auto end = ended(first, 2s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->payload["exitCode"].is_null());
  ASSERT_TRUE(fileEvent(second, "loaded"));
  auto endpoint = platform::ipcEndpoint(root_ / "run", platform::processId(), second);
  EXPECT_TRUE(endpoint.ends_with("-mpv-" + std::to_string(platform::processId()) + "-2"));
  struct stat st {};
  ASSERT_EQ(lstat(endpoint.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_FALSE(fs::exists(platform::ipcEndpoint(root_ / "run", platform::processId(), first)));
  EXPECT_TRUE(controller().key("p"));
  EXPECT_FALSE(ended(second, 500ms));
}

TEST_F(RealMpv, QuittingInsideMpvReportsItsExitCode) {
  auto session = play({{media_->clip(20).string(), "Quit"}});
  ASSERT_TRUE(fileEvent(session, "loaded")) << dump();
  EXPECT_TRUE(controller().key("q"));  // mpv's own binding: quit
  auto end = ended(session, 5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload["exitCode"], 0);
}

// Closing mpv's window (through the window manager, as a user would) ends
// the session with mpv's exit code.
TEST_F(RealMpv, ClosingTheWindowEndsTheSession) {
  ASSERT_EQ(std::system("command -v wmctrl >/dev/null 2>&1"), 0) << "wmctrl (Debian package wmctrl) is needed";
  int display = 70 + getpid() % 200;
  while (fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) ++display;
  const std::string name = ":" + std::to_string(display);
  std::optional<platform::ChildProcess> xvfb, wm;
  {
    auto x = platform::ChildProcess::spawn("/usr/bin/Xvfb", {name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(x.ok()) << x.error();
    xvfb.emplace(std::move(x.value()));
  }
  // The socket file appears before the server accepts on it, and a window
  // manager started in between cannot open the display and exits: wait until
  // a connection is accepted.
  const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(display);
  auto accepting = [&socketPath] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  };
  for (int i = 0; i < 500 && !accepting(); ++i) {
    ASSERT_FALSE(xvfb->poll()) << "Xvfb " << name << " exited";
    std::this_thread::sleep_for(20ms);
  }
  setenv("DISPLAY", name.c_str(), 1);
  // wmctrl -m answers once a window manager has announced itself on the
  // display: mpv's window is then managed from its first frame. Now and then
  // openbox exits at once on a display that accepts connections (seen under
  // load, not understood): it is started again, up to three times.
  bool managed = false;
  for (int attempt = 0; attempt < 3 && !managed; ++attempt) {
    auto w = platform::ChildProcess::spawn("/usr/bin/openbox", {});
    ASSERT_TRUE(w.ok()) << w.error();
    wm.emplace(std::move(w.value()));
    for (int i = 0; i < 250 && !managed && !wm->poll(); ++i) {
      ASSERT_FALSE(xvfb->poll()) << "Xvfb " << name << " exited";
      managed = std::system("wmctrl -m >/dev/null 2>&1") == 0;
      if (!managed) std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(managed) << "openbox did not start on " << name;
  setenv("MPV_HOME", test::mpvHome(root_ / "mpv-home-x11", "x11").c_str(), 1);

  auto session = play({{media_->clip(20).string(), "Window"}});
  ASSERT_TRUE(fileEvent(session, "loaded")) << dump();
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    closed = std::system("wmctrl -c 'VELDRA PLAYER' >/dev/null 2>&1") == 0;
    if (!closed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed) << "mpv's window was not found";
  auto end = ended(session, 5s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->payload["exitCode"].is_null());
  EXPECT_EQ(end->payload["exitCode"], 0);
  controller_.reset();
  wm->terminate();
  xvfb->terminate();
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace veldra::mpv

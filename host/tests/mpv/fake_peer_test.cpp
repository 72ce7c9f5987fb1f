// The controller against a scripted peer on the IPC endpoint, for what real mpv
// will not do on demand (broken lines, invalid UTF-8, odd client messages, an
// endpoint that opens late). The "mpv" started here is a shell script.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mpv_controller.h"
#include "platform.h"
#include "test_support.h"

namespace veldra::mpv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Passed both as the controller's processId and to platform::ipcEndpoint in endpoint(), so the
// path a test listens on is the one the controller is given.
constexpr std::int64_t kPid = 4242;

// Listens on an endpoint, accepts one client, records what it writes.
class FakePeer {
 public:
  // Binds and listens at construction with a backlog of one, before any client exists. The zeroed
  // addr plus the size minus one keeps sun_path terminated. Failures are EXPECTs, so the test goes
  // on with a socket that cannot accept instead of stopping in the constructor.
  explicit FakePeer(const std::string& path) {
    listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(listen_, 1), 0);
    path_ = path;
  }
  // Shutting down the client socket makes the reader's blocked recv return, so the join cannot
  // hang. Unlinking the path leaves the run folder empty, as TearDown checks, because a FakePeer
  // is a local of the test body and is gone before TearDown.
  ~FakePeer() {
    if (reader_.joinable()) {
      ::shutdown(client_, SHUT_RDWR);
      reader_.join();
    }
    if (client_ >= 0) close(client_);
    close(listen_);
    unlink(path_.c_str());
  }

  // Blocks until the controller connects, then starts a reader that appends every byte under the
  // mutex until recv returns zero or an error. It then sets ended_, which waitEnded polls to see
  // that the controller hung up.
  void accept() {
    client_ = ::accept(listen_, nullptr, nullptr);
    // An ASSERT in a void function returns only from accept, not from the test, and the reader
    // thread is then never started.
    ASSERT_GE(client_, 0);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = recv(client_, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
      }
      ended_ = true;
    });
  }
  // MSG_NOSIGNAL keeps a write to a connection the controller already closed from raising SIGPIPE
  // in the test process. A short write fails the assertion.
  void send(std::string_view data) {
    ASSERT_EQ(::send(client_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  // Waits until the client has written `text` (as a whole) somewhere.
  bool waitReceived(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    // Polls every 10 ms. The text is searched in everything received so far, so it matches even
    // when it arrived over several reads.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (received_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // ended_ is atomic because the reader thread sets it without taking the mutex.
  bool waitEnded(std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return ended_;
  }

 private:
  std::string path_;
  int listen_ = -1;
  int client_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string received_;
  std::atomic<bool> ended_{false};
};

// Each test gets its own temporary root, named after the pid and the test, with an "mpv" folder
// whose shell script stands as the player and a "run" folder for endpoints. The controller is
// created lazily, so a test can change acceptPeer_ or the script first.
class FakePeerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldra-fake-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run with the same pid and test name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "mpv");
    fs::create_directories(root_ / "run");
    // The default player only sleeps: it stays alive until the controller stops it and never opens
    // the endpoint itself, so a FakePeer can take that path.
    writeMpv("exec sleep 60\n");
  }
  void TearDown() override {
    // The controller must be destroyed first; the two checks after it expect that doing so ended
    // the child and removed its endpoint.
    controller_.reset();
    EXPECT_TRUE(test::childProcesses().empty()) << "a child process survived";
    EXPECT_TRUE(fs::is_empty(root_ / "run")) << "an endpoint survived";
    fs::remove_all(root_);
  }
  // The default permissions include owner execute. Passing perms without it makes the launch fail,
  // as in StartFailureUsesUpTheSessionNumber.
  void writeMpv(const std::string& body, fs::perms perms = fs::perms::owner_all) {
    std::ofstream(root_ / "mpv" / "mpv") << "#!/bin/sh\n" << body;
    fs::permissions(root_ / "mpv" / "mpv", perms);
  }
  // acceptPeer_ is copied into the options on the first call only, so later changes to it have no
  // effect.
  MpvController& controller() {
    if (!controller_) {
      MpvControllerOptions o;
      o.processId = kPid;
      o.runtimeDir = root_ / "run";
      o.toggleFullscreen = [this] { ++toggles_; };
      o.acceptPeer = acceptPeer_;
      controller_ = std::make_unique<MpvController>(sink_, root_ / "mpv", o);
    }
    return *controller_;
  }
  // Plays one item whose address points at port 9 on loopback; the script player does not fetch
  // it. Records a failure and returns 0 when play is refused.
  std::uint64_t play(bool live = true) {
    MpvPlayArgs a;
    a.items = {{"http://127.0.0.1:9/live/1.ts", "One"}};
    a.live = live;
    auto r = controller().play(a, {});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : 0;
  }
  // The endpoint path for a session; a FakePeer listening here is what the controller connects to.
  std::string endpoint(std::uint64_t session) { return platform::ipcEndpoint(root_ / "run", kPid, session); }
  std::size_t count(const std::string& name) { return sink_.named(name).size(); }

  fs::path root_;
  // The fake peer is served by this test process, not by the started "mpv":
  // accept exactly that process unless a test restores the default check.
  std::function<bool(std::int64_t, std::optional<std::int64_t>)> acceptPeer_ =
      [](std::int64_t, std::optional<std::int64_t> peer) { return peer && *peer == getpid(); };
  test::RecordingSink sink_;
  // Counts calls to the toggleFullscreen callback given to the controller.
  std::atomic<int> toggles_{0};
  std::unique_ptr<MpvController> controller_;
};

// The exact lines the controller writes after connecting: observations with ids 1 to 4, then an
// expand-text request with request_id 100. Its answer tells the translator whether a file had
// loaded before the connection.
const std::string kObserveLines =
    "{\"command\":[\"observe_property\",1,\"time-pos\"]}\n"
    "{\"command\":[\"observe_property\",2,\"duration\"]}\n"
    "{\"command\":[\"observe_property\",3,\"playlist-pos\"]}\n"
    "{\"command\":[\"observe_property\",4,\"audio-codec-name\"]}\n"
    "{\"command\":[\"expand-text\",\"${?time-pos:yes}\"],\"request_id\":100,\"async\":true}\n";

// With the controller's own check back in place, the test process serving the endpoint is not the
// started script. The controller must hang up without writing, refuse commands and report no file.
TEST_F(FakePeerSession, RefusesAnEndpointServedByAnotherProcessThanTheStartedOne) {
  // Must happen before the first controller() call, which play() makes next.
  acceptPeer_ = nullptr;  // the controller's own check: the peer must be the started process
  auto session = play();
  ASSERT_EQ(session, 1u);
  FakePeer squatter(endpoint(session));
  squatter.accept();
  EXPECT_TRUE(squatter.waitEnded()) << "the controller must hang up on a peer it did not start";
  EXPECT_EQ(squatter.received(), "");
  EXPECT_FALSE(controller().key("SPACE"));
  EXPECT_FALSE(controller().osd("hello"));
  controller().stop();
  ASSERT_TRUE(sink_.waitFor("mpv-ended"));
  EXPECT_EQ(count("mpv-file"), 0u);
}

TEST_F(FakePeerSession, ConversationCommandsAndStop) {
  auto session = play();
  ASSERT_EQ(session, 1u);
  // No peer listens yet, so a command has nowhere to go and is refused.
  EXPECT_FALSE(controller().key("SPACE")) << "no connection yet";
  FakePeer peer(endpoint(session));
  peer.accept();
  ASSERT_TRUE(peer.waitReceived(kObserveLines));
  // Exact equality proves nothing else was written before the observations.
  EXPECT_EQ(peer.received(), kObserveLines);

  // Broken lines are skipped; a line split across writes is joined.
  peer.send("{\"event\":\n not json\n{\"request_id\":0,\"error\":\"success\"}\n");
  peer.send("{\"event\":\"file-lo");
  std::this_thread::sleep_for(50ms);
  peer.send("aded\"}\r\n{\"event\":\"property-change\",\"id\":3,\"name\":\"playlist-pos\",\"data\":-1}\n");
  auto progress = sink_.waitFor("mpv-progress");
  ASSERT_TRUE(progress);
  // The playlist-pos of -1 for id 3 shows up at once as index -1 in a progress report.
  EXPECT_EQ(progress->payload["index"], -1);
  ASSERT_TRUE(sink_.waitFor("mpv-file"));
  EXPECT_EQ(sink_.named("mpv-file")[0].payload.dump(), R"({"session":1,"kind":"loaded"})");

  // The zap with "2" is refused, vld-fullscreen toggles once, and time-pos 42.5 is kept for the
  // final report.
  peer.send(
      "{\"event\":\"client-message\",\"args\":[\"vld-zap\",\"2\"]}\n"
      "{\"event\":\"client-message\",\"args\":[\"vld-fullscreen\"]}\n"
      "{\"event\":\"client-message\",\"args\":[\"vld-zap\",\"-1\"]}\n"
      "{\"event\":\"property-change\",\"id\":1,\"name\":\"time-pos\",\"data\":42.5}\n");
  auto zap = sink_.waitFor("mpv-zap");
  ASSERT_TRUE(zap);
  EXPECT_EQ(zap->payload.dump(), R"({"session":1,"delta":-1})");
  // The only zap event carries -1, which shows the "2" was dropped rather than delayed.
  EXPECT_EQ(count("mpv-zap"), 1u);
  EXPECT_EQ(toggles_, 1);

  // Commands reach the peer as single lines; refused input writes nothing.
  EXPECT_TRUE(controller().key("PGDWN"));
  for (const char* k : {"PAGEDOWN", "space", "ab", "\xc3\xa9"}) EXPECT_FALSE(controller().key(k));
  // A local path to a file that does not exist is refused, and so is an address with a space. The
  // title "Next\n" is sent without its newline.
  EXPECT_FALSE(controller().load("/home/user/Videos/a.mkv", "local"));
  EXPECT_FALSE(controller().load("https://h/a b", "space"));
  EXPECT_TRUE(controller().load("https://h/next.m3u8", "Next\n"));
  EXPECT_TRUE(controller().osd("Reconnecting"));
  const std::string expected =
      "{\"command\":[\"keypress\",\"PGDWN\"]}\n"
      "{\"command\":{\"name\":\"loadfile\",\"url\":\"https://h/next.m3u8\",\"flags\":\"replace\","
      "\"options\":{\"force-media-title\":\"Next\"}}}\n"
      "{\"command\":[\"show-text\",\"Reconnecting\",4000]}\n";
  ASSERT_TRUE(peer.waitReceived(expected));
  // Equality with the whole stream shows that the refused calls wrote nothing.
  EXPECT_EQ(peer.received(), kObserveLines + expected);

  // The stop ends the session: one mpv-ended with no exit code and the last
  // position; the connection is gone.
  auto before = std::chrono::steady_clock::now();
  controller().stop();
  auto ended = sink_.waitFor("mpv-ended", 2s);
  ASSERT_TRUE(ended);
  EXPECT_LT(ended->at - before, 1500ms);
  // exitCode is null because the controller ended the process. pos is the last time-pos, 42.5, and
  // duration stays 0.0 because none was reported.
  EXPECT_EQ(ended->payload.dump(),
            R"({"session":1,"index":-1,"pos":42.5,"duration":0.0,"audio":null,"exitCode":null})");
  EXPECT_TRUE(peer.waitEnded());
  EXPECT_FALSE(controller().key("SPACE"));
  EXPECT_FALSE(controller().osd("x"));
  // Waits 700 ms more to be sure no second mpv-ended follows.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(count("mpv-ended"), 1u);
}

// Invalid UTF-8 stops reading from the peer: neither the valid file-loaded after it in the same
// write nor one sent later yields mpv-file. The session is not reported as ended.
TEST_F(FakePeerSession, InvalidUtf8EndsTheConversationWithoutAnEvent) {
  auto session = play();
  FakePeer peer(endpoint(session));
  peer.accept();
  ASSERT_TRUE(peer.waitReceived(kObserveLines));
  peer.send("{\"event\":\"file-loaded\",\"bad\":\"\xff\"}\n{\"event\":\"file-loaded\"}\n");
  EXPECT_FALSE(sink_.waitFor("mpv-file", 700ms));
  peer.send("{\"event\":\"file-loaded\"}\n");
  EXPECT_FALSE(sink_.waitFor("mpv-file", 300ms));
  EXPECT_EQ(count("mpv-ended"), 0u);
}

TEST_F(FakePeerSession, EndpointThatOpensLateIsStillReached) {
  auto session = play();
  // The endpoint appears 1.2 s after the launch, so the controller must keep trying to connect.
  std::this_thread::sleep_for(1200ms);
  FakePeer peer(endpoint(session));
  peer.accept();
  ASSERT_TRUE(peer.waitReceived(kObserveLines));
  peer.send("{\"event\":\"file-loaded\"}\n");
  EXPECT_TRUE(sink_.waitFor("mpv-file", 2s));
}

// The script exits with code 3 after 0.2 s without ever opening the endpoint. mpv-ended must carry
// exitCode 3, index 0 and pos 0.0, and arrive within 1.5 s.
TEST_F(FakePeerSession, ProcessThatEndsByItselfReportsItsExitCode) {
  writeMpv("sleep 0.2\nexit 3\n");
  auto start = std::chrono::steady_clock::now();
  auto session = play(false);
  auto ended = sink_.waitFor("mpv-ended", 3s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->payload.dump(), "{\"session\":" + std::to_string(session) +
                                       R"(,"index":0,"pos":0.0,"duration":0.0,"audio":null,"exitCode":3})");
  EXPECT_LT(ended->at - start, 1500ms);
  EXPECT_FALSE(controller().key("SPACE"));
}

// A script without execute permission fails to start with the errno text, yet session 1 is used
// up, so the next successful play gets 2.
TEST_F(FakePeerSession, StartFailureUsesUpTheSessionNumber) {
  writeMpv("exit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  MpvPlayArgs a;
  a.items = {{"https://h/a.mkv", "A"}};
  auto r = controller().play(a, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "mpv did not start: Permission denied");
  // The shell reads the script by name: it must be running before the
  // script is removed below.
  writeMpv("echo > \"$0.started\"\nexec sleep 60\n");
  EXPECT_EQ(controller().play(a, {}).value(), 2u);
  // Waits up to 5 s (500 × 10 ms) for the marker the script writes.
  for (int i = 0; i < 500 && !fs::exists(root_ / "mpv" / "mpv.started"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(root_ / "mpv" / "mpv.started"));
  fs::remove(root_ / "mpv" / "mpv");
  // Once the script is gone, play is refused as not installed. A folder with the player's name
  // does not count as installed either.
  EXPECT_EQ(controller().play(a, {}).error(), "mpv not installed");
  EXPECT_FALSE(controller().available());
  fs::create_directory(root_ / "mpv" / "mpv");
  EXPECT_FALSE(controller().available()) << "a folder is not an installation";
  // Refusals before the launch leave the running session alone.
  EXPECT_FALSE(sink_.waitFor("mpv-ended", 500ms));
}

// No peer ever listens, so the controller is still trying to connect. Destroying it must return
// within 2 s and report exactly one mpv-ended.
TEST_F(FakePeerSession, ShutdownWhileStillConnectingIsPrompt) {
  play();
  auto start = std::chrono::steady_clock::now();
  controller_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(count("mpv-ended"), 1u);
}

}  // namespace
}  // namespace veldra::mpv

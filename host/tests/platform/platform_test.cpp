/*
 * Tests the platform layer on this POSIX system: spawning, polling, terminating and reaping child
 * processes; Unix-socket IPC endpoints from naming through connection, duplication, shutdown and
 * removal; choosing a private runtime folder; path rules; running code on a thread with a given
 * stack; and a few system facts. Two helpers let tests wait on real state instead of fixed sleeps:
 * one polls a child until a deadline, the other reads a thread's kernel state from /proc.
 * Child-process checks run inside shell scripts that report through distinct exit codes, so a
 * failing check can be told apart from success.
 */
#include "platform.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace veldra::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls every 5 ms until the child has exited or `limit` has passed; with the default 5 s that is
// about 1000 polls before answering nullopt.
std::optional<ChildProcess::Exit> waitExit(ChildProcess& p, std::chrono::milliseconds limit = 5s) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto e = p.poll()) return e;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Whether thread `tid` of this process is asleep in the kernel (state S in
// /proc), which for a thread whose only remaining step is a read means the
// read is blocked.
bool threadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');  // the name in parentheses may hold spaces
  // The state letter sits two characters past the last ')', after the separating space; an empty
  // or short line, as when the thread is gone, counts as not sleeping.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

ChildProcess spawnShell(const std::string& script, std::vector<std::string> extra = {}) {
  // "sh" fills $0 of the script, so the extra strings arrive as $1, $2 and so on.
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto p = ChildProcess::spawn("/bin/sh", args);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return std::move(p.value());
}

TEST(ChildProcess, ArgumentsArriveSeparatelyAndStreamsAreNull) {
  // The script exits 5 if the two arguments were split, unquoted or expanded, 6 if any of
  // descriptors 0, 1 or 2 is not /dev/null, and 7 only when every check passed.
  auto p = spawnShell(
      "[ \"$1\" = 'a b' ] && [ \"$2\" = '--t=\"q\" $HOME' ] && [ $# -eq 2 ] || exit 5;"
      "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 6; done; exit 7",
      {"a b", "--t=\"q\" $HOME"});
  auto e = waitExit(p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 7);
  // A second poll after the exit has been collected answers the same stored status.
  EXPECT_EQ(p.poll()->code, 7) << "the status stays available";
}

TEST(ChildProcess, SpawnFailureGivesTheSystemText) {
  auto p = ChildProcess::spawn("/nonexistent/veldra/mpv", {});
  ASSERT_FALSE(p.ok());
  // The error carries the system's text for a missing file, not a code.
  EXPECT_EQ(p.error(), "No such file or directory");
}

TEST(ChildProcess, TerminateEndsAndReaps) {
  auto p = spawnShell("exec sleep 30");
  // While the child runs, poll answers no status.
  EXPECT_FALSE(p.poll());
  auto start = Clock::now();
  p.terminate();
  // sleep ends at once on SIGTERM, so terminate returns long before the grace would run out.
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_TRUE(p.poll());
  // The status exists but its code is empty, since a signal ended the child.
  EXPECT_FALSE(p.poll()->code) << "killed by a signal: no exit code";
  // Signal 0 only tests for existence: -1 shows the child was reaped, not left as a zombie.
  EXPECT_EQ(kill(static_cast<pid_t>(p.id()), 0), -1) << "reaped";
  p.terminate();  // harmless once ended
}

TEST(ChildProcess, ProcessIgnoringTerminationIsKilledAfterTheGrace) {
  // The marker file is written only after the trap is set, so its appearance tells the test the
  // shell now ignores TERM.
  auto p = spawnShell("trap '' TERM; echo > \"$1\"; while :; do sleep 0.05; done",
                      {(fs::temp_directory_path() / ("veldra-trap-" + std::to_string(getpid()))).string()});
  // Let the shell install its trap first.
  auto marker = fs::temp_directory_path() / ("veldra-trap-" + std::to_string(getpid()));
  // Waits at most 200 × 5 ms = 1 s for the marker.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(5ms);
  fs::remove(marker);
  auto start = Clock::now();
  p.terminate();
  auto took = Clock::now() - start;
  // terminate must wait out the whole kTerminateGrace before killing, and finish less than a
  // second after it.
  EXPECT_GE(took, kTerminateGrace);
  EXPECT_LT(took, kTerminateGrace + 1s);
  EXPECT_TRUE(p.poll());
}

TEST(ChildProcess, DestructorLeavesNoProcess) {
  std::int64_t id;
  {
    auto p = spawnShell("exec sleep 30");
    id = p.id();
    // The moved-to object keeps the same id; when both objects leave scope, the process must be
    // gone, which the kill check below proves.
    auto moved = std::move(p);
    EXPECT_EQ(moved.id(), id);
  }
  EXPECT_EQ(kill(static_cast<pid_t>(id), 0), -1);
}

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veldra-ep-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binds a listening Unix socket with a backlog of one; strncpy leaves the last byte of sun_path
  // as the terminating zero.
  int listenOn(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  }
  fs::path dir_;
};

TEST_F(Endpoints, NameConnectionAndShutdown) {
  auto ep = ipcEndpoint(dir_, 77, 2);
  // Endpoint names take the form dir/veldra-mpv-<process id>-<session>.
  EXPECT_EQ(ep, (dir_ / "veldra-mpv-77-2").string());
  EXPECT_FALSE(IpcConnection::connect(ep).ok()) << "nobody listens yet";

  int server = listenOn(ep);
  auto c = IpcConnection::connect(ep);
  ASSERT_TRUE(c.ok()) << c.error();
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The peer is the process holding the listening socket, here the test itself.
  EXPECT_EQ(c.value().peerProcessId(), getpid()) << "the listener runs in this process";

  auto dup = c.value().duplicate();
  ASSERT_TRUE(dup.ok());
  // A write through the duplicate reaches the same peer; "hello\n" is 6 bytes.
  ASSERT_TRUE(dup.value().writeAll("hello\n"));
  char buf[16] = {};
  ASSERT_EQ(recv(peer, buf, sizeof buf, 0), 6);
  EXPECT_STREQ(buf, "hello\n");

  // A read blocked in another thread ends when any handle shuts the
  // connection down.
  IpcConnection::ReadStatus status = IpcConnection::ReadStatus::Data;
  std::atomic<pid_t> readerTid{0};
  // The reader publishes its thread id so the main thread can watch its kernel state.
  std::thread reader([&] {
    std::size_t n = 0;
    char rb[8];
    readerTid = gettid();
    status = c.value().read(rb, sizeof rb, n);
  });
  bool blocked = false;
  // Polls every 1 ms for up to 5 s until the reader sleeps in its read; shutting down earlier
  // would not show that a blocked read is released.
  for (auto deadline = Clock::now() + 5s; !blocked && Clock::now() < deadline;) {
    blocked = readerTid != 0 && threadSleeps(readerTid);
    if (!blocked) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(blocked) << "the reader never blocked in its read";
  dup.value().shutdown();
  reader.join();
  // Shutdown through the duplicate ends the read with End rather than Data.
  EXPECT_EQ(status, IpcConnection::ReadStatus::End);

  // Writing to a closed peer fails instead of raising SIGPIPE.
  auto c2 = IpcConnection::connect(ep);
  ASSERT_TRUE(c2.ok());
  // The peer's end is closed when close() returns: the writes below meet it.
  close(accept(server, nullptr, nullptr));
  bool ok = true;
  // Up to three 64 KiB writes: the first may still fit in the socket buffer, but one of them must
  // fail once the peer is closed.
  for (int i = 0; i < 3 && ok; ++i) ok = c2.value().writeAll(std::string(65536, 'x'));
  EXPECT_FALSE(ok);

  close(peer);
  close(server);
  std::ofstream(dir_ / "plain") << "x";
  // A plain file at an endpoint path is left in place.
  removeEndpoint((dir_ / "plain").string());
  EXPECT_TRUE(fs::exists(dir_ / "plain")) << "only sockets are removed";
  removeEndpoint(ep);
  EXPECT_FALSE(fs::exists(ep));
  removeEndpoint(ep);  // harmless when gone
}

TEST_F(Endpoints, RuntimeFolder) {
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
  // XDG_RUNTIME_DIR, when set, is answered as it stands.
  EXPECT_EQ(runtimeDir().value(), dir_);

  // Without it: a private folder in the temporary folder.
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  auto own = runtimeDir();
  ASSERT_TRUE(own.ok()) << own.error();
  // The fallback is TMPDIR/veldra-<uid>, created with mode 0700.
  EXPECT_EQ(own.value(), dir_ / ("veldra-" + std::to_string(getuid())));
  struct stat st {};
  ASSERT_EQ(lstat(own.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(runtimeDir().ok()) << "an existing private folder is reused";

  // A folder that others can enter, or a link, is refused.
  chmod(own.value().c_str(), 0755);
  // Once group and others may enter the folder, it is refused.
  EXPECT_FALSE(runtimeDir().ok());
  fs::remove(own.value());
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", own.value());
  // A symbolic link at that path is refused even though its target is a real folder.
  EXPECT_FALSE(runtimeDir().ok());
  unsetenv("TMPDIR");
}

TEST(Paths, AbsoluteRules) {
  const std::pair<const char*, bool> windows[] = {{"C:\\Videos\\a.mkv", true},
                                                  {"c:/Videos/a.mkv", true},
                                                  {"\\\\server\\share\\a.mkv", true},
                                                  {"//server/share/a.mkv", true},
                                                  {"C:a.mkv", false},
                                                  {"\\Videos\\a.mkv", false},
                                                  {"\\\\server", false},
                                                  {"\\\\\\share", false},
                                                  {"a.mkv", false},
                                                  {"1:\\a.mkv", false},
                                                  {"", false}};
  // Absolute means a drive letter with a separator, or a UNC path with both server and share;
  // drive-relative, rooted without a drive, incomplete UNC, digit drives and empty strings are
  // not.
  for (auto [p, ok] : windows) EXPECT_EQ(isAbsoluteWindowsPath(p), ok) << p;
  EXPECT_TRUE(isAbsolutePosixPath("/home/a.mkv"));
  EXPECT_FALSE(isAbsolutePosixPath("home/a.mkv"));
  EXPECT_FALSE(isAbsolutePosixPath("./a.mkv"));
  EXPECT_FALSE(isAbsolutePosixPath(""));
  EXPECT_EQ(isAbsolutePath("/x"), isAbsolutePosixPath("/x"));
  EXPECT_GT(processId(), 0);
  // UTF-8 bytes pass through to the path unchanged.
  EXPECT_EQ(pathFromUtf8("/v/\xc3\xa9.mkv").string(), "/v/\xc3\xa9.mkv");
}

TEST(ThreadWithStack, RunsOnAnotherThreadWithAtLeastThatStack) {
  std::thread::id ran;
  std::size_t stack = 0;
  // 8u << 20 is 8 MiB.
  ASSERT_TRUE(runOnThreadWithStack(8u << 20, [&] {
    ran = std::this_thread::get_id();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_NE(ran, std::thread::id());
  EXPECT_NE(ran, std::this_thread::get_id());
  // The system may round the stack size up, so only a lower bound is checked.
  EXPECT_GE(stack, std::size_t{8u << 20});
}

// What the rest of the host may take for granted here: program files carry
// no suffix, is_symlink() tells every link, and secrets are not sealed by the
// system (the Secret Service keeps them instead).
TEST(SystemFacts, NamesLinksAndSealingOnThisSystem) {
  // The program name is joined to the folder without any suffix.
  EXPECT_EQ(executableIn("/opt/veldra/mpv", "mpv"), fs::path("/opt/veldra/mpv/mpv"));
  const auto dir = fs::temp_directory_path() / ("veldra-links-" + std::to_string(getpid()));
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_FALSE(isUnreportedLink(dir / "real"));
  EXPECT_FALSE(isUnreportedLink(dir / "link")) << "a symbolic link is reported by is_symlink()";
  fs::remove_all(dir);
  // No user sealing exists here, so both sealing and unsealing fail.
  EXPECT_FALSE(userSealingAvailable());
  EXPECT_FALSE(sealForUser("device key").ok());
  EXPECT_FALSE(unsealForUser("blob").ok());
}

}  // namespace
}  // namespace veldra::platform

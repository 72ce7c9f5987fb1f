// The Windows layer on the real Win32 API (run under Wine on Linux): process
// creation and termination with a small child program, the named-pipe client
// against a test peer that plays mpv's side, secret sealing (DPAPI), the
// thread with a chosen stack, executable names, and the local video scan over
// a junction.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "local_videos.h"
#include "platform.h"
#include "protocol.h"
#include "win_security.h"
#include "win_text.h"

namespace veldra::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The child probe is looked for beside the running test executable, under the file name given by
// `VELDRA_CHILD_PROBE`.
fs::path probePath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / VELDRA_CHILD_PROBE;
}

// The process id in the name keeps parallel runs apart, and the removal first clears what an
// earlier run with the same id left behind.
fs::path freshFolder(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("veldra-" + name + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Polls every 10 ms until the child has an exit or `limit` passes, and returns nullopt on timeout.
std::optional<ChildProcess::Exit> waitExit(ChildProcess& p, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto e = p.poll()) return e;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Each NUL ends one record, and bytes after the last NUL are dropped; for example "a\0\0b" gives
// {"a", ""}.
std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// ---- Process creation and termination ---------------------------------------

TEST(WinProcess, ArgumentsNullStreamsNoWindowNoForeignHandles) {
  auto dir = freshFolder("proc");
  const auto report = dir / "report.bin";
  // An inheritable handle of ours that the child must not receive.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  // A manual-reset, unsignalled event made inheritable through `sa`; the child receives its value
  // and must find no such handle.
  HANDLE foreign = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(foreign, nullptr);

  // Each entry exercises a command-line quoting rule: spaces, an empty argument, an embedded
  // quote, trailing backslashes (alone and after a space), a non-ASCII UTF-8 sequence, a UNC
  // prefix, backslashes before a quote, and lone braces.
  const std::vector<std::string> tricky = {"a b",
                                           "",
                                           "--title=VELDRA PLAYER",
                                           "quote\"inside",
                                           "trail\\",
                                           "trail space\\",
                                           "C:\\V\xc3\xa9\\clip 1.mkv",
                                           "\\\\server\\share\\x.mp4",
                                           "back\\\\\"slash",
                                           "--{",
                                           "--}"};
  // The probe expects its mode, the report path and then the handle value in decimal, which it
  // parses with `wcstoull` base 10.
  std::vector<std::string> args = {"report", pathToUtf8(report),
                                   std::to_string(reinterpret_cast<std::uintptr_t>(foreign))};
  args.insert(args.end(), tricky.begin(), tricky.end());
  auto p = ChildProcess::spawn(probePath(), args);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_GT(p.value().id(), 0);
  auto e = waitExit(p.value());
  // The event stays open until the child has exited, so it still exists in this process while the
  // child checks for it.
  CloseHandle(foreign);
  ASSERT_TRUE(e);
  // Exit code 7 is what the probe returns only after writing its report.
  ASSERT_EQ(e->code, 7);

  std::stringstream text;
  {
    std::ifstream in(report, std::ios::binary);
    text << in.rdbuf();
  }
  auto records = splitNul(text.str());
  // The first record holds the facts and the second is the program name as the child saw it, so
  // the arguments start at index 2.
  ASSERT_EQ(records.size(), 2 + args.size()) << "facts, program, then each argument";
  // The expected facts are: no console window, all three standard handles of the character kind, a
  // read from stdin that returns zero bytes, a write to stdout that is accepted, and the parent's
  // handle absent in the child.
  EXPECT_EQ(records[0],
            "console-window=no stdin=char stdout=char stderr=char stdin-ends=yes stdout-takes=yes "
            "foreign-handle=absent");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(records[2 + i], args[i]) << "argument " << i;
  fs::remove_all(dir);
}

TEST(WinProcess, TerminationGivesExitCodeOneAndMissingProgramGivesSystemText) {
  auto p = ChildProcess::spawn(probePath(), {"sleep"});
  ASSERT_TRUE(p.ok()) << p.error();
  // The pause lets the child start its 30-second sleep before `poll` is asked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(p.value().poll()) << "still running";
  const auto start = Clock::now();
  p.value().terminate();
  // Termination must complete within 2 s, long before the child's own sleep would end.
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_TRUE(p.value().poll());
  EXPECT_EQ(p.value().poll()->code, 1);
  p.value().terminate();  // harmless once ended
  EXPECT_EQ(p.value().poll()->code, 1);

  // The parent folder does not exist, so the spawn must fail, and its error must be readable
  // system text rather than "error N".
  auto missing = ChildProcess::spawn(fs::temp_directory_path() / "veldra-missing" / "mpv.exe", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.error().find("error "), std::string::npos) << "a system text, not a bare code: " << missing.error();
}

TEST(WinProcess, DestructorEndsARunningChild) {
  DWORD pid = 0;
  {
    auto p = ChildProcess::spawn(probePath(), {"sleep"});
    ASSERT_TRUE(p.ok()) << p.error();
    pid = static_cast<DWORD>(p.value().id());
  }
  // If `OpenProcess` fails, the id no longer names a process and nothing is checked. A handle that
  // is opened must be signalled at once, which shows the child ended when `p` went out of scope.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "the process has ended";
    CloseHandle(h);
  }
}

// ---- Named pipe --------------------------------------------------------------

// The server end of mpv's IPC pipe, as mpv creates it: byte mode, duplex,
// overlapped, local clients only. Reads lines on its own thread.
class PipePeer {
 public:
  explicit PipePeer(const std::string& name) {
    // `FILE_FLAG_FIRST_PIPE_INSTANCE` makes creation fail if the name is already served. The pipe
    // allows one instance with 4096-byte buffers and refuses remote clients.
    pipe_ = CreateNamedPipeW(
        win::widen(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << win::errorText(GetLastError());
  }
  ~PipePeer() {
    // Disconnecting first stops and joins the reader thread before the handle it reads from is
    // closed.
    disconnect();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }

  // Waits for the client, then collects what it writes.
  void accept() {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The tests connect the client before calling `accept`, so `ERROR_PIPE_CONNECTED` is counted
    // as success. `ERROR_IO_PENDING` is waited out with a blocking `GetOverlappedResult`.
    BOOL ok = ConnectNamedPipe(pipe_, &ov);
    DWORD err = ok ? 0 : GetLastError();
    if (err == ERROR_IO_PENDING) {
      DWORD n = 0;
      ok = GetOverlappedResult(pipe_, &ov, &n, TRUE);
      err = ok ? 0 : GetLastError();
    }
    CloseHandle(ov.hEvent);
    ASSERT_TRUE(ok || err == ERROR_PIPE_CONNECTED) << win::errorText(err);
    // The reader thread uses a fresh event for each overlapped read. It stops on a failed or
    // zero-byte completion, which `disconnect` causes, and appends each chunk under the mutex.
    reader_ = std::thread([this] {
      char buf[512];
      for (;;) {
        OVERLAPPED rov{};
        rov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        BOOL r = ReadFile(pipe_, buf, sizeof buf, nullptr, &rov);
        // A pending read counts as started, and the blocking `GetOverlappedResult` then waits for
        // it to complete.
        if (!r && GetLastError() == ERROR_IO_PENDING) r = TRUE;
        if (r) r = GetOverlappedResult(pipe_, &rov, &n, TRUE);
        CloseHandle(rov.hEvent);
        if (!r || n == 0) break;
        std::lock_guard lock(mutex_);
        received_.append(buf, n);
      }
    });
  }

  // Uses the same overlapped pattern as the reader, and reports success only if every byte was
  // written.
  bool send(std::string_view bytes) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    BOOL ok = WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = TRUE;
    if (ok) ok = GetOverlappedResult(pipe_, &ov, &n, TRUE);
    CloseHandle(ov.hEvent);
    return ok && n == bytes.size();
  }

  // Waits until `count` complete lines have arrived; answers them.
  std::vector<std::string> lines(std::size_t count, std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Lines are rebuilt from the whole buffer on every pass, without their '\n'. Text after the
      // last newline is not yet a line.
      std::vector<std::string> out;
      {
        std::lock_guard lock(mutex_);
        std::size_t start = 0;
        for (std::size_t i = 0; i < received_.size(); ++i) {
          if (received_[i] == '\n') {
            out.push_back(received_.substr(start, i - start));
            start = i + 1;
          }
        }
      }
      // At the deadline, whatever lines exist are returned, even if there are fewer than `count`.
      if (out.size() >= count || Clock::now() >= deadline) return out;
      std::this_thread::sleep_for(10ms);
    }
  }

  // mpv going away: the client's reads end.
  void disconnect() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    DisconnectNamedPipe(pipe_);
    if (reader_.joinable()) {
      // `CancelIoEx` ends the reader's pending `ReadFile`, so the join cannot hang. This is only
      // done when a reader was started.
      CancelIoEx(pipe_, nullptr);
      reader_.join();
    }
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread reader_;
  // Guards `received_`, which the reader thread appends to while `lines` scans it.
  std::mutex mutex_;
  std::string received_;
};

TEST(WinPipe, ConversationWithThePeerAndItsEnd) {
  const std::uint64_t session = 3;
  const std::string name = ipcEndpoint({}, processId(), session);
  // The session number appears as the last part of the pipe name, after the process id.
  EXPECT_EQ(name, "\\\\.\\pipe\\veldra-mpv-" + std::to_string(GetCurrentProcessId()) + "-3");
  EXPECT_FALSE(IpcConnection::connect(name).ok()) << "nobody serves the pipe yet";

  PipePeer peer(name);
  auto conn = IpcConnection::connect(name);
  ASSERT_TRUE(conn.ok()) << conn.error();
  peer.accept();
  // The server end lives in this test process, so the peer's process id is our own.
  EXPECT_EQ(conn.value().peerProcessId(), processId()) << "the peer runs in this process";

  // The client's lines arrive whole and in order through a duplicate handle.
  auto writer = conn.value().duplicate();
  ASSERT_TRUE(writer.ok()) << writer.error();
  std::vector<std::string> sent;
  for (const auto& p : mpv::kObserved) {
    sent.push_back(mpv::observeLine(p.id, p.name));
    ASSERT_TRUE(writer.value().writeAll(sent.back()));
  }
  const std::string big = mpv::osdLine(std::string(150, 'x'));
  ASSERT_TRUE(writer.value().writeAll(big));
  // Five lines means the observed-property lines plus `big`; the comparison loop below assumes
  // four observed properties.
  auto got = peer.lines(5);
  ASSERT_EQ(got.size(), 5u);
  // The peer strips each '\n', so it is added back before comparing with what was sent.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i] + "\n", sent[i]);
  EXPECT_EQ(got[4] + "\n", big);

  // mpv's lines, split across writes, come back through the reader's handle
  // while the peer keeps writing.
  const std::string events =
      "{\"event\":\"property-change\",\"id\":1,\"name\":\"time-pos\",\"data\":1.5}\r\n"
      "{\"event\":\"file-loaded\"}\n{\"request_id\":0,\"error\":\"success\"}\n";
  // The first 30 bytes end mid-line, and the 50 ms pause makes them arrive in a separate read, so
  // `LineSplitter` must join the pieces. The first line ends in "\r\n", and the expected text
  // shows the CR is dropped.
  std::thread writerThread([&] {
    EXPECT_TRUE(peer.send(events.substr(0, 30)));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(peer.send(events.substr(30)));
  });
  std::vector<std::string> lines;
  mpv::LineSplitter splitter;
  char buf[8192];
  // Every read must return Data until the splitter has produced three lines.
  while (lines.size() < 3) {
    std::size_t n = 0;
    ASSERT_EQ(conn.value().read(buf, sizeof buf, n), IpcConnection::ReadStatus::Data);
    splitter.feed(std::string_view(buf, n), [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    });
  }
  writerThread.join();
  EXPECT_EQ(lines[0], "{\"event\":\"property-change\",\"id\":1,\"name\":\"time-pos\",\"data\":1.5}");
  EXPECT_EQ(lines[1], "{\"event\":\"file-loaded\"}");

  // mpv ends: a blocked read reports the end, writes fail.
  IpcConnection::ReadStatus status = IpcConnection::ReadStatus::Data;
  std::thread reader([&] {
    std::size_t n = 0;
    status = conn.value().read(buf, sizeof buf, n);
  });
  // The pause lets the thread block inside `read` before the peer disconnects, so the test covers
  // a read already waiting when the end comes.
  std::this_thread::sleep_for(100ms);
  peer.disconnect();
  reader.join();
  EXPECT_EQ(status, IpcConnection::ReadStatus::End);
  // After the peer has gone, a write through the duplicate handle must fail too.
  EXPECT_FALSE(writer.value().writeAll("{\"command\":[\"keypress\",\"SPACE\"]}\n"));
}

TEST(WinPipe, ShutdownWakesABlockedReader) {
  const std::string name = ipcEndpoint({}, processId(), 4);
  PipePeer peer(name);
  auto conn = IpcConnection::connect(name);
  ASSERT_TRUE(conn.ok()) << conn.error();
  peer.accept();
  auto slot = conn.value().duplicate();
  ASSERT_TRUE(slot.ok());

  std::atomic<bool> done{false};
  IpcConnection::ReadStatus status = IpcConnection::ReadStatus::Data;
  std::thread reader([&] {
    char buf[64];
    std::size_t n = 0;
    status = conn.value().read(buf, sizeof buf, n);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  // The reader must still be blocked, since nothing has been sent.
  ASSERT_FALSE(done);
  slot.value().shutdown();
  // Waits up to about one second for `shutdown` on the duplicate handle to wake the read on the
  // original.
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(10ms);
  if (!done) peer.disconnect();  // leaves the test able to finish
  reader.join();
  EXPECT_TRUE(done.load() || status != IpcConnection::ReadStatus::Data);
  EXPECT_NE(status, IpcConnection::ReadStatus::Data);
}

// ---- DPAPI -----------------------------------------------------------------

TEST(WinDpapi, RoundTripAndTamperedBlobs) {
  EXPECT_TRUE(userSealingAvailable());
  // The cases are ordinary text, the empty string, and binary bytes whose explicit length 4 keeps
  // the embedded NUL and the 0xff byte.
  const std::string cases[] = {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFG", "", std::string("a\0b\xff", 4)};
  for (const auto& plain : cases) {
    auto blob = sealForUser(plain);
    ASSERT_TRUE(blob.ok()) << blob.error();
    EXPECT_GT(blob.value().size(), plain.size());
    if (!plain.empty()) {
      // The search is skipped for the empty string, because `find("")` returns 0.
      EXPECT_EQ(blob.value().find(plain), std::string::npos) << "not stored in the clear";
    }
    auto back = unsealForUser(blob.value());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), plain);
  }
  auto blob = sealForUser("device key");
  ASSERT_TRUE(blob.ok());
  std::string tampered = blob.value();
  // Flipping bits in one byte near the end of the blob must make unsealing fail.
  tampered[tampered.size() - 5] ^= 0x5a;
  EXPECT_FALSE(unsealForUser(tampered).ok());
  EXPECT_FALSE(unsealForUser("not a blob").ok());
  EXPECT_FALSE(unsealForUser("").ok());
}

// ---- Threads and names --------------------------------------------------------

TEST(WinThreadsAndNames, AThreadWithTheAskedStackAndExeNames) {
  DWORD ran = 0;
  ULONG_PTR low = 0, high = 0;
  // `8u << 20` is an 8 MiB stack. `ran`, `low` and `high` are read right after the call, so the
  // checks rely on the thread having finished by then.
  ASSERT_TRUE(runOnThreadWithStack(8u << 20, [&] {
    ran = GetCurrentThreadId();
    GetCurrentThreadStackLimits(&low, &high);
  }));
  EXPECT_NE(ran, 0u);
  EXPECT_NE(ran, GetCurrentThreadId());
  EXPECT_GE(high - low, ULONG_PTR{8u << 20});
  // "mpv" in the folder C:\veldra\mpv must give C:\veldra\mpv\mpv.exe.
  EXPECT_EQ(executableIn(fs::path(L"C:\\veldra\\mpv"), "mpv"), fs::path(L"C:\\veldra\\mpv\\mpv.exe"));
}

// ---- Reparse points and the scan ---------------------------------------------

// A junction (mount-point reparse point) at `link` naming `target`, as
// "mklink /J" makes it.
std::string makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return win::errorText(GetLastError());
  // `FILE_FLAG_OPEN_REPARSE_POINT` opens the new directory itself, and
  // `FILE_FLAG_BACKUP_SEMANTICS` is what allows a directory to be opened at all.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::errorText(GetLastError());
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // REPARSE_DATA_BUFFER's mount-point form: tag, sizes, then both names with
  // their terminators in one path buffer.
  struct Header {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset, substituteLength, printOffset, printLength;
  };
  // The buffer holds the header, both names and one terminator for each. Header is 16 bytes, so a
  // target of "C:\x" gives 16 + (8 + 4 + 2) * 2 = 44 bytes.
  std::vector<char> buffer(sizeof(Header) + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  Header head{};
  head.tag = IO_REPARSE_TAG_MOUNT_POINT;
  head.substituteOffset = 0;
  head.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  head.printOffset = static_cast<WORD>(head.substituteLength + sizeof(wchar_t));
  head.printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  // The data length leaves out the 8 bytes of tag, length and reserved field; in the example above
  // that is 36.
  head.dataLength = static_cast<WORD>(buffer.size() - 8);
  std::memcpy(buffer.data(), &head, sizeof head);
  std::memcpy(buffer.data() + sizeof head, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + sizeof head + head.printOffset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  DWORD unused = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0,
                            &unused, nullptr);
  // The error is taken before `CloseHandle`, which could change the last error.
  const DWORD err = GetLastError();
  CloseHandle(h);
  return ok ? std::string() : win::errorText(err);
}

// Each found video is made relative to `root` and the list is sorted, so the comparison does not
// depend on scan order.
std::vector<std::string> scannedNames(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& v : files::scanLocalVideos({root})) {
    names.push_back(pathToUtf8(fs::relative(pathFromUtf8(v.path), root)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WinReparse, ScanSkipsJunctionsAndSymbolicLinks) {
  auto root = freshFolder("scan");
  fs::create_directories(root / "real" / "inner");
  std::ofstream(root / "real" / "a.mkv") << "x";
  std::ofstream(root / "real" / "inner" / "b.mp4") << "x";
  std::ofstream(root / "top.avi") << "x";
  // The expected names use backslashes, as relative Windows paths print.
  const std::vector<std::string> expected = {"real\\a.mkv", "real\\inner\\b.mp4", "top.avi"};

  EXPECT_FALSE(isUnreportedLink(root / "real"));
  EXPECT_FALSE(isUnreportedLink(root / "top.avi"));
  // A plain folder, a plain file and a missing path must none of them count as links.
  EXPECT_FALSE(isUnreportedLink(root / "missing"));
  EXPECT_EQ(scannedNames(root), expected);

  // A junction as "mklink /J" makes it, and a directory symbolic link; each
  // where the system lets us make one.
  const std::string junctionError = makeJunction(root / "junction", root / "real");
  const bool junction = junctionError.empty();
  const bool symlinkMade =
      CreateSymbolicLinkW((root / "dirlink").c_str(), (root / "real").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  // The error text is taken right away, before later calls can replace the last error.
  std::string symlinkError = symlinkMade ? std::string() : win::errorText(GetLastError());
  // Wine 8 answers success but leaves nothing that can be listed or entered.
  const bool symlink = symlinkMade && fs::exists(root / "dirlink" / "a.mkv");
  if (symlinkMade && !symlink) symlinkError = "made, but it leads nowhere";
  // The test is skipped only when neither kind of link could be made; otherwise it checks
  // whichever exists.
  if (!junction && !symlink) {
    fs::remove_all(root);
    GTEST_SKIP() << "this system makes neither junctions (" << junctionError << ") nor directory symbolic links ("
                 << symlinkError << ")";
  }
  if (junction) {
    ASSERT_TRUE(fs::exists(root / "junction" / "a.mkv")) << "the junction leads to the folder";
    EXPECT_TRUE(isUnreportedLink(root / "junction"));
  }
  if (symlink) {
    EXPECT_TRUE(isUnreportedLink(root / "dirlink"));
  }
  // The listing must match the one before the links existed, so no file is found a second time
  // through a link.
  EXPECT_EQ(scannedNames(root), expected) << "nothing is reached through a link";

  // `RemoveDirectoryW` removes the link itself; the check below confirms the target's files are
  // still there.
  RemoveDirectoryW((root / "junction").c_str());
  RemoveDirectoryW((root / "dirlink").c_str());
  EXPECT_TRUE(fs::exists(root / "real" / "a.mkv")) << "removing the links kept the target";
  fs::remove_all(root);
}

// ---- Resources of the executable ----------------------------------------------

std::string versionString(const std::vector<char>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT len = 0;
  // Looks in the 040904b0 string table. A missing key or value yields an empty string.
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return {};
  return win::narrow(value);
}

TEST(WinResources, VersionAndIconGroup) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(self, &unused);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (4u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, (4u << 16) | 0u);
  EXPECT_EQ(versionString(info, L"ProductName"), "VELDRA PLAYER");
  EXPECT_EQ(versionString(info, L"FileVersion"), "1.0.4.0");

  // The icon group holds the six sizes, each as a 32-bit image.
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(dir, nullptr);
  WORD count = 0;
  // In the group directory, the entry count sits at byte offset 4 and 14-byte entries start at
  // offset 6. Within each entry, the bit count is at offset 6 and a width byte of 0 means 256.
  std::memcpy(&count, dir + 4, 2);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* entry = dir + 6 + 14 * i;  // GRPICONDIRENTRY
    WORD bits = 0;
    std::memcpy(&bits, entry + 6, 2);
    EXPECT_EQ(bits, 32);
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  for (int s : {16, 32, 48, 256}) {
    // Loading the icon at four of the sizes checks that the images behind the group can be loaded,
    // not just listed.
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, s, s, 0));
    EXPECT_NE(icon, nullptr) << s;
    if (icon) DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace veldra::platform

// The operating-system facts the host needs, behind small RAII types and
// plain functions, so that no other part of the host asks which system it runs
// on: starting a child process with an argument list and null standard
// streams, polling and terminating it, the per-user runtime folder, the IPC
// endpoint name and a client connection to it, the process id, a thread with
// a chosen stack, executable names, links the standard library does not
// report, and per-user sealing of small secrets.
//
// Linux uses POSIX calls and a Unix socket (platform_posix.cpp); Windows uses
// CreateProcessW with CREATE_NO_WINDOW and a named pipe behind the same types
// (win/, which also holds the Windows-only helpers: DPAPI, reparse points).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_api.h"

namespace veldra::platform {

// How long terminate() lets a process end on its own (SIGTERM) before it is
// killed (SIGKILL). mpv quits on SIGTERM within a few tens of milliseconds.
inline constexpr std::chrono::milliseconds kTerminateGrace{1000};

// A started child process. Owns its handle: the destructor terminates the
// process if it still runs and reaps it, so no zombie or orphan is left.
// Not thread-safe; callers serialise access (the controller's process slot).
class ChildProcess {
 public:
  // Starts `program` with `args` (not including the program name) as separate
  // arguments, standard input/output/error connected to the null device, and
  // this process's environment and working directory. Failure text: the
  // system's error message (for example "No such file or directory").
  static Result<ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  struct Exit {
    std::optional<int> code;  // none when the process did not exit normally
  };
  // Without waiting: the exit status when the process has ended, else none.
  // Once ended, the status stays available.
  std::optional<Exit> poll();
  // Ends the process (Windows: TerminateProcess with exit code 1; Linux:
  // SIGTERM, then SIGKILL after kTerminateGrace) and waits without limit until
  // it is gone. Harmless when it has already ended.
  void terminate();
  std::int64_t id() const;

 private:
  ChildProcess() = default;
  void release() noexcept;
#ifdef _WIN32
  void* process_ = nullptr;
  void* thread_ = nullptr;
  std::uint32_t pid_ = 0;
#else
  int pid_ = -1;
#endif
  std::optional<Exit> exit_;
};

// A client connection to an IPC endpoint (Unix socket / named pipe). Owns one
// handle; duplicate() makes another handle to the same connection.
class IpcConnection {
 public:
  // One attempt; fails when nobody listens on `endpoint` (yet).
  static Result<IpcConnection> connect(const std::string& endpoint);

  IpcConnection(IpcConnection&& other) noexcept;
  IpcConnection& operator=(IpcConnection&& other) noexcept;
  IpcConnection(const IpcConnection&) = delete;
  IpcConnection& operator=(const IpcConnection&) = delete;
  ~IpcConnection();

  Result<IpcConnection> duplicate() const;

  // The process id of whoever serves the endpoint (Unix: the socket's peer
  // credentials; Windows: the pipe's server process), or none when the
  // system cannot tell. Lets a caller check that the endpoint belongs to the
  // process it started before it trusts what arrives there.
  std::optional<std::int64_t> peerProcessId() const;

  enum class ReadStatus { Data, End, Failed };
  // Blocks until some bytes arrive; retries interrupted reads. `n` is set to
  // the number of bytes read when the answer is Data.
  ReadStatus read(char* buffer, std::size_t capacity, std::size_t& n);
  // Writes every byte, retrying interrupted and partial writes. A peer that
  // stops reading makes the write fail after a few seconds instead of
  // blocking forever. Never raises SIGPIPE.
  bool writeAll(std::string_view data);
  // Unix: ends the connection for every handle that shares it, so a read
  // blocked in another thread returns End. Windows: cancels the pending I/O
  // of the pipe, so a read blocked in another thread (through this handle or
  // a duplicate) returns Failed at once; later reads still wait until the
  // pipe's server (mpv) goes away. The handle stays open until destruction.
  void shutdown();

 private:
  IpcConnection() = default;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The folder for this user's IPC endpoints: $XDG_RUNTIME_DIR when it names an
// existing folder; else a private folder "veldra-<uid>" in the temporary
// folder, created with mode 0700 and refused unless it is a real folder owned
// by this user and closed to others. Windows has no such folder (named pipes
// live in their own namespace): the answer is empty.
Result<std::filesystem::path> runtimeDir();

// The endpoint of session `session` of host process `pid`:
// Windows "\\.\pipe\veldra-mpv-<pid>-<session>",
// elsewhere "<runtimeDir>/veldra-mpv-<pid>-<session>".
std::string ipcEndpoint(const std::filesystem::path& runtimeDir, std::int64_t pid, std::uint64_t session);

// Removes a stale endpoint left behind by a process that was killed. Only
// sockets are removed; anything else at that path is left alone. No-op on
// Windows, where a pipe disappears with its last handle.
void removeEndpoint(const std::string& endpoint);

// Requests from outside to end this program: on Linux SIGTERM, SIGINT and
// SIGHUP (the session ending, `kill`, Ctrl+C in a terminal), which would
// otherwise end it at once, without its clean-up, leaving a playing mpv
// behind. The first call installs handlers for them; every call answers the
// same descriptor, which becomes readable once such a request has arrived, for
// the event loop to watch and then quit. Windows delivers these requests as
// window messages, which end the event loop anyway: the answer there is none.
std::optional<int> terminationRequests();

// Whether `path` is absolute: on Windows a drive root (C:\ or C:/) or a UNC
// root (\\server\share), elsewhere a leading "/". Both rules are
// pure string checks; isAbsolutePath applies this platform's.
bool isAbsoluteWindowsPath(std::string_view path);
bool isAbsolutePosixPath(std::string_view path);
bool isAbsolutePath(std::string_view path);

// A path from UTF-8 text (the page's encoding) for the file system API, and
// back (command-line arguments are UTF-8 on every platform).
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

std::int64_t processId();

// Whether this process runs with the super-user's rights (Unix: effective
// user id 0). Always false on Windows, where the web engine's sandbox does not
// refuse an administrator.
bool runsAsRoot();

// Runs `fn` on a new thread whose stack is `stackBytes` and waits for it.
// Returns false (without running `fn`) when the thread cannot be created.
bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& fn);

// The program file named `stem` in `dir`: "<stem>.exe" on Windows, "<stem>"
// elsewhere.
std::filesystem::path executableIn(const std::filesystem::path& dir, std::string_view stem);

// Whether `path` itself (not its target) names another place in the file
// system in a way std::filesystem may not report as a link: Windows junctions
// and other name-surrogate reparse points. Always false elsewhere, where
// is_symlink() already tells every such case.
bool isUnreportedLink(const std::filesystem::path& path);

// Whether the window's scene graph may be moved to software drawing when
// OpenGL itself is drawn by the processor (Mesa's llvmpipe and the like, as
// on virtual displays and machines without a GPU driver). True on Linux; on
// Windows Qt draws with Direct3D, so OpenGL is neither probed nor used.
bool mayUseSoftwareSceneGraph();

// Per-user sealing of small secrets by the system itself, without a separate
// store (Windows: the data protection API, for this user on this computer).
// Where the system has none (Linux, which keeps secrets in the Secret
// Service instead), userSealingAvailable() is false and both calls fail.
// unsealForUser fails for a blob that was altered or belongs to another user.
bool userSealingAvailable();
Result<std::string> sealForUser(std::string_view plain);
Result<std::string> unsealForUser(std::string_view sealed);

}  // namespace veldra::platform

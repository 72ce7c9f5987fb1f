// POSIX side of the platform layer (Linux and other Unix systems).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform.h"

extern char** environ;

namespace veldra::platform {
namespace {

std::string errorText(int err) { return std::strerror(err); }

// A normal exit yields its code; death by a signal yields an exit with no code.
std::optional<ChildProcess::Exit> decodeStatus(int status) {
  if (WIFEXITED(status)) return ChildProcess::Exit{WEXITSTATUS(status)};
  return ChildProcess::Exit{std::nullopt};
}

// Seconds a write to a peer that does not read may block before it fails.
constexpr int kSendTimeoutSeconds = 3;

}  // namespace

// ---- ChildProcess ---------------------------------------------------------

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  using R = Result<ChildProcess>;
  // file must outlive argv, whose first entry points into it. The user's args follow it, and a
  // null entry ends the list as exec requires.
  const std::string file = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0) return R::failure(errorText(err));
  int err = 0;
  // Descriptor 0 opens /dev/null read-only and 1 and 2 write-only. Each step runs only while err
  // is still zero, so the first failure skips the rest.
  for (int fd : {0, 1, 2}) {
    if (err == 0) err = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The child starts with default signal handling, whatever the host set.
  posix_spawnattr_t attr;
  // Set only once init succeeds, so destroy is never called on an uninitialised attribute object.
  bool attrReady = false;
  if (err == 0) err = posix_spawnattr_init(&attr);
  if (err == 0) {
    attrReady = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask unblocks every signal in the child, and the full default set undoes handlers
    // such as those installed by terminationRequests. Neither attribute takes effect unless its
    // flag is set below.
    err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &all);
    if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  // posix_spawn uses the path as given, with no PATH search.
  if (err == 0) err = posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (attrReady) posix_spawnattr_destroy(&attr);
  if (err != 0) return R::failure(errorText(err));
  ChildProcess p;
  p.pid_ = pid;
  return p;
}

// The moved-from object is left with pid -1, so its destructor neither signals nor waits.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Resetting pid_ makes a second release, from the destructor after a move assignment, do nothing.
void ChildProcess::release() noexcept {
  if (pid_ > 0 && !exit_) terminate();
  pid_ = -1;
}

std::optional<ChildProcess::Exit> ChildProcess::poll() {
  // Once a status is recorded, waitpid is never called again for this pid, which may already be
  // reaped and reused.
  if (exit_ || pid_ <= 0) return exit_;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // r == 0 means the child still runs, so exit_ stays empty.
  if (r == pid_) {
    exit_ = decodeStatus(status);
  } else if (r < 0) {
    // Reaped elsewhere or not our child: treat as ended, status unknown.
    exit_ = Exit{std::nullopt};
  }
  return exit_;
}

void ChildProcess::terminate() {
  // Polling first sends no signal to a child that has already ended.
  if (pid_ <= 0 || poll()) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
  // Polling every 5 ms within the 1000 ms grace gives roughly 200 checks before SIGKILL.
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // The blocking wait after SIGKILL reaps the child; a failed wait records an exit with unknown
  // status.
  exit_ = r == pid_ ? decodeStatus(status) : Exit{std::nullopt};
}

std::int64_t ChildProcess::id() const { return pid_; }

// ---- IpcConnection ----------------------------------------------------------

Result<IpcConnection> IpcConnection::connect(const std::string& endpoint) {
  using R = Result<IpcConnection>;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so on Linux, with 108 bytes, the longest
  // accepted endpoint has 107 characters.
  if (endpoint.size() >= sizeof(addr.sun_path)) return R::failure("endpoint path too long");
  std::memcpy(addr.sun_path, endpoint.c_str(), endpoint.size() + 1);
  // SOCK_CLOEXEC keeps this socket out of processes started later with spawn.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return R::failure(errorText(errno));
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    close(fd);
    return R::failure(errorText(err));
  }
  // A send blocked longer than kSendTimeoutSeconds then fails, which writeAll reports as false.
  timeval tv{kSendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  IpcConnection c;
  c.fd_ = fd;
  return c;
}

IpcConnection::IpcConnection(IpcConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

IpcConnection& IpcConnection::operator=(IpcConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

IpcConnection::~IpcConnection() {
  if (fd_ >= 0) close(fd_);
}

Result<IpcConnection> IpcConnection::duplicate() const {
  // The new descriptor refers to the same socket, so reads, writes and shutdown through either act
  // on one connection.
  int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Result<IpcConnection>::failure(errorText(errno));
  IpcConnection c;
  c.fd_ = fd;
  return c;
}

std::optional<std::int64_t> IpcConnection::peerProcessId() const {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // SO_PEERCRED holds the peer's credentials captured when the connection was made; a pid of zero
  // or less is treated as unknown.
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return static_cast<std::int64_t>(cred.pid);
}

IpcConnection::ReadStatus IpcConnection::read(char* buffer, std::size_t capacity, std::size_t& n) {
  for (;;) {
    // recv returns 0 after the peer closes or after shutdown(), which maps to End.
    ssize_t r = recv(fd_, buffer, capacity, 0);
    if (r > 0) {
      n = static_cast<std::size_t>(r);
      return ReadStatus::Data;
    }
    if (r == 0) return ReadStatus::End;
    if (errno != EINTR) return ReadStatus::Failed;
  }
}

bool IpcConnection::writeAll(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a signal. A partial send
    // only drops the bytes it sent, and the loop sends the rest.
    ssize_t r = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(r));
  }
  return true;
}

void IpcConnection::shutdown() {
  // shutdown acts on the socket, not on this descriptor, so duplicates and blocked readers see it
  // too.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// ---- Folders, names, ids ----------------------------------------------------

Result<std::filesystem::path> runtimeDir() {
  using R = Result<std::filesystem::path>;
  // Only an absolute value is used; an unset, empty or relative value falls back to the temporary
  // folder.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    struct stat st {};
    if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(xdg);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  auto dir = base / ("veldra-" + std::to_string(getuid()));
  // EEXIST is accepted here because the checks below decide whether an existing entry may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return R::failure(errorText(errno));
  // Someone else may have made it first: use it only when it is ours alone.
  struct stat st {};
  // lstat, not stat, so a symbolic link placed at this name fails the folder test instead of being
  // followed.
  if (lstat(dir.c_str(), &st) != 0) return R::failure(errorText(errno));
  // Group and other permission bits must all be clear: mode 0700 passes, 0755 fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return R::failure("runtime folder " + dir.string() + " is not a private folder of this user");
  }
  return dir;
}

std::string ipcEndpoint(const std::filesystem::path& runtimeDir, std::int64_t pid, std::uint64_t session) {
  return (runtimeDir / ("veldra-mpv-" + std::to_string(pid) + "-" + std::to_string(session))).string();
}

void removeEndpoint(const std::string& endpoint) {
  struct stat st {};
  // lstat does not follow links, so only a real socket at this path is unlinked.
  if (lstat(endpoint.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(endpoint.c_str());
}

std::int64_t processId() { return getpid(); }

bool runsAsRoot() { return geteuid() == 0; }

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  // A lambda without captures converts to the plain function pointer pthread_create needs. Passing
  // &fn is valid because the join below returns only after fn has run.
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_t thread{};
  // Thread creation is skipped when the stack size was refused, for example a size below the
  // system minimum.
  ok = ok && pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::filesystem::path executableIn(const std::filesystem::path& dir, std::string_view stem) { return dir / stem; }

bool isUnreportedLink(const std::filesystem::path&) { return false; }

bool mayUseSoftwareSceneGraph() { return true; }

bool userSealingAvailable() { return false; }

Result<std::string> sealForUser(std::string_view) {
  return Result<std::string>::failure("this system seals no secrets itself");
}

Result<std::string> unsealForUser(std::string_view) {
  return Result<std::string>::failure("this system seals no secrets itself");
}

namespace {

// The write end of the termination pipe. A signal handler can reach nothing
// but a global, and may only call async-signal-safe functions such as write().
int terminationWriteEnd = -1;

void onTerminationSignal(int) {
  // write() may change errno in the middle of interrupted code, so it is restored before
  // returning.
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request; nothing is lost by dropping this one.
  [[maybe_unused]] const ssize_t written = write(terminationWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

std::optional<int> terminationRequests() {
  // Installed once, before any other thread could race the static's set-up.
  static const std::optional<int> readEnd = []() -> std::optional<int> {
    int fds[2];
    // Both ends are non-blocking, so the handler's write fails instead of blocking on a full pipe;
    // close-on-exec keeps them out of children.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    terminationWriteEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    return fds[0];
  }();
  return readEnd;
}

}  // namespace veldra::platform

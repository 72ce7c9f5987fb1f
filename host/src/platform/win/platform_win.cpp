// Windows side of the platform layer: CreateProcessW with CREATE_NO_WINDOW,
// null standard handles and no other inherited handle; TerminateProcess with
// exit code 1; a named-pipe client opened through the file API for overlapped
// I/O, so that a read blocked in the reader thread does not hold up writes
// through a duplicate handle.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <process.h>

#include <memory>

#include "platform.h"
#include "win_security.h"
#include "win_text.h"

namespace veldra::platform {
namespace {

using win::errorText;
using win::widen;

// How long a write may wait for a peer that does not read before it fails.
constexpr DWORD kWriteTimeoutMs = 3000;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Quotes one argument so that CommandLineToArgvW and the C runtime's parser
// give it back unchanged: backslashes are doubled only before a quote or the
// closing quote.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += *it;
  }
  cmd += L'"';
}

// One overlapped operation's event, closed on every path.
struct OverlappedOp {
  OVERLAPPED ov{};
  OverlappedOp() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~OverlappedOp() {
    if (ov.hEvent) CloseHandle(ov.hEvent);
  }
  OverlappedOp(const OverlappedOp&) = delete;
  OverlappedOp& operator=(const OverlappedOp&) = delete;
};

unsigned __stdcall runFunction(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return 0;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  using R = Result<ChildProcess>;
  std::wstring cmd;
  appendQuoted(cmd, program.wstring());
  for (const auto& a : args) {
    cmd += L' ';
    appendQuoted(cmd, widen(a));
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) return R::failure(errorText(GetLastError()));

  // Only the null device is inherited, not every inheritable handle that
  // another part of the host happens to hold.
  HANDLE inherit[] = {nul.get()};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::unique_ptr<char[]> attrBuffer(new char[attrSize]);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.get());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return R::failure(errorText(GetLastError()));
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                 nullptr)) {
    return R::failure(errorText(GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // The program is named exactly: no search path is used.
  const std::wstring app = program.wstring();
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    return R::failure(errorText(GetLastError()));
  }
  ChildProcess p;
  p.process_ = pi.hProcess;
  p.thread_ = pi.hThread;
  p.pid_ = pi.dwProcessId;
  return p;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      thread_(std::exchange(other.thread_, nullptr)),
      pid_(std::exchange(other.pid_, 0)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::exchange(other.process_, nullptr);
    thread_ = std::exchange(other.thread_, nullptr);
    pid_ = std::exchange(other.pid_, 0);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
  if (process_ && !exit_) terminate();
  if (thread_) CloseHandle(thread_);
  if (process_) CloseHandle(process_);
  process_ = thread_ = nullptr;
}

std::optional<ChildProcess::Exit> ChildProcess::poll() {
  if (exit_ || !process_) return exit_;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  exit_ = GetExitCodeProcess(process_, &code) ? Exit{static_cast<int>(code)} : Exit{std::nullopt};
  return exit_;
}

void ChildProcess::terminate() {
  if (!process_ || poll()) return;
  // Refused when the process has just exited: the wait below settles it.
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  exit_ = GetExitCodeProcess(process_, &code) ? Exit{static_cast<int>(code)} : Exit{std::nullopt};
}

std::int64_t ChildProcess::id() const { return pid_; }

Result<IpcConnection> IpcConnection::connect(const std::string& endpoint) {
  // Identification level only: whoever serves the pipe may learn who
  // connected but cannot act as this user.
  HANDLE h = CreateFileW(widen(endpoint).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Result<IpcConnection>::failure(errorText(GetLastError()));
  IpcConnection c;
  c.handle_ = h;
  return c;
}

IpcConnection::IpcConnection(IpcConnection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

IpcConnection& IpcConnection::operator=(IpcConnection&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

IpcConnection::~IpcConnection() {
  if (handle_) CloseHandle(handle_);
}

Result<IpcConnection> IpcConnection::duplicate() const {
  HANDLE self = GetCurrentProcess();
  HANDLE dup = nullptr;
  if (!DuplicateHandle(self, handle_, self, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Result<IpcConnection>::failure(errorText(GetLastError()));
  }
  IpcConnection c;
  c.handle_ = dup;
  return c;
}

std::optional<std::int64_t> IpcConnection::peerProcessId() const {
  ULONG pid = 0;
  if (!handle_ || !GetNamedPipeServerProcessId(handle_, &pid)) return std::nullopt;
  return static_cast<std::int64_t>(pid);
}

IpcConnection::ReadStatus IpcConnection::read(char* buffer, std::size_t capacity, std::size_t& n) {
  OverlappedOp op;
  if (!op.ov.hEvent) return ReadStatus::Failed;
  DWORD got = 0;
  BOOL ok = ReadFile(handle_, buffer, static_cast<DWORD>(capacity), nullptr, &op.ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = TRUE;
  if (ok) ok = GetOverlappedResult(handle_, &op.ov, &got, TRUE);
  const DWORD err = ok ? 0 : GetLastError();
  // A message-mode pipe hands a long message over in parts; each part is data.
  if ((ok || err == ERROR_MORE_DATA) && got > 0) {
    n = got;
    return ReadStatus::Data;
  }
  if (ok || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return ReadStatus::End;
  return ReadStatus::Failed;
}

bool IpcConnection::writeAll(std::string_view data) {
  while (!data.empty()) {
    OverlappedOp op;
    if (!op.ov.hEvent) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), nullptr, &op.ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      // A peer that stops reading must not block the caller forever.
      if (WaitForSingleObject(op.ov.hEvent, kWriteTimeoutMs) != WAIT_OBJECT_0) CancelIoEx(handle_, &op.ov);
      ok = TRUE;
    }
    if (ok) ok = GetOverlappedResult(handle_, &op.ov, &done, TRUE);
    if (!ok || done == 0) return false;
    data.remove_prefix(done);
  }
  return true;
}

void IpcConnection::shutdown() {
  if (handle_) CancelIoEx(handle_, nullptr);
}

Result<std::filesystem::path> runtimeDir() { return std::filesystem::path(); }

std::string ipcEndpoint(const std::filesystem::path&, std::int64_t pid, std::uint64_t session) {
  return "\\\\.\\pipe\\veldra-mpv-" + std::to_string(pid) + "-" + std::to_string(session);
}

void removeEndpoint(const std::string&) {}

std::optional<int> terminationRequests() { return std::nullopt; }

std::int64_t processId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

bool runsAsRoot() { return false; }

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& fn) {
  UniqueHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), runFunction,
                                                              const_cast<std::function<void()>*>(&fn),
                                                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)));
  if (!thread) return false;
  WaitForSingleObject(thread.get(), INFINITE);
  return true;
}

std::filesystem::path executableIn(const std::filesystem::path& dir, std::string_view stem) {
  return dir / pathFromUtf8(std::string(stem) + ".exe");
}

bool isUnreportedLink(const std::filesystem::path& path) { return win::isNameSurrogateReparsePoint(path); }

bool mayUseSoftwareSceneGraph() { return false; }

bool userSealingAvailable() { return true; }

Result<std::string> sealForUser(std::string_view plain) { return win::protectForUser(plain); }

Result<std::string> unsealForUser(std::string_view sealed) { return win::unprotectForUser(sealed); }

}  // namespace veldra::platform

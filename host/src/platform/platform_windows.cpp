// Windows side of the platform layer: CreateProcessW with CREATE_NO_WINDOW and
// null standard handles, TerminateProcess with exit code 1, and a named-pipe
// client opened for overlapped I/O so that a read blocked in the reader thread
// does not hold up writes through a duplicate handle.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform.h"

namespace veldra::platform {
namespace {

// Two passes: the first call measures the UTF-16 length and the second fills the string. Empty
// input returns early because a zero length makes the measuring call fail.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string errorText(DWORD err) {
  wchar_t* buf = nullptr;
  // The system allocates the message buffer, which LocalFree releases. Trailing line breaks and
  // spaces are trimmed, and an empty message becomes "error <number>".
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) {
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  }
  if (buf) LocalFree(buf);
  return out.empty() ? "error " + std::to_string(err) : out;
}

// Quotes one argument for CommandLineToArgvW / the C runtime's parser.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  // Text without whitespace or quotes passes unquoted. An empty argument is quoted as "" so it
  // still counts as one. Backslashes before a quote are doubled plus one: a\"b becomes "a\\\"b".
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

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
  using R = Result<ChildProcess>;
  std::wstring cmd;
  // The program is quoted as the first word of the command line, and it is also passed as the
  // application name, so no search path is used.
  appendQuoted(cmd, program.wstring());
  for (const auto& a : args) {
    cmd += L' ';
    appendQuoted(cmd, widen(a));
  }
  // An inheritable NUL handle, passed to the child because inheritance is enabled in the call
  // below; the parent closes its copy afterwards.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return R::failure(errorText(GetLastError()));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(program.wstring().c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi);
  // Read before CloseHandle, which may overwrite the last error.
  DWORD err = GetLastError();
  CloseHandle(nul);
  if (!ok) return R::failure(errorText(err));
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

// Handles are closed only after any needed terminate, which still uses process_.
void ChildProcess::release() noexcept {
  if (process_ && !exit_) terminate();
  if (thread_) CloseHandle(thread_);
  if (process_) CloseHandle(process_);
  process_ = thread_ = nullptr;
}

std::optional<ChildProcess::Exit> ChildProcess::poll() {
  if (exit_ || !process_) return exit_;
  // A zero-timeout wait that does not report the process as signalled means it still runs.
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
  // The handle is opened for overlapped I/O, so a read pending in one thread does not hold up
  // writes through a duplicate.
  HANDLE h = CreateFileW(widen(endpoint).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Result<IpcConnection>::failure(errorText(GetLastError()));
  IpcConnection c;
  c.handle_ = h;
  return c;
}

IpcConnection::IpcConnection(IpcConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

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

IpcConnection::ReadStatus IpcConnection::read(char* buffer, std::size_t capacity, std::size_t& n) {
  OVERLAPPED ov{};
  // Each call uses its own manual-reset event, so a concurrent read and write never share one.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return ReadStatus::Failed;
  DWORD got = 0;
  BOOL ok = ReadFile(handle_, buffer, static_cast<DWORD>(capacity), nullptr, &ov);
  // ERROR_IO_PENDING is the normal start of overlapped I/O; GetOverlappedResult with TRUE then
  // waits for the result.
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = TRUE;
  if (ok) ok = GetOverlappedResult(handle_, &ov, &got, TRUE);
  DWORD err = ok ? 0 : GetLastError();
  CloseHandle(ov.hEvent);
  if (ok && got > 0) {
    n = got;
    return ReadStatus::Data;
  }
  // Zero bytes or a broken or disconnected pipe mean End; a read cancelled by shutdown() fails
  // with another error and gives Failed.
  if (ok || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return ReadStatus::End;
  return ReadStatus::Failed;
}

bool IpcConnection::writeAll(std::string_view data) {
  while (!data.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      // A peer that stops reading must not block the caller forever.
      if (WaitForSingleObject(ov.hEvent, 3000) != WAIT_OBJECT_0) CancelIoEx(handle_, &ov);
      ok = TRUE;
    }
    if (ok) ok = GetOverlappedResult(handle_, &ov, &done, TRUE);
    CloseHandle(ov.hEvent);
    // A write that made no progress counts as failure, so the loop cannot spin without end.
    if (!ok || done == 0) return false;
    data.remove_prefix(done);
  }
  return true;
}

void IpcConnection::shutdown() {
  // A null OVERLAPPED cancels every pending operation on this handle from any thread of the
  // process.
  if (handle_) CancelIoEx(handle_, nullptr);
}

// An empty path; ipcEndpoint ignores it on this system.
Result<std::filesystem::path> runtimeDir() { return std::filesystem::path(); }

std::string ipcEndpoint(const std::filesystem::path&, std::int64_t pid, std::uint64_t session) {
  // Example: pid 4242 with session 3 gives \\.\pipe\veldra-mpv-4242-3.
  return "\\\\.\\pipe\\veldra-mpv-" + std::to_string(pid) + "-" + std::to_string(session);
}

void removeEndpoint(const std::string&) {}

std::int64_t processId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

}  // namespace veldra::platform

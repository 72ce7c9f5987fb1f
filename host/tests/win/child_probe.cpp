// The child program of the process tests. "report <file> [handle] args...":
// writes what it received to <file> and exits with code 7; "sleep": waits 30 s
// and exits with code 0 (the tests end it sooner).
//
// Report: one NUL-terminated record of facts, then every argument exactly as
// CommandLineToArgvW split it (UTF-8, NUL-terminated).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// "char" for the null device; the other kinds name what else it could be.
const char* kindOf(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 90;
  const std::wstring mode = argv[1];
  if (mode == L"sleep") {
    Sleep(30000);
    return 0;
  }
  if (mode != L"report" || argc < 4) return 91;

  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char byte = 0;
  DWORD got = 1;
  const bool inEnds = ReadFile(in, &byte, 1, &got, nullptr) && got == 0;
  DWORD wrote = 0;
  const bool outTakes = WriteFile(out, "x", 1, &wrote, nullptr) && wrote == 1;
  // A handle value the parent holds as inheritable; it must not exist here.
  const auto foreign = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[3], nullptr, 10)));
  DWORD flags = 0;
  const bool foreignOpen = GetHandleInformation(foreign, &flags) != 0;

  std::string report = std::string("console-window=") + (GetConsoleWindow() ? "yes" : "no") + " stdin=" + kindOf(in) +
                       " stdout=" + kindOf(out) + " stderr=" + kindOf(GetStdHandle(STD_ERROR_HANDLE)) +
                       " stdin-ends=" + (inEnds ? "yes" : "no") + " stdout-takes=" + (outTakes ? "yes" : "no") +
                       " foreign-handle=" + (foreignOpen ? "open" : "absent");
  report.push_back('\0');
  for (int i = 0; i < argc; ++i) {
    report += utf8(argv[i]);
    report.push_back('\0');
  }
  HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 92;
  DWORD n = 0;
  WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &n, nullptr);
  CloseHandle(file);
  LocalFree(argv);
  return 7;
}

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Order matters: these need the definitions of windows.h.
#include <dpapi.h>

#include <memory>

#include "win_security.h"
#include "win_text.h"

namespace veldra::platform::win {
namespace {

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// Prompts would need a window; the host protects only its own device key.
constexpr DWORD kNoUi = CRYPTPROTECT_UI_FORBIDDEN;

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> protectForUser(std::string_view plain) {
  using R = Result<std::string>;
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"VELDRA PLAYER", nullptr, nullptr, nullptr, kNoUi, &out)) {
    return R::failure(errorText(GetLastError()));
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(out.pbData);
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

Result<std::string> unprotectForUser(std::string_view blob) {
  using R = Result<std::string>;
  DATA_BLOB in = blobOf(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, kNoUi, &out)) {
    return R::failure(errorText(GetLastError()));
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(out.pbData);
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The plain copy in the system's buffer is wiped before it is freed.
  SecureZeroMemory(out.pbData, out.cbData);
  return plain;
}

bool isNameSurrogateReparsePoint(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // The tag comes with the directory entry; the entry itself is not opened,
  // so a link whose target is gone is still recognised.
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  // A reparse point whose tag cannot be read is not followed either.
  if (find == INVALID_HANDLE_VALUE) return true;
  FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0);
}

}  // namespace veldra::platform::win

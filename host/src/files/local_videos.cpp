/*
 * Walks the root folders depth-first with one Scan, which holds an entry budget shared by all
 * roots, the files collected and a set of lower-cased paths used to drop repeats. folder()
 * recurses into subfolders up to maxDepth, skips hidden and '$' names and links, and passes
 * regular files with a video extension to add(). add() records each file's path, name, folder,
 * size and modification time. When any folder() call returns false, the whole walk stops; the
 * result is then sorted newest first and cut to answerCap.
 */
#include "local_videos.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <unordered_set>

#include "platform.h"

namespace veldra::files {
namespace fs = std::filesystem;
namespace {

// Compared after lower-casing, so "Clip.MKV" matches "mkv".
constexpr std::array<std::string_view, 19> kExtensions = {"mp4",  "m4v", "mkv",  "avi", "mov", "wmv",  "flv",
                                                          "webm", "ts",  "m2ts", "mts", "mpg", "mpeg", "vob",
                                                          "3gp",  "ogv", "divx", "asf", "rmvb"};

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte or 11111xxx in lead position gives 0 and is rejected.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, which is below 0x80), surrogates and values past
    // U+10FFFF.
    if (cp < minimum[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

std::uint64_t millisSince1970(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  // Times before 1970 come out as 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

struct Scan {
  const ScanLimits& limits;
  std::size_t budget;
  std::vector<LocalVideo> found;
  std::unordered_set<std::string> seen;

  // The scan ends when the entry budget is spent or collectStop files are held.
  bool exhausted() const { return budget == 0 || found.size() >= limits.collectStop; }

  // Returns false when the whole scan must stop.
  bool folder(const fs::path& dir, int depth) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // An unlistable folder only ends itself; the caller goes on unless the limits are reached.
    if (ec) return !exhausted();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;  // an unreadable rest of a folder ends that folder
      if (exhausted()) return false;
      // Every entry costs budget, including skipped names, links and folders.
      --budget;
      const fs::directory_entry& entry = *it;
      const std::string name = platform::pathToUtf8(entry.path().filename());
      if (name.empty() || name[0] == '.' || name[0] == '$') continue;
      std::error_code sec;
      // Links (and junctions, which the standard library does not report as
      // links on every Windows toolchain) are never followed.
      if (entry.is_symlink(sec) || sec || platform::isUnreportedLink(entry.path())) continue;
      if (entry.is_directory(sec)) {
        // Roots are depth 0, so maxDepth 3 enters folders three levels below a root.
        if (depth < limits.maxDepth && !folder(entry.path(), depth + 1)) return false;
        continue;
      }
      if (!entry.is_regular_file(sec) || !hasVideoExtension(name)) continue;
      add(entry);
    }
    return !exhausted();
  }

  void add(const fs::directory_entry& entry) {
    // UTF-8 on every system (the standard library's narrow form is the ANSI
    // code page on Windows, which cannot hold every name).
    const std::string path = platform::pathToUtf8(entry.path());
    if (!validUtf8(path)) return;
    // The first file reached wins; a later path that differs only in ASCII case is dropped.
    if (!seen.insert(asciiLower(path)).second) return;
    std::error_code ec;
    LocalVideo v;
    v.path = path;
    v.name = platform::pathToUtf8(entry.path().filename());
    v.dir = entry.path().has_parent_path() ? platform::pathToUtf8(entry.path().parent_path()) : std::string();
    const auto size = entry.file_size(ec);
    // A size or time that cannot be read is recorded as 0.
    v.size = ec ? 0 : size;
    const auto time = entry.last_write_time(ec);
    v.modified = ec ? 0 : millisSince1970(time);
    found.push_back(std::move(v));
  }
};

}  // namespace

bool hasVideoExtension(std::string_view path) {
  // Both separators count, so Windows and POSIX paths both work.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // "movie" has no extension and fails; "movie." gives an empty extension, which is not in the
  // list.
  if (dot == std::string_view::npos) return false;
  const std::string ext = asciiLower(name.substr(dot + 1));
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

bool newerFirst(const LocalVideo& a, const LocalVideo& b) {
  if (a.modified != b.modified) return a.modified > b.modified;
  return asciiLower(a.name) < asciiLower(b.name);
}

std::vector<LocalVideo> scanLocalVideos(const std::vector<fs::path>& roots, const ScanLimits& limits) {
  // The budget is copied so that limits stays untouched.
  Scan scan{limits, limits.entryBudget, {}, {}};
  for (const auto& root : roots) {
    if (!scan.folder(root, 0)) break;
  }
  // A stable sort keeps discovery order among files with equal time and lower-case name.
  std::stable_sort(scan.found.begin(), scan.found.end(), newerFirst);
  // The cut comes after sorting, so the newest answerCap of up to collectStop files are kept.
  if (scan.found.size() > limits.answerCap) scan.found.resize(limits.answerCap);
  return std::move(scan.found);
}

}  // namespace veldra::files

// The local video scan behind list_local_videos: the user's video files in a
// few root folders, bounded in entries, files, depth and answer size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/host_api.h"

namespace veldra::files {

struct ScanLimits {
  std::size_t entryBudget = 50000;  // directory entries examined, all roots together
  std::size_t collectStop = 4000;   // the scan stops once this many files are collected
  int maxDepth = 3;                 // folders entered down to this many levels below a root
  std::size_t answerCap = 2000;     // files answered after sorting
};

// The nineteen video extensions, lower case, without the dot.
bool hasVideoExtension(std::string_view path);

// Scans `roots` in order (a root that cannot be listed is skipped). Blocking;
// runs on a worker thread and touches nothing but its own state. Names
// beginning with "." or "$" are skipped, symbolic links (and, on Windows,
// junctions) are never entered, a file reached twice (same full path ignoring
// letter case) is listed once. Sorted newest first, ties by lower-case name.
std::vector<LocalVideo> scanLocalVideos(const std::vector<std::filesystem::path>& roots, const ScanLimits& limits = {});

// Sort order of the answer, exposed for tests.
bool newerFirst(const LocalVideo& a, const LocalVideo& b);

}  // namespace veldra::files

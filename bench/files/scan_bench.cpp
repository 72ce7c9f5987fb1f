// Local video scan benchmark: a generated tree of 50,000 entries (depth <= 3)
// scanned by the product's scan and by `find` over the same tree; medians of
// several runs, and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "local_videos.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 10 top folders x 10 x 10 = 1,110 folders; files fill the rest of 50,000
// entries, one in eight a video.
std::size_t makeTree(const fs::path& root) {
  std::size_t entries = 0;
  std::vector<fs::path> leaves;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 10; ++c) {
        leaves.push_back(root / ("d" + std::to_string(a)) / ("e" + std::to_string(b)) / ("f" + std::to_string(c)));
        fs::create_directories(leaves.back());
      }
    }
  }
  entries = 10 + 100 + 1000;
  for (std::size_t i = 0; entries < 50000; ++i, ++entries) {
    const auto& dir = leaves[i % leaves.size()];
    const char* ext = i % 8 == 0 ? ".mkv" : ".jpg";
    std::ofstream(dir / ("file" + std::to_string(i) + ext)) << 'x';
  }
  return entries;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / "veldra-scan-bench";
  fs::remove_all(root);
  const std::size_t entries = makeTree(root);
  constexpr int kRuns = 7;
  std::vector<double> scan;
  std::vector<double> find;
  std::size_t found = 0;
  const std::string findCmd =
      "find '" + root.string() + "' -maxdepth 4 -iname '*.mkv' -printf '%p %s %T@\\n' > /dev/null";
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    found = veldra::files::scanLocalVideos({root}).size();
    scan.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    if (std::system(findCmd.c_str()) != 0) return 1;
    find.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double s = median(scan);
  const double f = median(find);
  std::printf(
      "local video scan of %zu entries (%zu answered): median %.1f ms; find over the same tree: median %.1f ms; "
      "ratio %.2f (target <= 1.5)\n",
      entries, found, s, f, s / f);
  fs::remove_all(root);
  return 0;
}

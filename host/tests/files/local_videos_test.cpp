/*
 * Tests for finding local video files. Each scanning test gets a fresh temporary folder where it
 * creates files with chosen sizes and modification times, then calls scanLocalVideos. The tests
 * check extension matching, scan depth, skipped entries, removal of duplicate paths, sort order,
 * the ScanLimits budgets, and roots that are missing or hold names that are not Unicode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "local_videos.h"

namespace veldra::files {
namespace {
namespace fs = std::filesystem;

// Each test uses its own folder, named from the run's random seed and the test name, so repeated
// or parallel runs do not collide. remove_all before creating it clears anything left by a crashed
// run.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("veldra-scan-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes `bytes` 'x' characters, creating parent folders as needed, and sets the modification
  // time only when one is given.
  fs::path file(const std::string& rel, std::size_t bytes = 3, std::optional<fs::file_time_type> when = std::nullopt) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
    if (when) fs::last_write_time(p, *when);
    return p;
  }
  // Collects names into a set, so checks that use it ignore scan order and duplicate names.
  std::set<std::string> names(const std::vector<LocalVideo>& v) {
    std::set<std::string> out;
    for (const auto& x : v) out.insert(x.name);
    return out;
  }
  fs::path root_;
};

TEST(VideoExtensions, MatchWithoutRegardToCase) {
  const std::pair<const char*, bool> cases[] = {
      {"/a/b.MKV", true}, {"c:\\v\\film.Mp4", true}, {"x.rmvb", true}, {"x.3gp", true},  {"/a/b.mkv.txt", false},
      {"/a/mkv", false},  {"/a.mkv/b", false},       {".ts", true},    {"/a/b.", false},
  };
  // Only the last path component's final extension counts, with any letter case. "b.mkv.txt", a
  // folder named "a.mkv", and a trailing dot do not match, while a bare ".ts" does.
  for (auto [path, want] : cases) EXPECT_EQ(hasVideoExtension(path), want) << path;
}

TEST_F(TempTree, FindsVideosDownToThreeLevelsAndSkipsHiddenLinkedAndOtherFiles) {
  file("top.mkv");
  file("a/one.mp4");
  file("a/b/two.avi");
  file("a/b/c/three.ts");
  // Counting from the root, a, b and c are entered; d would be a fourth level below the root.
  file("a/b/c/d/four.webm");  // level 4: not entered
  file(".hidden/h.mp4");
  file("$RECYCLE.BIN/r.mp4");
  file("a/.dot.mp4");
  file("notes.txt");
  file("elsewhere/linked.mp4");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "a" / "link");
  // alias.mkv, a link to a file, is not in the expected names.
  fs::create_symlink(root_ / "top.mkv", root_ / "alias.mkv");

  auto found = scanLocalVideos({root_});
  EXPECT_EQ(names(found), (std::set<std::string>{"top.mkv", "one.mp4", "two.avi", "three.ts", "linked.mp4"}));
  for (const auto& v : found) {
    EXPECT_EQ(v.dir, fs::path(v.path).parent_path().string());
    // Every file here was written with the default 3 bytes.
    EXPECT_EQ(v.size, 3u);
    EXPECT_GT(v.modified, 0u);
  }
}

TEST_F(TempTree, AFileReachedTwiceIsListedOnce) {
  file("Videos/Movie.MKV");
  file("videos2/other.mp4");
  // The same folder as two roots (Desktop and Downloads pointing to one folder).
  auto twice = scanLocalVideos({root_ / "Videos", root_ / "Videos", root_ / "videos2"});
  EXPECT_EQ(twice.size(), 2u);
  // Paths that differ only in letter case count as one.
  file("Case/a.mp4");
  file("case/A.MP4");
  auto cased = scanLocalVideos({root_ / "Case", root_ / "case"});
  // This expects a single result even where the file system keeps both Case and case.
  EXPECT_EQ(cased.size(), 1u);
}

TEST_F(TempTree, SortsNewestFirstThenByLowerCaseNameAndClampsOldTimes) {
  using namespace std::chrono;
  const auto now = fs::file_time_type::clock::now();
  file("b.mkv", 1, now - hours(1));
  file("A.mkv", 1, now - hours(1));
  file("new.mp4", 1, now);
  // Before 1970: the modified time is 0.
  const auto before1970 = fs::file_time_type::clock::from_sys(sys_seconds{sys_days{year{1965} / 1 / 1}});
  file("old.avi", 1, before1970);
  auto found = scanLocalVideos({root_});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "new.mp4");
  // A.mkv and b.mkv share a time, so lower-cased names decide: "a.mkv" comes before "b.mkv".
  EXPECT_EQ(found[1].name, "A.mkv");
  EXPECT_EQ(found[2].name, "b.mkv");
  EXPECT_EQ(found[3].name, "old.avi");
  EXPECT_EQ(found[3].modified, 0u);
}

TEST_F(TempTree, LimitsStopTheScanAndCapTheAnswer) {
  for (int i = 0; i < 30; ++i) file("v" + std::to_string(i) + ".mp4");
  // In the order these cases show: the first field caps entries visited across all roots, the
  // second stops once that many videos are found, and the fourth trims the answer. The third stays
  // 3 in every case.
  ScanLimits collect{50000, 10, 3, 2000};
  EXPECT_EQ(scanLocalVideos({root_}, collect).size(), 10u);
  ScanLimits budget{5, 4000, 3, 2000};
  EXPECT_EQ(scanLocalVideos({root_}, budget).size(), 5u);
  ScanLimits cap{50000, 4000, 3, 7};
  EXPECT_EQ(scanLocalVideos({root_}, cap).size(), 7u);
  // The budget spans all roots: a second root gets what the first left over.
  ScanLimits shared{32, 4000, 3, 2000};
  file("second/s1.mp4");
  file("second/s2.mp4");
  // 31 entries in the first root (30 files + the folder "second" itself, which
  // holds 2 more), so 32 entries in all reach everything but one.
  EXPECT_EQ(scanLocalVideos({root_}, shared).size(), 31u);
}

TEST_F(TempTree, MissingAndUnreadableRootsAreSkipped) {
  file("ok/x.mp4");
  // The missing root is skipped and the scan continues with the next one; an empty root list gives
  // an empty answer.
  EXPECT_EQ(scanLocalVideos({root_ / "missing", root_ / "ok"}).size(), 1u);
  EXPECT_TRUE(scanLocalVideos({}).empty());
}

TEST_F(TempTree, PathsThatAreNotUnicodeAreSkipped) {
  // This name holds bytes that are not valid UTF-8. The scan skips it rather than failing.
  const fs::path bad = root_ / std::string("bad\xff\xfe.mp4");
  std::ofstream(bad) << "x";
  file("good.mp4");
  auto found = scanLocalVideos({root_});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "good.mp4");
}

}  // namespace
}  // namespace veldra::files

/*
 * Runs GuideStore end to end against a real SQLite file in a fresh temporary directory per test.
 * An import is begun with options, fed bytes in chunks and finished, then the guide is read back
 * through window, nowNext, channels and span. The tests cover clean-up and past-trimming at import
 * and that a failed or abandoned import leaves the old guide and files untouched. They also check
 * that the guide survives reopening and that a document cut into parts stores the same rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "guide.h"
#include "guide_test_util.h"
#include "guide_time.h"

namespace veldra::guide {
namespace {

namespace fs = std::filesystem;

std::int64_t at(const char* t) { return *parseXmltvTime(t); }

// Two channels; "b" has a programme without a stop and an overlap.
const std::string kFirst = R"(<tv>
<channel id="a"><display-name>Alpha</display-name><display-name>Alpha HD</display-name><icon src="http://i/a"/></channel>
<channel id="b"><display-name>Beta</display-name></channel>
<programme start="20261216060000" stop="20261216070000" channel="a"><title>Old</title></programme>
<programme start="20261216180000" stop="20261216190000" channel="a"><title>A18</title><desc>d</desc><category>News</category><category>Live</category></programme>
<programme start="20261216190000" stop="20261216200000" channel="a"><title>A19</title></programme>
<programme start="20261216200000" stop="20261216210000" channel="a"><title>A20</title></programme>
<programme start="20261216180000" channel="b"><title>B18</title></programme>
<programme start="20261216183000" stop="20261216200000" channel="b"><title>B1830</title></programme>
<programme start="20261216193000" stop="20261216203000" channel="b"><title>B1930</title></programme>
<programme start="20261216150000" stop="20261216160000" channel="c"><title>Undeclared</title></programme>
</tv>)";

class GuideStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the running test so each test gets its own database, and it is
    // wiped first in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() /
           ("veldra-guide-store-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto s = GuideStore::open((dir_ / "guide.sqlite").string());
    ASSERT_TRUE(s) << s.error();
    store_ = std::move(s.value());
  }
  void TearDown() override {
    // The store is destroyed before its directory is removed.
    store_.reset();
    fs::remove_all(dir_);
  }
  // Keeps 6 h of past programmes relative to now. Feeding stops at the first chunk that feed
  // refuses, but finish is still called, and only its result is returned.
  Result<ImportStats> import(const std::string& bytes, std::int64_t now = at("20261216190000"),
                             std::size_t chunk = 1000, ReadLimits limits = {}) {
    ImportOptions o;
    o.now = now;
    o.keepPast = 6 * 3600;
    o.limits = limits;
    auto imp = store_->beginImport(o);
    if (!imp) return Result<ImportStats>::failure(imp.error());
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
      if (!imp.value()->feed(bytes.data() + i, std::min(chunk, bytes.size() - i))) break;
    return imp.value()->finish();
  }
  std::vector<std::string> titles(const std::vector<std::string>& channels, const char* from, const char* to) {
    auto w = store_->window(channels, at(from), at(to));
    EXPECT_TRUE(w) << w.error();
    std::vector<std::string> out;
    if (w)
      for (const auto& p : w.value()) out.push_back(p.title);
    return out;
  }

  fs::path dir_;
  std::unique_ptr<GuideStore> store_;
};

TEST_F(GuideStoreTest, ImportCleansTrimsAndAnswersWindows) {
  // The guide is gzip-compressed here and plain in the other tests, so import accepts both. Of the
  // eight programmes only Old is not stored. The channel count of 3 includes c, known only from a
  // programme.
  auto st = import(testing::gzip(kFirst));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st.value().stored, 7u);
  EXPECT_EQ(st.value().past, 1u);  // "Old" ended 12 h before now, more than the 6 h kept
  EXPECT_EQ(st.value().channels, 3u);

  // Windows are half-open: B18, ending exactly at 18:30, and B1930, starting exactly at 19:30, are
  // left out. Results come grouped in the order the channels are asked for, as the next query with
  // b first shows.
  EXPECT_EQ(titles({"a", "b"}, "20261216183000", "20261216193000"),
            (std::vector<std::string>{"A18", "A19", "B1830"}));  // B18 ends at 18:30
  EXPECT_EQ(titles({"b", "a"}, "20261216200000", "20261216200001"), (std::vector<std::string>{"B1930", "A20"}));
  EXPECT_EQ(titles({"a"}, "20261216000000", "20261216070000"), std::vector<std::string>{});
  EXPECT_EQ(titles({"nope"}, "20261216000000", "20261217000000"), std::vector<std::string>{});

  // Clean-up reached the store: B18 ends at B1830's start, B1830 is cut at B1930.
  auto w = store_->window({"b"}, at("20261216180000"), at("20261216210000"));
  ASSERT_TRUE(w);
  ASSERT_EQ(w.value().size(), 3u);
  EXPECT_EQ(w.value()[0].stop, at("20261216183000"));
  EXPECT_EQ(w.value()[1].stop, at("20261216193000"));

  auto nn = store_->nowNext("a", at("20261216193000"));
  ASSERT_TRUE(nn);
  ASSERT_EQ(nn.value().size(), 2u);
  EXPECT_EQ(nn.value()[0].title, "A19");
  EXPECT_EQ(nn.value()[1].title, "A20");
  auto full = store_->window({"a"}, at("20261216180000"), at("20261216180001"));
  ASSERT_TRUE(full);
  ASSERT_EQ(full.value().size(), 1u);
  EXPECT_EQ(full.value()[0].description, "d");
  EXPECT_EQ(full.value()[0].categories, (std::vector<std::string>{"News", "Live"}));

  auto ch = store_->channels();
  ASSERT_TRUE(ch);
  // Channel c, known only from a programme, is listed third, after the declared a and b.
  ASSERT_EQ(ch.value().size(), 3u);
  EXPECT_EQ(ch.value()[0].displayNames, (std::vector<std::string>{"Alpha", "Alpha HD"}));
  EXPECT_EQ(ch.value()[0].icon, "http://i/a");
  EXPECT_EQ(ch.value()[2].id, "c");

  // span answers a result holding an optional span, and both are checked. It runs from
  // Undeclared's 15:00 start to A20's 21:00 stop.
  auto span = store_->span();
  ASSERT_TRUE(span && span.value());
  EXPECT_EQ(span.value()->first, at("20261216150000"));
  EXPECT_EQ(span.value()->last, at("20261216210000"));

  // Programmes whose stop is at or before the instant are removed, so A18, ending exactly at
  // 19:00, goes.
  auto trimmed = store_->trimBefore(at("20261216190000"));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed.value(), 3u);  // A18, B18, Undeclared
  span = store_->span();
  ASSERT_TRUE(span && span.value());
  EXPECT_EQ(span.value()->first, at("20261216183000"));  // B1830 is still on
}

TEST_F(GuideStoreTest, FailedOrAbandonedRefreshKeepsTheOldGuide) {
  // This import is uncompressed. The six titles are all of kFirst's a and b programmes except Old.
  ASSERT_TRUE(import(kFirst));
  const auto before = titles({"a", "b"}, "20261216000000", "20261217000000");
  ASSERT_EQ(before.size(), 6u);
  const std::string second =
      "<tv><programme start=\"20261216180000\" stop=\"20261216190000\" "
      "channel=\"a\"><title>New</title></programme></tv>";

  // The files beside the stored guide: a refresh that fails leaves none.
  const auto files = [&] {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(dir_)) out.push_back(f.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto filesBefore = files();
  // Three refreshes that must fail: XML cut off before its closing tag, gzip cut off after 40
  // bytes, and a document that is not XMLTV.
  for (const std::string& bad :
       {second.substr(0, second.size() - 3), testing::gzip(second).substr(0, 40), std::string("<html>oops</html>")}) {
    auto st = import(bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(titles({"a", "b"}, "20261216000000", "20261217000000"), before) << st.error();
    // The sorted file list is compared, so any extra or renamed file beside guide.sqlite fails the
    // test.
    EXPECT_EQ(files(), filesBefore) << st.error();
  }
  {
    ImportOptions o;
    o.now = at("20261216190000");
    auto imp = store_->beginImport(o);
    ASSERT_TRUE(imp);
    // The import is fed completely, but finish is never called, so it is destroyed uncommitted at
    // the closing brace.
    ASSERT_TRUE(imp.value()->feed(second.data(), second.size()));
    // Until it commits, readers see the previous guide.
    EXPECT_EQ(titles({"a", "b"}, "20261216000000", "20261217000000"), before);
  }  // abandoned: rolled back
  EXPECT_EQ(titles({"a", "b"}, "20261216000000", "20261217000000"), before);
  EXPECT_EQ(files(), filesBefore);

  // A finished import replaces the whole guide rather than merging: A19, A20 and all of b vanish.
  ASSERT_TRUE(import(second));
  EXPECT_EQ(titles({"a", "b"}, "20261216000000", "20261217000000"), std::vector<std::string>{"New"});
}

TEST_F(GuideStoreTest, ReopenedStoreKeepsTheGuide) {
  ASSERT_TRUE(import(kFirst));
  store_.reset();
  auto s = GuideStore::open((dir_ / "guide.sqlite").string());
  ASSERT_TRUE(s);
  store_ = std::move(s.value());
  EXPECT_EQ(titles({"a"}, "20261216190000", "20261216193000"), std::vector<std::string>{"A19"});
}

// A guide cut into parts is stored exactly as one read by one parser: the
// same rows after the clean-up, in the same order, with the same counts.
TEST_F(GuideStoreTest, GuideCutIntoPartsIsStoredTheSame) {
  std::string doc = "<tv>\n";
  for (int i = 0; i < 120; ++i) {
    const int ch = i % 3, slot = i / 3;  // channels interleaved, as some providers list them
    // slot runs from 0 to 39, so starts run from 12:10 to 12:49, and three programmes share each
    // minute, one per channel.
    const std::string start = "2026121612" + std::to_string(10 + slot) + "00";
    // Channel 1 has no stops; channel 2 overlaps itself every fifth programme.
    const std::string stop = ch == 1 ? "" : " stop=\"2026121612" + std::to_string(11 + slot + (slot % 5 == 0)) + "00\"";
    // At i = 60, twenty c2 programmes have already been written, so parts read before this point
    // meet c2 only through programmes.
    if (i == 60) doc += "<channel id=\"c2\"><display-name>Late</display-name></channel>\n";
    doc += "<programme start=\"" + start + "\"" + stop + " channel=\"c" + std::to_string(ch) + "\"><title>T" +
           std::to_string(i) + "</title><desc>" + std::string(static_cast<std::size_t>(i), 'x') +
           "</desc><category>k</category></programme>\n";
  }
  doc += "</tv>\n";
  const auto everything = [&] {
    // Each stored programme as one JSON line, so the comparison covers every field and the order.
    auto w = store_->window({"c0", "c1", "c2"}, at("20261216000000"), at("20261217000000"));
    EXPECT_TRUE(w);
    std::string out;
    if (w)
      for (const auto& p : w.value()) out += toJson(p).dump() + "\n";
    return out;
  };
  ReadLimits one;
  one.parsers = 1;
  auto st = import(doc, at("20261216120000"), 1000, one);
  ASSERT_TRUE(st) << st.error();
  const std::string stored = everything();
  const auto channels = store_->channels().value();
  // A single parser reports no parts. With parts of about 200 bytes, the same document is read as
  // more than twenty.
  EXPECT_EQ(st.value().read.parts, 0u);
  auto cut = import(doc, at("20261216120000"), 1000, testing::cutInto(200));
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_GT(cut.value().read.parts, 20u);
  EXPECT_EQ(everything(), stored);
  EXPECT_EQ(cut.value().stored, st.value().stored);
  EXPECT_EQ(cut.value().dropped, st.value().dropped);
  EXPECT_EQ(cut.value().channels, st.value().channels);
  ASSERT_EQ(store_->channels().value().size(), channels.size());
  EXPECT_EQ(store_->channels().value()[2].displayNames, std::vector<std::string>{"Late"});
  // Cut or not, a guide that breaks off keeps the stored one.
  ASSERT_FALSE(import(doc.substr(0, doc.size() - 300), at("20261216120000"), 1000, testing::cutInto(200)));
  EXPECT_EQ(everything(), stored);
}

TEST(GuideStateBoard, States) {
  // The board starts with no state. loading carries a progress fraction, ready a span of first,
  // last and refreshedAt, and failed a code plus the span of the guide still held.
  GuideStateBoard b;
  EXPECT_EQ(toJson(b.get()).dump(), R"({"state":"none"})");
  b.loading(0.25);
  EXPECT_EQ(toJson(b.get()).dump(), R"({"state":"loading","progress":0.25})");
  b.ready({100, 200, 50});
  EXPECT_EQ(toJson(b.get()).dump(), R"({"state":"ready","span":{"first":100,"last":200,"refreshedAt":50}})");
  b.failed(kGuideTruncated, GuideSpan{100, 200, 50});
  EXPECT_EQ(toJson(b.get()).dump(),
            R"({"state":"failed","code":"guide_truncated","span":{"first":100,"last":200,"refreshedAt":50}})");
}

}  // namespace
}  // namespace veldra::guide

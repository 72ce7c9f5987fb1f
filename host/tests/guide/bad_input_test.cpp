/*
 * Tests of the XMLTV guide reader on bad input. Each damaged document must give its specific
 * failure code, whether fed in large or tiny chunks, and expectSameWhenCut checks that reading the
 * guide cut into parts gives the same code and sink contents. A seeded random-damage loop checks
 * that only known codes come out. The last test runs the guide tool as a process and checks its
 * output, its standard-input mode and its exit status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "guide_test_util.h"

namespace veldra::guide {
namespace {

using testing::Collect;
using testing::expectSameWhenCut;
using testing::gzip;
using testing::parse;

// Builds a one-channel guide of n programmes. Start times are "20261216" followed by 100000 +
// i*100, so i=0 gives 100000, i=1 gives 100100, and i=60 gives 106000, the text searched for
// later.
std::string programmes(int n, const std::string& desc = "d") {
  std::string doc = "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"c\"><display-name>C</display-name></channel>\n";
  for (int i = 0; i < n; ++i)
    doc += "<programme start=\"20261216" + std::to_string(100000 + i * 100) + " +0000\" channel=\"c\"><title>T" +
           std::to_string(i) + "</title><desc>" + desc + "</desc></programme>\n";
  return doc + "</tv>\n";
}

TEST(XmltvBadInput, ClearCodes) {
  const std::string good = programmes(20);
  const std::string zipped = gzip(good);
  std::string badMethod = zipped;
  // Byte 2 of a gzip header is the compression method; 7 replaces deflate.
  badMethod[2] = 7;  // compression method other than deflate
  std::string badCheck = zipped;
  // The gzip trailer ends with a 4-byte CRC-32 and then a 4-byte size, so size-6 falls inside the
  // CRC and one bit is flipped there.
  badCheck[badCheck.size() - 6] = static_cast<char>(badCheck[badCheck.size() - 6] ^ 1);  // CRC-32
  // Entity b expands a six times. Any internal entity declaration must fail with kGuideEntity,
  // however small its expansion.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE tv [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
      "<tv><programme start=\"20261216200000\" channel=\"c\"><title>&b;</title></programme></tv>";
  // The size cap applies to unpacked bytes: 3 MiB of spaces is over the 1 MiB cap even though the
  // packed file is small.
  const std::string bomb = gzip(std::string(3 << 20, ' '), 9);  // 3 MiB of spaces, a few KiB packed
  ReadLimits small;
  small.maxBytes = 1 << 20;
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
    ReadLimits limits;
  };
  // M3U and JSON text are not XML at all. An HTML page is XML but has no XMLTV root, so it gets a
  // different code.
  const Case cases[] = {
      {"empty", "", kGuideNotXml, {}},
      {"not xml", "#EXTM3U\n#EXTINF:-1,x\nhttp://h/1\n", kGuideNotXml, {}},
      {"html page", "<html><body>Not found</body></html>", kGuideNotXmltv, {}},
      {"json", "{\"user_info\":{\"auth\":0}}", kGuideNotXml, {}},
      {"truncated plain", good.substr(0, good.size() / 2), kGuideTruncated, {}},
      {"truncated gzip", zipped.substr(0, zipped.size() - 9), kGuideTruncated, {}},
      {"gzip magic only", std::string("\x1F\x8B", 2), kGuideTruncated, {}},
      {"gzip of another method", badMethod, kGuideBadGzip, {}},
      {"gzip with a wrong check", badCheck, kGuideBadGzip, {}},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><tv></tv>", kGuideEncoding, {}},
      {"entity declarations", laughs, kGuideEntity, {}},
      {"undefined entity",
       "<tv><programme start=\"20261216200000\" channel=\"c\"><title>&nbsp;</title></programme></tv>",
       kGuideEntity,
       {}},
      {"external entity", "<!DOCTYPE tv [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><tv>&x;</tv>", kGuideEntity, {}},
      {"over the cap, plain", programmes(2000, std::string(1000, 'x')), kGuideTooLarge, small},
      {"over the cap, gzip bomb", bomb, kGuideTooLarge, small},
  };
  for (const auto& c : cases) {
    // Each case is read in 64 KiB chunks and in 1-byte chunks; inputs over 100000 bytes skip the
    // 1-byte pass to save time.
    for (std::size_t chunk : {std::size_t{1} << 16, std::size_t{1}}) {
      if (chunk == 1 && c.bytes.size() > 100000) continue;
      Collect sink;
      EXPECT_EQ(parse(c.bytes, sink, chunk, c.limits), c.code) << c.name << " in chunks of " << chunk;
      // The same input cut into parts of 256 bytes must give the same result.
      expectSameWhenCut(c.bytes, 256, chunk, std::string(c.name) + " cut, in chunks of " + std::to_string(chunk),
                        c.limits);
    }
  }
}

// Faults deep inside a guide that the reader cuts into parts: the same code
// and detail (with the line) as with one parser, and what was read before the
// fault reaches the sink the same.
TEST(XmltvBadInput, FaultsInsideACutGuide) {
  // Descriptions carry a UTF-8 é, an escaped ampersand and markup, so a cut can fall inside any of
  // them.
  const std::string good = programmes(80, "caf\xC3\xA9 &amp; <b>bold</b>");
  const std::size_t at = good.find("<programme start=\"20261216106000");
  ASSERT_NE(at, std::string::npos);
  // Inserts text right before the programme with i=60, well inside the document, so faults are
  // found after many programmes were read.
  const auto with = [&](const std::string& insert) { return good.substr(0, at) + insert + good.substr(at); };
  ReadLimits small;
  // The cap is 100 bytes under the full size, so the guide goes over it only near its end.
  small.maxBytes = good.size() - 100;
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
    ReadLimits limits;
  };
  const Case cases[] = {
      {"undefined entity",
       with("<programme start=\"20261216200000\" channel=\"c\"><title>&nbsp;</title></programme>"),
       kGuideEntity,
       {}},
      {"mismatched tag",
       with("<programme start=\"20261216200000\" channel=\"c\"><title>x</desc></programme>"),
       kGuideNotXml,
       {}},
      {"an element left open", with("<extra>"), kGuideNotXml, {}},
      {"a stray end tag", with("</extra>"), kGuideNotXml, {}},
      {"the root closed early", with("</tv>\n"), kGuideNotXml, {}},
      {"a control character in a tag (read as a space)",
       with("<programme start=\"20261216200000\" channel=\"c\"\x01/>"),
       "",
       {}},
      {"an unclosed comment", with("<!-- "), kGuideTruncated, {}},
      {"an unclosed CDATA section", with("<![CDATA["), kGuideTruncated, {}},
      {"a DOCTYPE inside", with("<!DOCTYPE tv [<!ENTITY a \"x\">]>"), kGuideNotXml, {}},
      {"invalid UTF-8",
       with("<programme start=\"20261216200000\" channel=\"c\"><title>\xC3(</title></programme>"),
       kGuideNotXml,
       {}},
      {"truncated", good.substr(0, good.size() * 2 / 3), kGuideTruncated, {}},
      {"truncated gzip", gzip(good).substr(0, gzip(good).size() / 2), kGuideTruncated, {}},
      {"over the cap", good, kGuideTooLarge, small},
      {"fine", good, "", {}},
  };
  for (const auto& c : cases)
    for (std::size_t part : {std::size_t{64}, std::size_t{700}})
      for (std::size_t chunk : {std::size_t{5}, std::size_t{300}, std::size_t{1} << 20}) {
        const std::string label =
            std::string(c.name) + ", parts of " + std::to_string(part) + ", chunks of " + std::to_string(chunk);
        // Each case is read with 2 part sizes times 3 chunk sizes; expectSameWhenCut returns the
        // code it got, which must equal the expected one.
        EXPECT_EQ(expectSameWhenCut(c.bytes, part, chunk, label, c.limits), c.code) << label;
      }
}

// Random damage to a valid guide, plain and gzip: every read ends with
// success or one of the codes, never a crash (this suite also runs under
// AddressSanitizer), and what was read keeps its invariants.
TEST(XmltvBadInput, BoundedRandomDamage) {
  // The empty string stands for success, the one outcome besides the listed codes.
  const std::set<std::string> codes = {
      "", kGuideTruncated, kGuideBadGzip, kGuideNotXml, kGuideNotXmltv, kGuideEncoding, kGuideEntity, kGuideTooLarge};
  const std::string base = programmes(40, "caf\xC3\xA9 &amp; <b>bold</b>");
  // A fixed start value makes the damage the same on every run.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::size_t succeeded = 0;
  for (int round = 0; round < 600; ++round) {
    // Every third round damages the gzip form instead of the plain text.
    const bool zipped = round % 3 == 0;
    std::string bytes = zipped ? gzip(base) : base;
    switch (next() % 4) {
      case 0:  // flip bytes
        for (int k = 0; k < 1 + static_cast<int>(next() % 8); ++k)
          bytes[next() % bytes.size()] = static_cast<char>(next());
        break;
      case 1:  // cut
        // Cuts anywhere from nothing up to one byte short of the whole.
        bytes.resize(next() % bytes.size());
        break;
      case 2:  // insert random bytes
        bytes.insert(next() % bytes.size(), std::string(1 + next() % 64, static_cast<char>(next())));
        break;
      default:  // splice a piece of itself elsewhere
        bytes.insert(next() % bytes.size(), bytes.substr(next() % bytes.size(), next() % 200));
    }
    Collect sink;
    ReadLimits limits;
    // A 64 KiB cap, so the inserts and splices can push a guide over it and give kGuideTooLarge.
    limits.maxBytes = 64 * 1024;
    // The chunk size varies from 1 to 700 bytes per round.
    const std::string code = parse(bytes, sink, 1 + next() % 700, limits);
    EXPECT_TRUE(codes.count(code)) << "round " << round << ": " << code;
    succeeded += code.empty();
    // Every programme that reached the sink must have a channel.
    for (const auto& p : sink.programmes) EXPECT_FALSE(p.channel.empty());
    // Cut into parts of a few programmes, the damaged guide reads the same.
    expectSameWhenCut(bytes, 32 + next() % 400, 1 + next() % 700, "round " + std::to_string(round) + " cut", limits);
  }
  // The damage is not so heavy that nothing ever parses (then the test would
  // only exercise the first bytes).
  EXPECT_GT(succeeded, 10u);
}

// Runs a shell command and collects its standard output. status receives pclose's result; if popen
// fails, status is left unchanged and the output is empty.
std::string run(const std::string& command, int& status) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = pclose(p);
  return out;
}

TEST(GuideTool, DumpsCleanedProgrammesInFileOrder) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps parallel runs apart.
  const fs::path dir = fs::temp_directory_path() / ("veldra-guide-tool-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Times carry +0100, so the expected output in Z is one hour earlier. Each stop ends up as the
  // start of the next programme on the same channel: B1 has no stop and gets B2's 19:30Z, and A1's
  // own 19:30Z stop becomes A2's 19:00Z start. Output stays in file order.
  const std::string doc =
      "<tv><programme start=\"20261216200000 +0100\" channel=\"b\"><title>B1 \"quoted\"</title></programme>"
      "<programme start=\"20261216190000 +0100\" stop=\"20261216203000 +0100\" "
      "channel=\"a\"><title>A1</title></programme>"
      "<programme start=\"20261216203000 +0100\" stop=\"20261216210000 +0100\" "
      "channel=\"b\"><title>B2</title></programme>"
      "<programme start=\"20261216200000 +0100\" stop=\"20261216210000 +0100\" "
      "channel=\"a\"><title>A2</title></programme>"
      "</tv>";
  std::ofstream(dir / "g.xml.gz", std::ios::binary) << gzip(doc);
  // The first 100 bytes of the guide, ending mid-document.
  std::ofstream(dir / "bad.xml", std::ios::binary) << doc.substr(0, 100);
  int status = -1;
  const std::string out = run(std::string(VELDRA_GUIDE_TOOL) + " dump " + (dir / "g.xml.gz").string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      out,
      "{\"channel\":\"b\",\"start\":\"2026-12-16T19:00:00Z\",\"stop\":\"2026-12-16T19:30:00Z\",\"title\":\"B1 "
      "\\\"quoted\\\"\"}\n"
      "{\"channel\":\"a\",\"start\":\"2026-12-16T18:00:00Z\",\"stop\":\"2026-12-16T19:00:00Z\",\"title\":\"A1\"}\n"
      "{\"channel\":\"b\",\"start\":\"2026-12-16T19:30:00Z\",\"stop\":\"2026-12-16T20:00:00Z\",\"title\":\"B2\"}\n"
      "{\"channel\":\"a\",\"start\":\"2026-12-16T19:00:00Z\",\"stop\":\"2026-12-16T20:00:00Z\",\"title\":\"A2\"}\n");
  // Standard input, and the failure code on standard error with a non-zero exit.
  const std::string piped =
      run("cat " + (dir / "g.xml.gz").string() + " | " + VELDRA_GUIDE_TOOL + " dump - | wc -l", status);
  EXPECT_EQ(piped, "4\n");
  const std::string err = run(std::string(VELDRA_GUIDE_TOOL) + " dump " + (dir / "bad.xml").string() + " 2>&1", status);
  EXPECT_NE(status, 0);
  // The failure code starts standard error, followed by ": " and the detail.
  EXPECT_EQ(err.rfind("guide_truncated: ", 0), 0u) << err;
  // A file that does not exist must also give a non-zero exit.
  run(std::string(VELDRA_GUIDE_TOOL) + " dump " + (dir / "none.xml").string() + " 2>/dev/null", status);
  EXPECT_NE(status, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veldra::guide

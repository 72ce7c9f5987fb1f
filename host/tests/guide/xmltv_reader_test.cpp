/*
 * Checks the XMLTV reader against fixed and generated guides. Each test feeds bytes to an
 * `XmltvParser`, either directly or through the `parse` helper, and reads what it delivered to a
 * `Collect` sink. The sink holds the channels and programmes in the order the reader gave them.
 * Other checks look at the parser's `stats()` or a `ReadStats`. The cases cover chunk sizes, gzip
 * input, single-byte encodings, size limits, control characters and stopping from the sink. The
 * `varied` builder makes larger guides, so the tests can check that cutting a guide into parts
 * reads the same as one parser does.
 */
#include <gtest/gtest.h>

#include "guide_test_util.h"
#include "guide_time.h"

namespace veldra::guide {
namespace {

using testing::Collect;
using testing::cutInto;
using testing::expectSameWhenCut;
using testing::gzip;
using testing::parse;

// One channel with an empty id, which the sink never sees. Four programmes, of which the sink gets
// two (the first and the CDATA one). The other two, with a bad start and with no channel, are
// dropped, and the stats report two refused.
const std::string kGuide = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE tv SYSTEM "xmltv.dtd">
<tv generator-info-name="test">
  <channel id="one.tv">
    <display-name lang="en">One</display-name>
    <display-name>One HD</display-name>
    <icon src="http://img/one.png"/>
    <url>http://one.tv</url>
  </channel>
  <channel id=""><display-name>no id</display-name></channel>
  <programme start="20261216200000 +0100" stop="20261216210000 +0100" channel="one.tv">
    <title lang="en">  News &amp; Weather &#233;t&#xE9; </title>
    <title lang="fr">Nouvelles</title>
    <sub-title>Evening</sub-title>
    <desc>Line one
line <b>two</b></desc>
    <category>News</category><category>Weather</category>
    <episode-num system="xmltv_ns">1.2.</episode-num>
    <episode-num system="onscreen">S02E03</episode-num>
    <icon src="http://img/p.png"/>
  </programme>
  <programme start="bad" channel="one.tv"><title>refused</title></programme>
  <programme start="20261216210000 +0100"><title>no channel</title></programme>
  <programme start="20261216210000 +0100" channel="two.tv"><title><![CDATA[A <b>CDATA</b> title]]></title></programme>
</tv>
)";

// Holds the expected reading of `kGuide`, shared by every way of feeding it. Only the size checks
// and a few others carry `label`, so a failing run can be told apart from the loop variables.
void expectGuide(const Collect& c, const std::string& label) {
  ASSERT_EQ(c.channels.size(), 1u) << label;
  EXPECT_EQ(c.channels[0].id, "one.tv");
  EXPECT_EQ(c.channels[0].displayNames, (std::vector<std::string>{"One", "One HD"}));
  EXPECT_EQ(c.channels[0].icon, "http://img/one.png");
  ASSERT_EQ(c.programmes.size(), 2u) << label;
  const auto& p = c.programmes[0];
  EXPECT_EQ(p.channel, "one.tv");
  // The start of 20:00 at +0100 less one hour gives 19:00:00Z, so offsets are applied before
  // formatting in UTC.
  EXPECT_EQ(formatIsoUtc(p.start), "2026-12-16T19:00:00Z");
  EXPECT_EQ(formatIsoUtc(p.stop), "2026-12-16T20:00:00Z");
  // The surrounding spaces are trimmed, and `&amp;` and both the decimal and hex references become
  // UTF-8. Only the first `<title>` is kept; the French one is ignored.
  EXPECT_EQ(p.title, "News & Weather \xC3\xA9t\xC3\xA9") << label;
  EXPECT_EQ(p.subTitle, "Evening");
  // The `<b>` markup inside the description is dropped but its text stays, and the line break is
  // kept as a single newline.
  EXPECT_EQ(p.description, "Line one\nline two");
  EXPECT_EQ(p.categories, (std::vector<std::string>{"News", "Weather"}));
  // The onscreen form is taken although the `xmltv_ns` one comes first.
  EXPECT_EQ(p.episodeNum, "S02E03");
  EXPECT_EQ(p.icon, "http://img/p.png");
  EXPECT_EQ(c.programmes[1].channel, "two.tv");
  EXPECT_EQ(c.programmes[1].stop, kNoStop);
  // The CDATA content is taken literally, markup and all, while the `<b>` in the description above
  // was stripped.
  EXPECT_EQ(c.programmes[1].title, "A <b>CDATA</b> title");
}

// A chunk of 1 splits every tag, entity and gzip header field. A chunk of 1 MiB is larger than the
// whole document, so it goes in one `feed`. Every combination must give the same result.
TEST(XmltvReader, SameResultPlainOrGzipInAnyChunking) {
  for (bool zipped : {false, true})
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
      Collect c;
      const std::string label = std::string(zipped ? "gzip" : "plain") + " chunk " + std::to_string(chunk);
      XmltvParser p(c);
      const std::string bytes = zipped ? gzip(kGuide) : kGuide;
      // The last chunk is shortened with `std::min` so nothing is read past the end of `bytes`.
      for (std::size_t at = 0; at < bytes.size(); at += chunk)
        ASSERT_TRUE(p.feed(bytes.data() + at, std::min(chunk, bytes.size() - at))) << label << ": " << p.detail();
      // `finish` is needed to flush what is still buffered; a document that ended early would fail
      // here.
      ASSERT_TRUE(p.finish()) << label << ": " << p.detail();
      EXPECT_EQ(p.stats().gzip, zipped);
      EXPECT_EQ(p.stats().refused, 2u) << label;
      // `bytesXml` counts the XML after gunzip, so it equals the plain length in both modes.
      EXPECT_EQ(p.stats().bytesXml, kGuide.size());
      expectGuide(c, label);
    }
}

// The document is split mid-text into two gzip members placed back to back. The reader must join
// them into one XML stream rather than stop after the first member.
TEST(XmltvReader, ConcatenatedGzipMembersAreOneDocument) {
  const auto half = kGuide.size() / 2;
  Collect c;
  // An empty string from `parse` means the read succeeded; here it is fed 5 bytes at a time.
  EXPECT_EQ(parse(gzip(kGuide.substr(0, half)) + gzip(kGuide.substr(half), 1), c, 5), "");
  expectGuide(c, "two members");
}

TEST(XmltvReader, DeclaredSingleByteEncodings) {
  // "Café" in Latin-1, and the euro sign of Windows-1252 (0x80).
  for (auto [enc, byte, want] :
       {std::tuple{"ISO-8859-1", '\xE9', "Caf\xC3\xA9"}, std::tuple{"windows-1252", '\x80', "Caf\xE2\x82\xAC"}}) {
    // The only non-ASCII byte in this document is the one encoded byte, so the title check shows
    // the declared encoding was applied.
    const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + enc +
                            "\"?><tv><programme start=\"20261216200000\" channel=\"c\"><title>Caf" + byte +
                            "</title></programme></tv>";
    Collect c;
    ASSERT_EQ(parse(doc, c), "") << enc;
    ASSERT_EQ(c.programmes.size(), 1u);
    EXPECT_EQ(c.programmes[0].title, want) << enc;
  }
}

// Each limit is hit at once. `maxShortText` applies to the title, `maxLongText` to the
// description, and `maxRepeats` caps the repeated categories at 2 of the 3.
TEST(XmltvReader, LongTextsAreCutAtACharacter) {
  ReadLimits limits;
  limits.maxLongText = 10;
  limits.maxShortText = 5;
  limits.maxRepeats = 2;
  // "é" is two bytes: a cut after 5 bytes of "aaaaé" would split it.
  const std::string doc =
      "<tv><programme start=\"20261216200000\" channel=\"c\"><title>aaaa\xC3\xA9xyz</title>"
      "<desc>" +
      std::string(100000, 'd') +
      "</desc><category>1</category><category>2</category>"
      "<category>3</category></programme></tv>";
  Collect c;
  // The 100000-byte description must be cut, not refused, so the read still succeeds.
  ASSERT_EQ(parse(doc, c, 4096, limits), "");
  ASSERT_EQ(c.programmes.size(), 1u);
  // Four bytes, not five: the fifth byte would be the first half of the two-byte "é", so the cut
  // backs off to the character boundary.
  EXPECT_EQ(c.programmes[0].title, "aaaa");
  EXPECT_EQ(c.programmes[0].description, std::string(10, 'd'));
  // The third category is dropped by `maxRepeats`, but the programme is still delivered.
  EXPECT_EQ(c.programmes[0].categories.size(), 2u);
}

TEST(XmltvReader, ControlCharactersBecomeSpaces) {
  // The NUL is appended as a char because a string literal would end at it. Each control byte
  // becomes one space, so "a", \x01 and NUL give "a" followed by two spaces.
  const std::string doc = std::string("<tv><programme start=\"20261216200000\" channel=\"c\"><title>a\x01") + '\0' +
                          "b\x1B" + "c</title></programme></tv>";
  Collect c;
  ASSERT_EQ(parse(doc, c), "");
  ASSERT_EQ(c.programmes.size(), 1u);
  EXPECT_EQ(c.programmes[0].title, "a  b c");
}

// A non-null string returned from `programme()` ends the read, and `parse` passes that same string
// back.
TEST(XmltvReader, SinkCanStopTheRead) {
  struct StopAtSecond : Collect {
    const char* programme(const XmltvProgramme& p) override {
      Collect::programme(p);
      return programmes.size() == 2 ? "stop_here" : nullptr;
    }
  } sink;
  std::string doc = "<tv>";
  // The start strings differ only in their last digit, so all five are valid. The self-closing
  // programmes, with no title, are still delivered.
  for (int i = 0; i < 5; ++i) doc += "<programme start=\"2026121620000" + std::to_string(i) + "\" channel=\"c\"/>";
  // Feeding one byte at a time shows the stop takes effect at once: the third programme is never
  // handed to the sink.
  EXPECT_EQ(parse(doc + "</tv>", sink, 1), "stop_here");
  EXPECT_EQ(sink.programmes.size(), 2u);
}

// A guide with what a cut must survive: channels declared between
// programmes, comments, processing instructions and CDATA at the top level
// (some holding "<programme" text), entities and character references, CR LF
// line ends, control characters, empty and refused programmes.
std::string varied(const std::string& prolog, int n = 60, const std::string& title = "Caf&#233; &amp; co") {
  // The first comment holds "<programme" text, so a reader that searched for that text would find
  // a false programme start.
  std::string doc =
      prolog + "<tv generator-info-name=\"t\">\n<!-- <programme start=\"20261216200000\" channel=\"x\"> -->\n";
  for (int i = 0; i < n; ++i) {
    const std::string ch = "ch" + std::to_string(i % 4);
    // For example, i = 5 gives the hour digit 5 and the offset +0200. The `i % 3` term cycles the
    // offset through +0000, +0100 and +0200.
    const std::string start = "202612161" + std::to_string(i % 10) + "0000 +0" + std::to_string(i % 3) + "00";
    // Channels appear every ninth step, between programmes, not only before them.
    if (i % 9 == 0)
      doc += "<channel id=\"" + ch + "\"><display-name>Chan " + std::to_string(i) + "</display-name></channel>\n";
    if (i % 11 == 3)
      doc +=
          "<!-- a comment\n<programme start=\"20261216200000\" channel=\"hidden\"><title>no</title></programme>\n-->\n";
    if (i % 13 == 5) doc += "<![CDATA[ <programme start=\"20261216200000\" channel=\"cdata\"> ]]>\r\n";
    if (i % 17 == 7) doc += "<?pi <programme ?>\n";
    // Every seventh step gives an empty self-closing programme. The `continue` keeps the full
    // programme from also being written for that step.
    if (i % 7 == 6) {
      doc += "<programme start=\"" + start + "\" channel=\"" + ch + "\"/>\n";
      continue;
    }
    // For example, i = 2 and i = 21 give a start the reader refuses.
    if (i % 19 == 2) {
      doc += "<programme start=\"bad\" channel=\"" + ch + "\"><title>refused</title></programme>\n";
      continue;
    }
    // A tab follows the element name, and the opening tag ends in CR LF. The sub-title holds \x01,
    // and the description grows by 7 bytes per step and ends in CDATA, so parts differ in size.
    doc += "<programme\tstart=\"" + start + "\" stop=\"202612162" + std::to_string(i % 4) + "0000\" channel=\"" + ch +
           "\">\r\n  <title>" + title + " " + std::to_string(i) + "</title><sub-title>s\x01</sub-title>\n  <desc>" +
           std::string(static_cast<std::size_t>(i * 7), 'd') + " <![CDATA[<b>]]></desc><category>c" +
           std::to_string(i % 5) + "</category>\n  <episode-num system=\"onscreen\">E" + std::to_string(i) +
           "</episode-num><icon src=\"http://i/" + std::to_string(i) + "\"/>\n</programme>\n";
  }
  return doc + "</tv>\n";
}

// Cut into parts, a guide reads exactly as with one parser, in any chunking,
// plain or gzip; where the prolog makes a cut unsafe the reader does not cut.
TEST(XmltvReader, CutIntoPartsReadsTheSame) {
  // The declaration and DTD are added in front of `varied` so the prolog is the only thing that
  // differs between cases.
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string dtd = "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n";
  // "\xFF\xFE" opens a little-endian UTF-16 stream. Each ASCII byte then gets a zero high byte,
  // which only works because this document, titled "plain", is all ASCII.
  std::string utf16 = "\xFF\xFE";
  for (char c : varied("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", 30, "plain"))
    if (c != '\x01') utf16 += std::string{c, '\0'};  // controls are not cleaned in UTF-16
  struct Case {
    const char* name;
    std::string doc;
    bool cut;  // parts are read by the workers
  };
  // The last two cases are the ones where the reader must fall back to one parser, so `cut` is
  // false.
  const Case cases[] = {
      {"declared UTF-8 with a DTD", decl + dtd + varied(""), true},
      {"no declaration", varied(""), true},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + decl + varied(""), true},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + varied("", 60, "Caf\xE9"), true},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + varied("", 60, "\x80uro"), true},
      // Skipped, not refused, when a DTD outside the document may declare it.
      {"undefined entity under an external DTD", decl + dtd + varied("", 60, "x &nbsp; y"), true},
      {"standalone", "<?xml version=\"1.0\" standalone=\"yes\"?>" + varied(""), true},
      {"internal DTD subset", decl + "<!DOCTYPE tv [<!ATTLIST programme vps CDATA #IMPLIED>]>" + varied(""), false},
      {"UTF-16", utf16, false},
  };
  // Each case runs 18 times (two modes, three part sizes and three chunk sizes).
  // `expectSameWhenCut` returns an empty string when the cut read agrees with the single one.
  for (const auto& c : cases)
    for (bool zipped : {false, true})
      for (std::size_t part : {std::size_t{0}, std::size_t{100}, std::size_t{2000}})  // 0: a part per programme
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
          const std::string label = std::string(c.name) + (zipped ? " gzip" : " plain") + " part " +
                                    std::to_string(part) + " chunk " + std::to_string(chunk);
          const std::string bytes = zipped ? gzip(c.doc) : c.doc;
          EXPECT_EQ(expectSameWhenCut(bytes, part, chunk, label), "") << label;
          Collect sink;
          ReadStats stats;
          // The `ReadStats` pointer is how the test learns how many parts the reader actually
          // made.
          parse(bytes, sink, chunk, cutInto(part), nullptr, &stats);
          // With a part per programme nearly every part lies next to a comment
          // or CDATA holding "<programme": those read with one parser.
          if (!c.cut) {
            // When the prolog makes cutting unsafe, the reader must make no parts at all.
            EXPECT_EQ(stats.parts, 0u) << label;
          } else if (part > 0) {
            // Part size 0 is not checked here, for the reason in the comment above.
            EXPECT_GT(stats.parts, part == 100 ? 20u : 2u) << label;
          }
          // The floor of 20 programmes also covers the UTF-16 case, which has only 30 steps.
          EXPECT_GT(sink.programmes.size(), 20u) << label;
        }
}

// The stop also holds when parts are read by workers. Exactly 25 programmes reach the sink, so
// none from other parts arrive after it returned its string.
TEST(XmltvReader, SinkCanStopACutRead) {
  struct StopAt : Collect {
    const char* programme(const XmltvProgramme& p) override {
      Collect::programme(p);
      return programmes.size() == 25 ? "stop_here" : nullptr;
    }
  } sink;
  EXPECT_EQ(parse(varied(""), sink, 1 << 20, cutInto(100)), "stop_here");
  EXPECT_EQ(sink.programmes.size(), 25u);
}

}  // namespace
}  // namespace veldra::guide

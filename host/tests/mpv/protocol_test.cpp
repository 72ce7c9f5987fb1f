/*
 * Checks the pure pieces of the mpv protocol: which queue entries are accepted, the command-line
 * arguments built for a play request, text cleaning and key filtering, the JSON lines written to
 * mpv, the splitting of the byte stream into lines, and SessionTranslator turning mpv's lines into
 * sink events. Most tests call free functions directly. QueueSize drives MpvController with a
 * folder where no mpv exists, so every request stops before a launch. Translation injects a clock,
 * so the throttling of progress reports can be stepped in exact milliseconds.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "mpv_controller.h"
#include "platform.h"
#include "test_support.h"

namespace veldra::mpv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Concatenates n copies of s; used to build long or multi-byte test strings.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- Queue acceptance ---------------------------------------------------------

class EntryRules : public ::testing::Test {
 protected:
  // Creates files with several extensions, one name with a space, one starting with a dash, and a
  // directory named like a video, so the local-path rules meet real file types.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veldra-entry-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* name : {"Movie.MKV", "clip.mp4", "notes.txt", "with space.ts", "-dash.mkv"}) {
      std::ofstream(dir_ / name) << "x";
    }
    fs::create_directories(dir_ / "folder.mkv");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Pairs the platform's absolute-path test with a regular-file check that turns errors into
  // false, so a missing path and a directory both count as not a file.
  bool accept(const std::string& url) {
    return acceptEntryUrl(url, platform::isAbsolutePath, [](std::string_view p) {
      std::error_code ec;
      return fs::is_regular_file(platform::pathFromUtf8(p), ec);
    });
  }
  fs::path dir_;
};

TEST_F(EntryRules, WebAddressesAndLocalFiles) {
  const std::string d = dir_.string();
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"http://", true},
      {"https://", true},
      {"http:/", false},
      {"https:/", false},
      {"HTTP://example.com/a.ts", false},  // the scheme is matched as written
      {"ftp://example.com/a.mkv", false},
      {"http://example.com/live/1.ts", true},
      {"http://example.com/a b.ts", false},
      {"http://example.com/\ta", false},
      {"http://example.com/\x7f", false},
      {"http://example.com/\xc2\x80", false},       // U+0080
      {"http://example.com/\xc2\x9f", false},       // U+009F
      {"http://example.com/\xc2\xa0", true},        // U+00A0 is printable
      {"http://example.com/\xe2\x82\xac", true},    // a euro sign (bytes 0x82, 0xAC)
      {"http://example.com/\xff", false},           // not UTF-8
      {"http://" + std::string(4088, 'a'), true},   // 4095 bytes
      {"http://" + std::string(4089, 'a'), false},  // 4096 bytes
      {d + "/Movie.MKV", true},
      {d + "/clip.mp4", true},
      {d + "/with space.ts", true},
      {d + "/notes.txt", false},
      {d + "/missing.mkv", false},
      {d + "/folder.mkv", false},
      {"-" + d + "/Movie.MKV", false},
      {d + "/-dash.mkv", true},
      {fs::relative(dir_ / "clip.mp4", fs::current_path()).string(), false},
      {"clip.mp4", false},
      {d + "/clip.mp4\x01", false},
      {"", false},
  };
  // Prints only the first 80 bytes, so failures with the 4 KB addresses stay readable.
  for (const auto& c : cases) EXPECT_EQ(accept(c.url), c.ok) << c.url.substr(0, 80);
}

// Each listed extension must pass in lower and upper case. The check is on text alone: "a.mkv.txt"
// ends in txt, in "/v.mkv/a" the extension is on a folder, and "/v/mkv" has no dot.
TEST(EntryRulesText, ExtensionsAreTheNineteenInAnyCase) {
  for (auto ext : videoExtensions()) {
    std::string upper;
    for (char c : ext) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    EXPECT_TRUE(isLocalFileText("/v/a." + std::string(ext)));
    EXPECT_TRUE(isLocalFileText("/v/a." + upper));
  }
  EXPECT_EQ(videoExtensions().size(), 19u);
  EXPECT_FALSE(isLocalFileText("/v/a.mkv.txt"));
  EXPECT_FALSE(isLocalFileText("/v.mkv/a"));
  EXPECT_FALSE(isLocalFileText("/v/mkv"));
}

TEST(QueueSize, RefusedOutsideOneToFiveHundredBeforeAnythingStarts) {
  test::RecordingSink sink;
  MpvController controller(sink, "/nonexistent-veldra-mpv-dir");
  auto queue = [](std::size_t n) {
    MpvPlayArgs a;
    a.items.assign(n, MpvItem{"https://example.com/x.m3u8", "x"});
    return a;
  };
  // Accepted sizes get past the queue checks and stop at the missing mpv.
  EXPECT_EQ(controller.play(queue(0), {}).error(), "no items");
  EXPECT_EQ(controller.play(queue(1), {}).error(), "mpv not installed");
  EXPECT_EQ(controller.play(queue(500), {}).error(), "mpv not installed");
  EXPECT_EQ(controller.play(queue(501), {}).error(), "no items");
  auto bad = queue(3);
  bad.items[2].url = "file:///etc/passwd";
  EXPECT_EQ(controller.play(bad, {}).error(), "unsupported URL");
  EXPECT_FALSE(controller.available());
  EXPECT_EQ(sink.size(), 0u);
}

// ---- Command line -------------------------------------------------------------

TEST(StartArgument, RoundsAndSkipsTheBeginning) {
  // Rounds half up: 1.4 gives 1, 1.5 gives 2, and 95.7 gives 96. A start of 0, 1.0 or -5, infinity
  // or NaN gives no argument at all.
  const std::pair<double, std::optional<std::string>> cases[] = {
      {0, std::nullopt},
      {1.0, std::nullopt},
      {-5, std::nullopt},
      {1.4, "--start=1"},
      {1.5, "--start=2"},
      {95.7, "--start=96"},
      {3600, "--start=3600"},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [start, expected] : cases) EXPECT_EQ(startArgument(start), expected) << start;
}

// A non-live queue gets --idle=no, and each item is wrapped in --{ and --} with its title. The
// start, 96 from 95.7, goes only into the first group. The title "Second\n" loses its newline. The
// input configuration is left out because the queue is not live.
TEST(Arguments, NonLiveQueueInOrder) {
  MpvPlayArgs a;
  a.items = {{"https://h/a.mkv", "First"}, {"/v/b.mp4", "Second\n"}};
  a.start = 95.7;
  a.userAgent = "Mozilla/5.0 (X11) Chrome/102";
  const std::vector<std::string> expected = {"--no-terminal",
                                             "--force-window=immediate",
                                             "--idle=no",
                                             "--keep-open=no",
                                             "--ytdl=no",
                                             "--input-ipc-server=/run/x/veldra-mpv-7-3",
                                             "--title=VELDRA PLAYER",
                                             "--window-maximized=yes",
                                             "--geometry=+0+40",
                                             "--user-agent=Mozilla/5.0 (X11) Chrome/102",
                                             "--{",
                                             "--force-media-title=First",
                                             "--start=96",
                                             "https://h/a.mkv",
                                             "--}",
                                             "--{",
                                             "--force-media-title=Second",
                                             "/v/b.mp4",
                                             "--}"};
  WindowPlacement w;
  w.monitorTopLeft = std::pair{-1920, 40};
  EXPECT_EQ(buildArguments(a, "/run/x/veldra-mpv-7-3", std::string("/m/input-live.conf"), w), expected);
}

// A live queue gets --idle=yes, --input-conf and --script-opts. Full screen gives --fs and no
// maximize or geometry arguments. Without a user agent or start, neither appears.
TEST(Arguments, LiveQueueFullScreenWithoutOptionalParts) {
  MpvPlayArgs a;
  a.items = {{"http://h/1.ts", "One"}};
  a.live = true;
  WindowPlacement w;
  w.fullscreen = true;
  const std::vector<std::string> withConf = {"--no-terminal",
                                             "--force-window=immediate",
                                             "--idle=yes",
                                             "--keep-open=no",
                                             "--ytdl=no",
                                             "--input-ipc-server=E",
                                             "--title=VELDRA PLAYER",
                                             "--input-conf=/m/input-live.conf",
                                             "--script-opts=osc-idlescreen=no",
                                             "--fs",
                                             "--{",
                                             "--force-media-title=One",
                                             "http://h/1.ts",
                                             "--}"};
  EXPECT_EQ(buildArguments(a, "E", std::string("/m/input-live.conf"), w), withConf);
  auto noConf = withConf;
  // Index 7 is --input-conf; without a configuration only that entry goes, and --script-opts
  // stays.
  noConf.erase(noConf.begin() + 7);
  EXPECT_EQ(buildArguments(a, "E", std::nullopt, w), noConf);
  // The input configuration is for live queues only.
  a.live = false;
  auto args = buildArguments(a, "E", std::string("/m/input-live.conf"), w);
  for (const auto& s : args) EXPECT_FALSE(s.starts_with("--input-conf") || s.starts_with("--script-opts"));
}

// A user agent is kept only at 1 to 511 bytes of valid UTF-8 with no control characters, DEL or C1
// (U+0085). Otherwise the argument is dropped and the rest is still built.
TEST(Arguments, UserAgentRules) {
  const std::pair<std::string, bool> cases[] = {
      {"Mozilla/5.0", true},
      {std::string(511, 'u'), true},
      {std::string(512, 'u'), false},
      {"", false},
      {"agent\r\nX-Injected: 1", false},
      {"agent\x7f", false},
      {"agent \xc2\x85", false},  // U+0085
      {"agent \xc3\xa9", true},
      {"agent \xc3", false},
  };
  for (const auto& [ua, kept] : cases) {
    MpvPlayArgs a;
    a.items = {{"http://h/1.ts", "One"}};
    a.userAgent = ua;
    auto args = buildArguments(a, "E", std::nullopt, {});
    bool present = std::find(args.begin(), args.end(), "--user-agent=" + ua) != args.end();
    EXPECT_EQ(present, kept) << ua.substr(0, 40);
  }
}

// The audio language becomes --alang and the subtitle language --slang. The subtitle value "off"
// becomes --sid=no instead.
TEST(Arguments, RememberedLanguagesBecomeTrackPreferences) {
  struct Case {
    std::optional<std::string> audio, subtitles;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"de", std::nullopt, {"--alang=de"}},
      {"de", "en", {"--alang=de", "--slang=en"}},
      {std::nullopt, "off", {"--sid=no"}},
  };
  for (const auto& c : cases) {
    MpvPlayArgs a;
    a.items = {{"http://h/1.mkv", "One"}};
    a.audioLang = c.audio;
    a.subtitleLang = c.subtitles;
    std::vector<std::string> found;
    for (const auto& s : buildArguments(a, "E", std::nullopt, {})) {
      if (s.starts_with("--alang") || s.starts_with("--slang") || s.starts_with("--sid")) found.push_back(s);
    }
    EXPECT_EQ(found, c.expected) << c.audio.value_or("-") << " " << c.subtitles.value_or("-");
  }
}

TEST(CleanText, DropsControlsAndKeepsTwoHundredCharacters) {
  // The limit counts characters, not bytes: the newline goes, leaving 249 characters, and 100 'a'
  // plus 100 'é' remain (300 bytes).
  std::string title = repeat("a", 100) + "\n" + repeat("\xc3\xa9", 149);  // 250 characters
  auto cleaned = cleanText(title);
  EXPECT_EQ(cleaned, repeat("a", 100) + repeat("\xc3\xa9", 100));
  // C0 controls, DEL and C1 are removed and the no-break space is kept. The invalid bytes 0xFF and
  // 0xFE are dropped on the next line.
  EXPECT_EQ(cleanText("a\x01\x1f\x7f\xc2\x80\xc2\x9f"
                      "b\xc2\xa0"
                      "c"),
            "ab\xc2\xa0"
            "c");
  EXPECT_EQ(cleanText("ok\xff\xfe!"), "ok!");
  EXPECT_EQ(cleanText(""), "");
}

// Named keys are accepted only in their exact uppercase spelling, along with single ASCII letters,
// digits and a few marks. Lower-case names, longer strings, non-ASCII, empty, space, ESC, "-", "{"
// and combinations are refused.
TEST(Keys, AcceptedAndRefused) {
  for (const char* k : {"SPACE", "LEFT", "RIGHT", "UP", "DOWN", "PGUP", "PGDWN", "ENTER", "0", "9", "a", "Z", "m", "#",
                        "<", ">", "[", "]"}) {
    EXPECT_TRUE(isAcceptedKey(k)) << k;
  }
  for (const char* k :
       {"PAGEDOWN", "space", "ab", "\xc3\xa9", "", " ", "q\n", "ESC", "-", "{", "CLOSE_WIN", "ctrl+q"}) {
    EXPECT_FALSE(isAcceptedKey(k)) << k;
  }
}

TEST(Lines, CommandsSentToMpv) {
  EXPECT_EQ(keypressLine("PGDWN"), "{\"command\":[\"keypress\",\"PGDWN\"]}\n");
  EXPECT_EQ(observeLine(3, "playlist-pos"), "{\"command\":[\"observe_property\",3,\"playlist-pos\"]}\n");
  // Parsed JSON is compared, so key order does not matter. The tab in the title is removed.
  auto load = Json::parse(loadfileLine("https://h/x.m3u8", "News\t24"));
  EXPECT_EQ(load, Json::parse(R"({"command":{"name":"loadfile","url":"https://h/x.m3u8","flags":"replace",
                                   "options":{"force-media-title":"News24"}}})"));
  // The OSD text is cut to 200 characters and shown for 4000 ms.
  auto osd = Json::parse(osdLine(repeat("x", 300)));
  EXPECT_EQ(osd["command"][0], "show-text");
  EXPECT_EQ(osd["command"][1].get<std::string>(), repeat("x", 200));
  EXPECT_EQ(osd["command"][2], 4000);
  // Every '$' is doubled, so mpv's property expansion in show-text prints the text as written.
  EXPECT_EQ(Json::parse(osdLine("Price $5 ${user-agent}"))["command"][1], "Price $$5 $${user-agent}");
  // A quote or newline in a title cannot break out of the JSON line.
  auto tricky = loadfileLine("https://h/x", "a\"},\"x\":1\n{");
  // The only newline is the terminator: the title's newline is removed and its quotes are escaped
  // inside the JSON string.
  EXPECT_EQ(std::count(tricky.begin(), tricky.end(), '\n'), 1);
  EXPECT_EQ(Json::parse(tricky)["command"]["options"]["force-media-title"], "a\"},\"x\":1{");
}

// ---- Line splitting -------------------------------------------------------------

TEST(LineSplitter, JoinsPartsAndStripsLineEnds) {
  // Complete lines go to the callback without \r\n or \n, a line split across feeds is joined, an
  // empty line between two newlines is delivered, and "tail" waits for its newline.
  LineSplitter s;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  s.feed("{\"ev", collect);
  s.feed("ent\":1}\r\n{\"a\"", collect);
  s.feed(":2}\n\n", collect);
  s.feed("tail", collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"event\":1}", "{\"a\":2}", ""}));
}

// A line over kMaxLineBytes is discarded even when its end arrives in a later feed, and the
// following line is still delivered.
TEST(LineSplitter, DropsOverlongLinesAndStopsOnRequest) {
  LineSplitter s;
  std::vector<std::string> lines;
  std::string huge(LineSplitter::kMaxLineBytes + 10, 'x');
  s.feed(huge.substr(0, 1000), [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  });
  s.feed(huge.substr(1000) + "\nnext\n", [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  });
  EXPECT_EQ(lines, std::vector<std::string>{"next"});
  int calls = 0;
  // When the callback returns false, feed stops and returns false: the second call returns false,
  // so "c" is never passed.
  EXPECT_FALSE(s.feed("a\nb\nc\n", [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// ---- Translation ------------------------------------------------------------------

class Translation : public ::testing::Test {
 protected:
  // The clock starts at a fixed point and moves only when a test advances now_.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  test::RecordingSink sink_;
  SessionProgress progress_{7};
  int toggles_ = 0;
  // A translator for session 7 with the injected clock and a counter in place of the full-screen
  // toggle.
  SessionTranslator tr_{7, progress_, sink_, [this] { return now_; }, [this] { ++toggles_; }};

  // Every line here must leave the conversation going.
  void line(std::string_view l) { EXPECT_EQ(tr_.handleLine(l), SessionTranslator::Outcome::Continue) << l; }
  std::vector<Json> progressReports() {
    std::vector<Json> out;
    for (auto& e : sink_.named("mpv-progress")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(Translation, PositionReportsAreThrottledToThreeWholeSeconds) {
  line(R"({"event":"property-change","id":1,"name":"time-pos"})");  // no data yet: first report still goes out
  line(R"({"event":"property-change","id":1,"name":"time-pos","data":0.5})");
  now_ += 400ms;
  line(R"({"event":"property-change","id":1,"name":"time-pos","data":0.9})");
  now_ += 400ms;
  line(R"({"event":"property-change","id":2,"name":"duration","data":12.5})");
  ASSERT_EQ(progressReports().size(), 1u);
  now_ += 2199ms;  // 2.999 s after the report
  line(R"({"event":"property-change","id":1,"name":"time-pos","data":3.4})");
  EXPECT_EQ(progressReports().size(), 1u);
  now_ += 1ms;
  line(R"({"event":"property-change","id":1,"name":"time-pos","data":3.5})");
  auto reports = progressReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].dump(), R"({"session":7,"index":0,"pos":3.5,"duration":12.5,"audio":null,"exitCode":null})");
}

// Codec and playlist changes report right away, so seven lines give seven reports. A non-integer
// or out-of-range playlist-pos still reports but keeps the old index. A codec without data resets
// audio to null.
TEST_F(Translation, CodecAndPlaylistPositionAreReportedAtOnce) {
  line(R"({"event":"property-change","id":1,"name":"time-pos","data":1.0})");
  line(R"({"event":"property-change","id":4,"name":"audio-codec-name","data":"ac3"})");
  line(R"({"event":"property-change","id":3,"name":"playlist-pos","data":2})");
  line(R"({"event":"property-change","id":3,"name":"playlist-pos","data":-1})");
  line(R"({"event":"property-change","id":3,"name":"playlist-pos","data":1.5})");
  line(R"({"event":"property-change","id":3,"name":"playlist-pos","data":18446744073709551615})");
  line(R"({"event":"property-change","id":4,"name":"audio-codec-name"})");
  auto r = progressReports();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[1]["audio"], "ac3");
  EXPECT_EQ(r[2]["index"], 2);
  EXPECT_EQ(r[3]["index"], -1);
  EXPECT_EQ(r[4]["index"], -1);  // not an integer: unchanged
  EXPECT_EQ(r[5]["index"], -1);  // does not fit: unchanged
  EXPECT_TRUE(r[6]["audio"].is_null());
  EXPECT_EQ(r[6]["pos"], 1.0);
}

// file-loaded and end-file with eof or error become file events. stop, quit, redirect and a
// missing reason give none. A zap needs the string "1" or "-1" as the second of two arguments.
// vld-fullscreen toggles once.
TEST_F(Translation, FilesZapsAndFullScreen) {
  line(R"({"event":"file-loaded"})");
  line(R"({"event":"end-file","reason":"eof","playlist_entry_id":1})");
  line(R"({"event":"end-file","reason":"error","file_error":"unrecognized file format"})");
  for (auto reason : {"stop", "quit", "redirect"}) {
    line(std::string(R"({"event":"end-file","reason":")") + reason + "\"}");
  }
  line(R"({"event":"end-file"})");
  line(R"({"event":"client-message","args":["vld-zap","1"]})");
  line(R"({"event":"client-message","args":["vld-zap","-1"]})");
  for (auto bad : {R"(["vld-zap","2"])", R"(["vld-zap",1])", R"(["vld-zap"])", R"([])", R"([5,"1"])", R"("vld-zap")",
                   R"(["other","1"])"}) {
    line(std::string(R"({"event":"client-message","args":)") + bad + "}");
  }
  line(R"({"event":"client-message","args":["vld-fullscreen"]})");
  std::vector<std::string> got;
  for (auto& e : sink_.events()) got.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(mpv-file {"session":7,"kind":"loaded"})",
                     R"(mpv-file {"session":7,"kind":"eof"})",
                     R"(mpv-file {"session":7,"kind":"error"})",
                     R"(mpv-zap {"session":7,"delta":1})",
                     R"(mpv-zap {"session":7,"delta":-1})",
                 }));
  EXPECT_EQ(toggles_, 1);
}

TEST_F(Translation, LoadMissedBeforeTheConnectionIsReportedOnce) {
  // Answer "yes" without an earlier file-loaded: the load happened before
  // the connection; later answers with the same id change nothing.
  line(R"({"request_id":100,"error":"success","data":"yes"})");
  line(R"({"request_id":100,"error":"success","data":"yes"})");
  EXPECT_EQ(sink_.named("mpv-file").size(), 1u);

  // A translator that saw file-loaded first must not report a second load when the probe answer
  // comes.
  test::RecordingSink sink;
  SessionProgress progress(8);
  SessionTranslator seen(
      8, progress, sink, [this] { return now_; }, nullptr);
  seen.handleLine(R"({"event":"file-loaded"})");
  seen.handleLine(R"({"request_id":100,"error":"success","data":"yes"})");
  EXPECT_EQ(sink.named("mpv-file").size(), 1u) << "the load was seen: no second report";

  // Empty data means not loaded yet, and request_id 7 is not the probe, so nothing is reported
  // until file-loaded.
  test::RecordingSink idle;
  SessionTranslator notYet(
      9, progress, idle, [this] { return now_; }, nullptr);
  notYet.handleLine(R"({"request_id":100,"error":"success","data":""})");
  notYet.handleLine(R"({"request_id":7,"error":"success","data":"yes"})");
  EXPECT_EQ(idle.size(), 0u);
  notYet.handleLine(R"({"event":"file-loaded"})");
  EXPECT_EQ(idle.named("mpv-file").size(), 1u);
  // The probe line is the one that ends kObserveLines in the controller tests.
  EXPECT_EQ(loadedProbeLine(),
            "{\"command\":[\"expand-text\",\"${?time-pos:yes}\"],\"request_id\":100,\"async\":true}\n");
}

TEST_F(Translation, MalformedLinesAreIgnoredAndInvalidUtf8Stops) {
  // Junk covers empty, partial, non-object, wrong types, a reply with no data and an unhandled
  // event. All are ignored without events.
  for (auto junk : {"", "{", "not json", "[1,2]", "\"text\"", R"({"event":5})", R"({"request_id":1,"error":"success"})",
                    R"({"event":"property-change","name":7,"data":1})", R"({"event":"idle"})"}) {
    line(junk);
  }
  EXPECT_EQ(sink_.size(), 0u);
  // Invalid UTF-8 anywhere in the line (0xC3 0x28) returns Stop before any event is sent.
  EXPECT_EQ(tr_.handleLine("{\"event\":\"file-loaded\",\"x\":\"\xc3\x28\"}"), SessionTranslator::Outcome::Stop);
  EXPECT_EQ(sink_.size(), 0u);
}

}  // namespace
}  // namespace veldra::mpv

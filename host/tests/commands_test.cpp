/*
 * Tests the host command registry, with the fixture registering the host commands against a
 * recording player, a fullscreen flag and a one-entry video list. Each test sends commands through
 * the call helper, which keeps the single reply. The tests show the order of checks: a command
 * must be granted to the window before it is looked up, args must be a JSON object, and each
 * command's own argument decoding must pass before any player method runs. The last test reads the
 * same commands' replies either as Json or as raw text through callText.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"

namespace veldra::app {
namespace {

// Records what the commands asked of the external player.
class RecordingPlayer final : public ExternalPlayer {
 public:
  // Always available, so any failure the tests see comes from the registry or from argument
  // decoding, not from the player.
  bool available() override { return true; }
  // Keeps every argument set it receives, so tests can check exactly what the decoded mpv_play
  // handed over.
  Result<std::uint64_t> play(const MpvPlayArgs& args, const WindowPlacement&) override {
    plays.push_back(args);
    // The tests expect this value back as the mpv_play answer, which shows the player's result is
    // passed through.
    return std::uint64_t{7};
  }
  bool load(const std::string& url, const std::string&) override {
    loads.push_back(url);
    return true;
  }
  // Answers false where the other methods answer true, so a test can tell that mpv_key returns the
  // player's own result and not a fixed success.
  bool key(const std::string&) override { return false; }
  bool osd(const std::string&) override { return true; }
  // Counts calls so a test can check that one mpv_stop stops the player exactly once.
  void stop() override { ++stops; }
  std::vector<MpvPlayArgs> plays;
  std::vector<std::string> loads;
  int stops = 0;
};

// One reply as the helper saw it; called stays false when the registry never replied.
struct Answer {
  bool called = false;
  bool ok = false;
  Json value;
  std::string error;
};

// Only a reply made before r.call returns reaches the returned Answer, because the reply lambda
// writes into the local a by reference.
Answer call(const CommandRegistry& r, std::string_view window, std::string_view name, const Json& args) {
  Answer a;
  r.call(window, name, args, [&a](Result<Json> res) {
    a.called = true;
    a.ok = res.ok();
    if (res.ok())
      a.value = res.value();
    else
      a.error = res.error();
  });
  return a;
}

class HostCommands : public ::testing::Test {
 protected:
  // The work runner given here runs each job at once, so commands that defer work still reply
  // before call returns.
  void SetUp() override {
    WindowOps ops;
    // Both lambdas capture this, so the fixture's fullscreen field is the window state that the
    // window_* commands read and write.
    ops.isFullscreen = [this] { return fullscreen; };
    ops.setFullscreen = [this](bool on) { fullscreen = on; };
    registerHostCommands(
        registry, player, ops, [](std::function<void()> work) { work(); },
        [] {
          // Gives one video whose fields appear in the list_local_videos test as path, name, dir,
          // size and modified.
          return Result<std::vector<LocalVideo>>(std::vector<LocalVideo>{{"/v/a.mkv", "a.mkv", "/v", 5, 0}});
        });
  }
  CommandRegistry registry;
  RecordingPlayer player;
  bool fullscreen = false;
};

// Items may be an object with url and title, where unknown keys are ignored, or a two-element
// [url, title] array. A null userAgent decodes as absent, and a missing live flag decodes as
// false.
TEST_F(HostCommands, ItemsDecodeFromObjectsAndTwoElementArrays) {
  auto a = call(registry, "main", "mpv_play",
                Json::parse(R"({"items":[{"url":"http://x/1","title":"One","extra":1},["http://x/2","Two"]],
                               "start":0,"userAgent":null})"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 7);
  ASSERT_EQ(player.plays.size(), 1u);
  const auto& p = player.plays[0];
  EXPECT_EQ(p.items, (std::vector<MpvItem>{{"http://x/1", "One"}, {"http://x/2", "Two"}}));
  EXPECT_FALSE(p.userAgent.has_value());
  EXPECT_FALSE(p.live);
}

TEST_F(HostCommands, BadPlayArgumentsFailBeforeThePlayerRuns) {
  // Each case breaks one decoding rule: item shape, item field types, a missing or non-number
  // start, items not being an array, or an optional field of the wrong type or form.
  const char* cases[] = {
      R"({"items":[["http://x","T","extra"]],"start":0})",  // three-element array
      R"({"items":[["http://x"]],"start":0})",              // one-element array
      R"({"items":[{"url":"http://x"}],"start":0})",        // no title
      R"({"items":[{"url":5,"title":"T"}],"start":0})",     // wrong type
      R"({"items":[{"url":"http://x","title":"T"}]})",      // no start
      R"({"items":[{"url":"http://x","title":"T"}],"start":"0"})",
      R"({"items":{"url":"http://x","title":"T"},"start":0})",
      R"({"items":[],"start":0,"live":"yes"})",
      R"({"items":[],"start":0,"userAgent":3})",
      R"({"items":[],"start":0,"audioLang":"de --sub-file=/etc/passwd"})",
      R"({"items":[],"start":0,"audioLang":""})",
      R"({"items":[],"start":0,"subtitleLang":7})",
      R"({"items":[],"start":0,"subtitleLang":"a,b"})",
      R"({"start":0})",
  };
  // Each case must get a failure reply naming invalid args. The check at the end then shows that
  // no bad case reached player.play.
  for (const char* args : cases) {
    auto a = call(registry, "main", "mpv_play", Json::parse(args));
    EXPECT_TRUE(a.called && !a.ok) << args;
    EXPECT_NE(a.error.find("invalid args"), std::string::npos) << args << " -> " << a.error;
  }
  EXPECT_TRUE(player.plays.empty());
}

// Checks that start keeps its fractional part and that the optional strings arrive unchanged.
TEST_F(HostCommands, StartAndOptionalArgumentsKeepTheirValues) {
  auto a = call(registry, "main", "mpv_play",
                Json::parse(R"({"items":[["http://x","T"]],"start":95.7,"userAgent":"UA/1","live":true,
                               "audioLang":"pt-BR","subtitleLang":"off"})"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_DOUBLE_EQ(player.plays[0].start, 95.7);
  EXPECT_EQ(player.plays[0].userAgent, "UA/1");
  EXPECT_TRUE(player.plays[0].live);
  EXPECT_EQ(player.plays[0].audioLang, "pt-BR");
  EXPECT_EQ(player.plays[0].subtitleLang, "off");
}

TEST_F(HostCommands, AllowListRefusesEverythingNotGranted) {
  // Granted to "main" only; another window, an unknown and an ungranted
  // command all get a failure text, never silence.
  auto otherWindow = call(registry, "second", "mpv_available", Json::object());
  EXPECT_TRUE(otherWindow.called && !otherWindow.ok);
  EXPECT_EQ(otherWindow.error, "command mpv_available not allowed on window second");
  // dialog_save has no handler and no grant, yet it gets the not-allowed text and not the
  // unknown-command text, because the grant is checked first.
  auto unknown = call(registry, "main", "dialog_save", Json::object());
  EXPECT_TRUE(unknown.called && !unknown.ok);
  EXPECT_EQ(unknown.error, "command dialog_save not allowed on window main");

  // add registers a handler without granting it to any window, so main is refused.
  registry.add("secret", [](const Json&, Reply r) { r(Json(true)); });
  auto ungranted = call(registry, "main", "secret", Json::object());
  EXPECT_FALSE(ungranted.ok);
  // A grant for a name with no handler passes the allow-list and then fails the lookup as an
  // unknown command.
  registry.allow("main", "missing");
  auto missing = call(registry, "main", "missing", Json::object());
  EXPECT_EQ(missing.error, "unknown command missing");
  // An array is refused even for a command that reads no arguments.
  auto notObject = call(registry, "main", "mpv_available", Json::array());
  EXPECT_FALSE(notObject.ok);
}

// mpv_load needs both url and title. mpv_key must have a string key. mpv_stop answers null.
TEST_F(HostCommands, TextCommandsAnswerBooleansAndDecodeTheirKeys) {
  EXPECT_EQ(call(registry, "main", "mpv_key", Json{{"key", "SPACE"}}).value, false);
  EXPECT_EQ(call(registry, "main", "mpv_osd", Json{{"text", "hi"}}).value, true);
  EXPECT_EQ(call(registry, "main", "mpv_load", Json{{"url", "http://a"}, {"title", "A"}}).value, true);
  EXPECT_FALSE(call(registry, "main", "mpv_load", Json{{"url", "http://a"}}).ok);
  EXPECT_FALSE(call(registry, "main", "mpv_key", Json{{"key", 3}}).ok);
  auto stop = call(registry, "main", "mpv_stop", Json::object());
  EXPECT_TRUE(stop.ok && stop.value.is_null());
  EXPECT_EQ(player.stops, 1);
}

// The expected text lists keys as path, name, dir, size, modified, which is not alphabetical, so
// the answer keeps the order the keys were written in.
TEST_F(HostCommands, LocalVideosKeepTheirKeyOrder) {
  auto a = call(registry, "main", "list_local_videos", Json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"([{"path":"/v/a.mkv","name":"a.mkv","dir":"/v","size":5,"modified":0}])");
}

// The set command changes the fixture's flag, and the next query reads that flag back. A
// non-boolean fullscreen value is refused.
TEST_F(HostCommands, WindowFullscreenOperations) {
  EXPECT_EQ(call(registry, "main", "window_is_fullscreen", Json::object()).value, false);
  EXPECT_TRUE(call(registry, "main", "window_set_fullscreen", Json{{"fullscreen", true}}).ok);
  EXPECT_EQ(call(registry, "main", "window_is_fullscreen", Json::object()).value, true);
  EXPECT_FALSE(call(registry, "main", "window_set_fullscreen", Json{{"fullscreen", "yes"}}).ok);
}

// The bridge takes every answer as text: a text command's as it wrote it,
// any other's written out; callers that want a Json value get the text
// parsed. Refusals are the same failures either way.
TEST(CommandRegistryText, AnswersAsTextOrAsJsonWhicheverTheCallerTakes) {
  CommandRegistry registry;
  // grantText registers and grants in one step. The handler answers with ready-made JSON text and
  // not a Json value.
  registry.grantText(kMainWindow, "rows", [](const Json& args) -> Result<JsonText> {
    if (args.contains("fail")) return Result<JsonText>::failure("no rows");
    // Gives text that does not parse, to test what each calling path does with it.
    if (args.contains("broken")) return JsonText{"{\"total\":"};
    return JsonText{R"({"total":2,"items":[{"id":"a"},{"id":"é"}]})"};
  });
  registry.grant(kMainWindow, "name", [](const Json&, Reply r) { r(Json{{"name", std::string("bad \xff byte")}}); });
  // Granted only to another window, so a call from main must be refused.
  registry.grantText("other", "hidden", [](const Json&) { return Result<JsonText>(JsonText{"1"}); });

  // Returns a "no answer" failure when callText never replied, so the test goes on and reports the
  // miss instead of reading an empty optional.
  const auto asText = [&registry](std::string_view name, const Json& args) {
    std::optional<Result<JsonText>> got;
    registry.callText(kMainWindow, name, args, [&got](Result<JsonText> r) { got.emplace(std::move(r)); });
    EXPECT_TRUE(got.has_value()) << name;
    return got ? std::move(*got) : Result<JsonText>::failure("no answer");
  };

  // The text path returns the handler's bytes as written, and the Json path gives the parse of
  // those same bytes.
  auto text = asText("rows", Json::object());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value().text, R"({"total":2,"items":[{"id":"a"},{"id":"é"}]})");
  auto parsed = call(registry, "main", "rows", Json::object());
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.value, Json::parse(text.value().text));

  // A Json command's answer as the bridge sends it: invalid UTF-8 replaced.
  auto written = asText("name", Json::object());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value().text, "{\"name\":\"bad \xEF\xBF\xBD byte\"}");

  struct Refused {
    std::string_view name;
    Json args;
    std::string error;
  };
  // Each row pairs a call with the exact failure text it must give on the Json path.
  const Refused refused[] = {
      {"rows", Json{{"fail", true}}, "no rows"},
      {"rows", Json{{"broken", true}}, "command rows answered no JSON"},
      {"hidden", Json::object(), "command hidden not allowed on window main"},
      {"rows", Json::array(), "invalid args for command `rows`: expected a JSON object"},
  };
  // Each refusal is also checked on the text path, apart from the broken row.
  for (const auto& r : refused) {
    const auto json = call(registry, "main", r.name, r.args);
    EXPECT_TRUE(json.called && !json.ok) << r.error;
    EXPECT_EQ(json.error, r.error);
    // Text that is not JSON is the command's own fault: the bridge sends it as written.
    if (r.args.contains("broken")) continue;
    // The text path must fail with the same text as the Json path.
    const auto asFailure = asText(r.name, r.args);
    ASSERT_FALSE(asFailure.ok()) << r.error;
    EXPECT_EQ(asFailure.error(), r.error);
  }
}

}  // namespace
}  // namespace veldra::app

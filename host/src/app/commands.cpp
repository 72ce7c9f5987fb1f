/*
 * Routes page command calls through a per-window allow-list to either callback handlers or text
 * handlers, and decodes and registers the host's player, file-list, window and dialog commands.
 * call and callText share refusal, which checks the grant, then that a handler exists, then that
 * args is an object, so a refused call gets one failure reply and no handler runs.
 * registerHostCommands fills the registry through grant, so each command it adds is offered only
 * to the main window. Its handlers hold the player by reference, so the player has to outlive the
 * registry.
 */
#include "commands.h"

#include <cmath>

namespace veldra::app {
namespace {

// Builds the shared failure text: ("mpv_play", "start", "expected a number") gives "invalid args
// `start` for command `mpv_play`: expected a number".
std::string argError(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace

// Adding a name again replaces its handler; adding alone grants nothing, so the command stays
// refused until allow names it for a window.
void CommandRegistry::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void CommandRegistry::allow(std::string window, std::string command) {
  // A repeated window and command pair is kept once by the set.
  grants_.emplace(std::move(window), std::move(command));
}

void CommandRegistry::grant(std::string_view window, std::string name, Handler handler) {
  // allow copies name before add moves it; swapping the two lines would grant a moved-from name.
  allow(std::string(window), name);
  add(std::move(name), std::move(handler));
}

void CommandRegistry::grantText(std::string_view window, std::string name, TextHandler handler) {
  allow(std::string(window), name);
  textHandlers_[std::move(name)] = std::move(handler);
}

bool CommandRegistry::allowed(std::string_view window, std::string_view command) const {
  return grants_.contains(std::pair<std::string, std::string>(window, command));
}

std::optional<std::string> CommandRegistry::refusal(std::string_view window, std::string_view name,
                                                    const Json& args) const {
  // The grant is checked before existence, so a window asking for a command it was not granted
  // hears "not allowed" even when no such command exists.
  if (!allowed(window, name)) {
    return "command " + std::string(name) + " not allowed on window " + std::string(window);
  }
  if (!handlers_.contains(name) && !textHandlers_.contains(name)) return "unknown command " + std::string(name);
  if (!args.is_object()) return "invalid args for command `" + std::string(name) + "`: expected a JSON object";
  return std::nullopt;
}

void CommandRegistry::call(std::string_view window, std::string_view name, const Json& args, Reply reply) const {
  if (auto refused = refusal(window, name, args)) return reply(Result<Json>::failure(std::move(*refused)));
  // A name registered in both maps is answered by its text handler.
  if (const auto text = textHandlers_.find(name); text != textHandlers_.end()) {
    auto answer = text->second(args);
    if (!answer) return reply(Result<Json>::failure(answer.error()));
    // Parsing without exceptions marks text that is not JSON as discarded instead of throwing, and
    // the next line turns that into a failure.
    Json value = Json::parse(answer.value().text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return reply(Result<Json>::failure("command " + std::string(name) + " answered no JSON"));
    return reply(std::move(value));
  }
  // refusal has confirmed that the name is in one of the two maps, and it is not a text handler,
  // so this lookup finds it; the reply is moved on and the handler may answer later.
  handlers_.find(name)->second(args, std::move(reply));
}

void CommandRegistry::callText(std::string_view window, std::string_view name, const Json& args,
                               TextReply reply) const {
  if (auto refused = refusal(window, name, args)) return reply(Result<JsonText>::failure(std::move(*refused)));
  // A text handler's answer, failure included, passes through unchanged, so the bridge sends
  // exactly the text the command wrote.
  if (const auto text = textHandlers_.find(name); text != textHandlers_.end()) return reply(text->second(args));
  handlers_.find(name)->second(args, [reply = std::move(reply)](Result<Json> answer) {
    if (!answer) return reply(Result<JsonText>::failure(answer.error()));
    // Invalid UTF-8 from the system (file names, mpv) is replaced, never thrown.
    reply(JsonText{answer.value().dump(-1, ' ', false, Json::error_handler_t::replace)});
  });
}

// Accepts an entry either as [url, title] or as an object with text fields url and title; extra
// object keys are ignored, and the first missing or mistyped field decides the failure text.
Result<MpvItem> decodeMpvItem(const Json& j) {
  if (j.is_array()) {
    if (j.size() != 2 || !j[0].is_string() || !j[1].is_string()) {
      return Result<MpvItem>::failure("expected an array of two texts (url, title)");
    }
    return MpvItem{j[0].get<std::string>(), j[1].get<std::string>()};
  }
  if (!j.is_object()) return Result<MpvItem>::failure("expected an object or a two-element array");
  auto url = j.find("url");
  auto title = j.find("title");
  if (url == j.end()) return Result<MpvItem>::failure("missing field `url`");
  if (title == j.end()) return Result<MpvItem>::failure("missing field `title`");
  if (!url->is_string()) return Result<MpvItem>::failure("`url` must be a text");
  if (!title->is_string()) return Result<MpvItem>::failure("`title` must be a text");
  return MpvItem{url->get<std::string>(), title->get<std::string>()};
}

namespace {

// ASCII letters, digits and hyphens, 1 to 35 characters: "de", "deu", "pt-BR", "off".
bool isLanguageTag(const std::string& tag) {
  // Length is checked before the characters: an empty or 36-character tag fails without scanning;
  // "pt-BR" passes, "en_US" fails at the underscore.
  if (tag.empty() || tag.size() > 35) return false;
  for (char c : tag) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<MpvPlayArgs> decodeMpvPlayArgs(const Json& args) {
  constexpr std::string_view cmd = "mpv_play";
  using R = Result<MpvPlayArgs>;
  MpvPlayArgs out;
  auto items = args.find("items");
  // Keys are checked in a fixed order (items, start, userAgent, live, then the two tags), and the
  // first bad key ends decoding with its failure.
  if (items == args.end()) return R::failure(argError(cmd, "items", "missing required key"));
  if (!items->is_array()) return R::failure(argError(cmd, "items", "expected a list"));
  out.items.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto item = decodeMpvItem((*items)[i]);
    // A bad entry names its index, e.g. "invalid args `items` for command `mpv_play`: entry 2:
    // missing field `url`"; an empty list passes.
    if (!item) return R::failure(argError(cmd, "items", "entry " + std::to_string(i) + ": " + item.error()));
    out.items.push_back(std::move(item.value()));
  }
  auto start = args.find("start");
  if (start == args.end()) return R::failure(argError(cmd, "start", "missing required key"));
  if (!start->is_number()) return R::failure(argError(cmd, "start", "expected a number"));
  // Any JSON number is read as a double, integers included; its range is not checked here.
  out.start = start->get<double>();
  // A missing key and JSON null both leave the optional empty.
  if (auto ua = args.find("userAgent"); ua != args.end() && !ua->is_null()) {
    if (!ua->is_string()) return R::failure(argError(cmd, "userAgent", "expected a text or null"));
    out.userAgent = ua->get<std::string>();
  }
  if (auto live = args.find("live"); live != args.end() && !live->is_null()) {
    if (!live->is_boolean()) return R::failure(argError(cmd, "live", "expected a boolean or null"));
    out.live = live->get<bool>();
  }
  // Tags go onto mpv's command line: only the shape of a language tag is taken.
  for (auto [key, field] : {std::pair{"audioLang", &out.audioLang}, std::pair{"subtitleLang", &out.subtitleLang}}) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) continue;
    if (!it->is_string() || !isLanguageTag(it->get<std::string>())) {
      return R::failure(argError(cmd, key, "expected a language tag or null"));
    }
    *field = it->get<std::string>();
  }
  return out;
}

Result<std::string> requireText(const Json& args, std::string_view command, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end()) return Result<std::string>::failure(argError(command, key, "missing required key"));
  if (!it->is_string()) return Result<std::string>::failure(argError(command, key, "expected a text"));
  return it->get<std::string>();
}

void registerHostCommands(CommandRegistry& registry, ExternalPlayer& player, const WindowOps& window,
                          BlockingRunner runBlocking, LocalVideoLister listVideos) {
  // Every command below is added through this lambda, so each one is granted to kMainWindow only.
  auto grant = [&registry](std::string name, Handler h) { registry.grant(kMainWindow, std::move(name), std::move(h)); };
  // Forwards a decoded text argument to a boolean mpv command; a decoding
  // failure is the call's argument error.
  auto textCommand = [&](std::string name, std::string key, std::function<bool(const std::string&)> send) {
    // The handler replies with the boolean the player call returned: {"key":"p"} sends "p" and
    // answers true or false, while a missing or non-text key is an argument failure.
    grant(name, [name, key, send = std::move(send)](const Json& args, Reply reply) {
      auto text = requireText(args, name, key);
      if (!text) return reply(Result<Json>::failure(text.error()));
      reply(Json(send(text.value())));
    });
  };

  grant("mpv_available", [&player](const Json&, Reply reply) { reply(Json(player.available())); });
  // The placement function is copied now and called on each play; without one the launch gets an
  // empty WindowPlacement.
  grant("mpv_play", [&player, placement = window.placement](const Json& args, Reply reply) {
    auto decoded = decodeMpvPlayArgs(args);
    if (!decoded) return reply(Result<Json>::failure(decoded.error()));
    auto session = player.play(decoded.value(), placement ? placement() : WindowPlacement{});
    if (!session) return reply(Result<Json>::failure(session.error()));
    reply(Json(session.value()));
  });
  grant("mpv_load", [&player](const Json& args, Reply reply) {
    // url is checked before title, so a call missing both reports only url.
    auto url = requireText(args, "mpv_load", "url");
    if (!url) return reply(Result<Json>::failure(url.error()));
    auto title = requireText(args, "mpv_load", "title");
    if (!title) return reply(Result<Json>::failure(title.error()));
    reply(Json(player.load(url.value(), title.value())));
  });
  textCommand("mpv_key", "key", [&player](const std::string& k) { return player.key(k); });
  textCommand("mpv_osd", "text", [&player](const std::string& t) { return player.osd(t); });
  grant("mpv_stop", [&player](const Json&, Reply reply) {
    player.stop();
    reply(Json(nullptr));
  });
  grant("list_local_videos", [runBlocking, listVideos](const Json&, Reply reply) {
    // The listing runs inside runBlocking and replies from that work, so this reply may come from
    // another thread; reply is copied into the work.
    runBlocking([listVideos, reply] {
      auto videos = listVideos();
      if (!videos) return reply(Result<Json>::failure(videos.error()));
      Json list = Json::array();
      for (const auto& v : videos.value()) list.push_back(toJson(v));
      reply(std::move(list));
    });
  });

  // Shell operations granted to the main window.
  grant("window_is_fullscreen",
        [isFs = window.isFullscreen](const Json&, Reply reply) { reply(Json(isFs ? isFs() : false)); });
  grant("window_set_fullscreen", [setFs = window.setFullscreen](const Json& args, Reply reply) {
    auto on = args.find("fullscreen");
    // A missing or non-boolean fullscreen is refused; when no setFullscreen operation is present,
    // the call still succeeds with null.
    if (on == args.end() || !on->is_boolean()) {
      return reply(
          Result<Json>::failure("invalid args `fullscreen` for command `window_set_fullscreen`: expected a boolean"));
    }
    if (setFs) setFs(on->get<bool>());
    reply(Json(nullptr));
  });
  grant("dialog_open", [open = window.openFileDialog](const Json& args, Reply reply) {
    // When no dialog operation is present, the call answers an empty list rather than failing.
    if (!open) return reply(Json::array());
    open(args, std::move(reply));
  });
}

}  // namespace veldra::app

// Command registry with per-window allow-lists, argument decoding of the
// system's commands, and their registration.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host_api.h"

namespace veldra::app {

// Answers a command call. Called exactly once per call; may be called from any
// thread (the bridge marshals the answer to the page's thread).
using Reply = std::function<void(Result<Json>)>;
using Handler = std::function<void(const Json& args, Reply reply)>;

// An answer the command wrote as JSON text itself: one JSON value in UTF-8.
// For answers of many rows, which would otherwise be built as a Json value
// only for the bridge to write it out again.
struct JsonText {
  std::string text;
};
// A command that answers at once, on the calling thread, with text.
using TextHandler = std::function<Result<JsonText>(const Json& args)>;
using TextReply = std::function<void(Result<JsonText>)>;

class CommandRegistry {
 public:
  void add(std::string name, Handler handler);
  // Grants `command` to the page of window `window` (label, e.g. "main").
  void allow(std::string window, std::string command);
  bool allowed(std::string_view window, std::string_view command) const;
  // Adds `name` and grants it to `window`: the usual way to offer a command.
  void grant(std::string_view window, std::string name, Handler handler);
  // The same for a command that writes its answer as text.
  void grantText(std::string_view window, std::string name, TextHandler handler);

  // Refuses commands the window was not granted and unknown commands with a
  // failure text; a non-object `args` is an argument error. Never silent.
  // A text command's answer arrives parsed (text that is not JSON: a failure).
  void call(std::string_view window, std::string_view name, const Json& args, Reply reply) const;
  // As `call`, every answer as text: a text command's as it wrote it, any
  // other's written out (invalid UTF-8 replaced). What the bridge sends.
  void callText(std::string_view window, std::string_view name, const Json& args, TextReply reply) const;

 private:
  // The failure of a call that no handler may answer; nothing when one may.
  std::optional<std::string> refusal(std::string_view window, std::string_view name, const Json& args) const;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, TextHandler, std::less<>> textHandlers_;
  std::set<std::pair<std::string, std::string>, std::less<>> grants_;
};

// Argument decoding. Failure texts have the form
// "invalid args `<key>` for command `<command>`: <reason>".
Result<MpvItem> decodeMpvItem(const Json& j);
Result<MpvPlayArgs> decodeMpvPlayArgs(const Json& args);
// Reads a required text argument.
Result<std::string> requireText(const Json& args, std::string_view command, std::string_view key);

// The shell operations the commands need from the window; all run on the main
// thread.
struct WindowOps {
  std::function<WindowPlacement()> placement;
  std::function<bool()> isFullscreen;
  std::function<void(bool)> setFullscreen;
  // Opens the native open-file dialog; replies with null when cancelled, the
  // chosen path, or a list of the chosen paths when `multiple` is set.
  // `options` carries `title`, `multiple` and `filters`.
  std::function<void(const Json& options, Reply reply)> openFileDialog;
};

// Runs blocking work off the main thread.
using BlockingRunner = std::function<void(std::function<void()> work)>;

// The window label of the one main window.
inline constexpr std::string_view kMainWindow = "main";

// Registers the seven system commands, the window and dialog operations, and
// grants them to the main window.
void registerHostCommands(CommandRegistry& registry, ExternalPlayer& player, const WindowOps& window,
                          BlockingRunner runBlocking, LocalVideoLister listVideos);

}  // namespace veldra::app

// The host's vocabulary shared by the bridge, the external player and the local
// video scan: the records that travel between the page and the host, and the
// small interfaces that main() wires together. No Qt types appear here so that
// the mpv and files libraries (and their tests) link without the GUI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <veldra/result.h>

namespace veldra {

// Ordered: payload keys keep the order in which they are written, which the
// page-facing records fix (PlaybackReport, LocalVideo, ...).
using Json = nlohmann::ordered_json;

// One entry of the external player's queue.
struct MpvItem {
  std::string url;
  std::string title;
  bool operator==(const MpvItem&) const = default;
};

// Decoded arguments of mpv_play. `start` is seconds into the first entry;
// values up to 1 (and non-finite values) mean "from the beginning".
struct MpvPlayArgs {
  std::vector<MpvItem> items;
  double start = 0;
  std::optional<std::string> userAgent;  // absent or JSON null
  bool live = false;                     // JSON null and absent mean false
  // Language tags the user chose last (letters, digits and hyphens, at most
  // 35); subtitleLang "off" means no subtitles. Absent or null: mpv's default.
  std::optional<std::string> audioLang;
  std::optional<std::string> subtitleLang;
};

// What mpv_play needs to know about the main window, gathered on the main
// thread. Unknown values are empty (the launch then uses the fall-backs).
struct WindowPlacement {
  std::optional<bool> fullscreen;
  // Top-left of the window's monitor in physical pixels.
  std::optional<std::pair<int, int>> monitorTopLeft;
};

// One video file found on the computer (result of list_local_videos).
struct LocalVideo {
  std::string path;
  std::string name;
  std::string dir;             // empty when the file has no parent folder
  std::uint64_t size = 0;      // bytes
  std::uint64_t modified = 0;  // ms since 1970-01-01 UTC; 0 before 1970
};
Json toJson(const LocalVideo& v);

// Broadcasts an event to every subscriber of the page. Thread-safe: may be
// called from any thread; events of one thread reach the page in the order
// that thread sent them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emitEvent(std::string_view name, Json payload) = 0;
};

// The external player as the commands see it. All methods run on the main
// thread (the commands are synchronous); implementations start their own
// threads and report through an EventSink.
class ExternalPlayer {
 public:
  virtual ~ExternalPlayer() = default;
  virtual bool available() = 0;
  virtual Result<std::uint64_t> play(const MpvPlayArgs& args, const WindowPlacement& window) = 0;
  virtual bool load(const std::string& url, const std::string& title) = 0;
  virtual bool key(const std::string& key) = 0;
  virtual bool osd(const std::string& text) = 0;
  // Drops the pipe connection, terminates the process and waits for it.
  virtual void stop() = 0;
};

// Lists the user's local videos. Blocking; called on a worker thread.
using LocalVideoLister = std::function<Result<std::vector<LocalVideo>>()>;

}  // namespace veldra

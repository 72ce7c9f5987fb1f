// mpv's side of the conversation without any operating-system code: the
// acceptance rules for queue entries, keys and texts, the command line of a
// launch, the JSON lines sent to mpv, line splitting of what mpv sends, and
// the translation of mpv's events into the host's mpv-* events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_api.h"

namespace veldra::mpv {

// ---- Limits and text rules --------------------------------------------------

inline constexpr std::size_t kMinItems = 1;
inline constexpr std::size_t kMaxItems = 500;
inline constexpr std::size_t kMaxUrlBytes = 4095;
inline constexpr std::size_t kMaxTitleChars = 200;
inline constexpr std::size_t kMaxUserAgentBytes = 511;

// The video file extensions, lower case, without the dot (shared with the
// local video scan).
const std::vector<std::string_view>& videoExtensions();

bool isValidUtf8(std::string_view text);

// http:// (7 bytes or more) or https:// (8 or more), at most 4095 bytes, valid
// UTF-8 without any character of code 32 or less or from 127 to 159.
bool isWebAddress(std::string_view url);

// The text checks of a local file entry: 1 to 4095 bytes, valid UTF-8, not
// beginning with "-", no character below 32 or from 127 to 159 (spaces are
// fine), one of the video extensions in any letter case. Whether the path is
// absolute and names an existing file is the caller's (platform) question.
bool isLocalFileText(std::string_view path);

// Whether a queue entry's url may be handed to mpv. `isAbsolute` and
// `isExistingFile` answer the platform's questions about a local path.
bool acceptEntryUrl(std::string_view url, const std::function<bool(std::string_view)>& isAbsolute,
                    const std::function<bool(std::string_view)>& isExistingFile);

// Removes every character below 32 and from 127 to 159 (and any byte that is
// not part of valid UTF-8) and keeps at most the first `maxChars` characters.
std::string cleanText(std::string_view text, std::size_t maxChars = kMaxTitleChars);

// "SPACE", "LEFT", "RIGHT", "UP", "DOWN", "PGUP", "PGDWN", "ENTER", or one
// character that is a digit, an ASCII letter, "#", "<", ">", "[" or "]".
bool isAcceptedKey(std::string_view key);

// 1 to 511 bytes, valid UTF-8, no character below 32 or from 127 to 159.
bool isAcceptedUserAgent(std::string_view userAgent);

// "--start=N" with N the rounded seconds, when `start` is finite and above 1.
std::optional<std::string> startArgument(double start);

// The complete argument list of a launch (program name not included).
// `inputConf`: full path of input-live.conf when that file exists.
std::vector<std::string> buildArguments(const MpvPlayArgs& args, const std::string& endpoint,
                                        const std::optional<std::string>& inputConf, const WindowPlacement& window);

// ---- Lines sent to mpv (each ends with a line feed) -------------------------

std::string observeLine(int id, std::string_view property);
std::string keypressLine(std::string_view key);
// loadfile in named-argument form replacing the current entry; the title is
// cleaned here.
std::string loadfileLine(std::string_view url, std::string_view title);
// show-text for 4000 ms; the text is cleaned here and shown literally (no
// property expansion).
std::string osdLine(std::string_view text);

// The properties the reader observes, in order, with their observation ids.
struct ObservedProperty {
  int id;
  std::string_view name;
};
inline constexpr ObservedProperty kObserved[] = {
    {1, "time-pos"}, {2, "duration"}, {3, "playlist-pos"}, {4, "audio-codec-name"}};

// mpv announces "file-loaded" only to clients already connected, and a local
// file can finish loading before the reader's connection exists. This request,
// sent after the observations, is answered through mpv's event queue (async),
// so its answer arrives after any "file-loaded" sent to this connection: the
// answer "yes" (a file is playing) with no "file-loaded" seen before it means
// the load was missed, and the translator reports it then.
inline constexpr int kLoadedProbeId = 100;
std::string loadedProbeLine();

// ---- Lines received from mpv --------------------------------------------------

// Splits a byte stream at line feeds. A line longer than kMaxLineBytes is
// dropped whole (mpv's answers to our commands are far shorter).
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 1 << 20;
  // Calls `onLine` for every complete line, without its line feed and a
  // carriage return before it. `onLine` answers false to stop early; feed()
  // then answers false too.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& onLine);

 private:
  std::string partial_;
  bool overflow_ = false;
};

// The session's report, shared by its reader and watcher. Every method takes
// the record's own lock; no other lock is taken while it is held.
struct ProgressSnapshot {
  std::uint64_t session = 0;
  std::int64_t index = 0;  // -1 while mpv has no current entry
  double pos = 0;          // seconds
  double duration = 0;     // seconds; live streams may stay 0
  std::optional<std::string> audio;
  std::optional<int> exitCode;
};
// The PlaybackReport payload (keys in the page's order).
Json toJson(const ProgressSnapshot& s);

class SessionProgress {
 public:
  explicit SessionProgress(std::uint64_t session) { data_.session = session; }
  ProgressSnapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
  }
  template <typename F>
  auto update(F&& f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

 private:
  mutable std::mutex mutex_;
  ProgressSnapshot data_;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Turns mpv's lines into mpv-progress, mpv-file and mpv-zap events of one
// session. Used by the reader thread only.
class SessionTranslator {
 public:
  // Position and duration changes produce at most one mpv-progress per this
  // long (whole seconds: 2.999 s is not enough).
  static constexpr std::chrono::seconds kProgressInterval{3};

  // `toggleFullscreen` switches the host's main window; called on the reader
  // thread; may be empty.
  SessionTranslator(std::uint64_t session, SessionProgress& progress, EventSink& events, Clock clock,
                    std::function<void()> toggleFullscreen);

  enum class Outcome { Continue, Stop };
  // Handles one line (without its line feed). Lines that are not valid UTF-8
  // end the conversation (Stop); malformed JSON and unknown events are
  // ignored.
  Outcome handleLine(std::string_view line);

 private:
  void emitProgress();
  void onPropertyChange(const Json& msg);
  void onClientMessage(const Json& msg);

  std::uint64_t session_;
  SessionProgress& progress_;
  EventSink& events_;
  Clock clock_;
  std::function<void()> toggleFullscreen_;
  std::chrono::steady_clock::time_point lastProgress_;
  bool loadedSeen_ = false;     // a "file-loaded" arrived on this connection
  bool probeAnswered_ = false;  // the loaded probe has been answered
};

}  // namespace veldra::mpv

/*
 * Implements the operating-system-free half of the mpv conversation: text and entry checks, the
 * launch argument list, the JSON command lines, line splitting and the translation of mpv's
 * messages into events. decodeAt underlies every text rule: allCharacters uses it to validate, and
 * cleanText uses it to filter. LineSplitter cuts the incoming byte stream into lines and hands
 * each to SessionTranslator::handleLine. handleLine writes observed properties into the shared
 * SessionProgress under that record's lock and emits mpv-file, mpv-zap and mpv-progress events.
 * The loaded-probe answer is only acted on once, and only when no file-loaded came before it.
 */
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldra::mpv {
namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and advances `i`,
// or none (and advances by one byte) for an invalid sequence. Overlong forms,
// surrogates and values above U+10FFFF are invalid.
std::optional<char32_t> decodeAt(std::string_view s, std::size_t& i) {
  // ASCII fast path: a byte below 0x80 is a whole character.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The lead byte fixes the sequence length, its payload bits and the smallest value that length
  // may encode. For example, C3 A9 gives cp = (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and
  // so accepted. The overlong C0 80 gives 0, below 0x80, and is refused.
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is invalid. Every failure advances by one byte only,
  // so scanning resumes at the next byte.
  if (i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogate values, which are not valid
  // in UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

// C0 controls, DEL and the C1 range 128 to 159.
bool isControl(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

// Valid UTF-8 and no character for which `refused` answers true.
template <typename Pred>
bool allCharacters(std::string_view s, Pred refused) {
  // Ends because decodeAt always advances `i`, even on an invalid byte.
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decodeAt(s, i);
    if (!cp || refused(*cp)) return false;
  }
  return true;
}

// No indentation keeps each command on one line. The replace handler substitutes invalid UTF-8 in
// strings instead of throwing.
std::string dumpLine(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// ASCII-only and independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::vector<std::string_view>& videoExtensions() {
  static const std::vector<std::string_view> list = {"mp4",  "m4v", "mkv",  "avi", "mov", "wmv",  "flv",
                                                     "webm", "ts",  "m2ts", "mts", "mpg", "mpeg", "vob",
                                                     "3gp",  "ogv", "divx", "asf", "rmvb"};
  return list;
}

bool isValidUtf8(std::string_view text) {
  return allCharacters(text, [](char32_t) { return false; });
}

bool isWebAddress(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  if (url.size() > kMaxUrlBytes) return false;
  // Refusing every code up to 32 also refuses spaces, so a web address never contains whitespace.
  return allCharacters(url, [](char32_t cp) { return cp <= 32 || isControl(cp); });
}

bool isLocalFileText(std::string_view path) {
  // The path is passed to mpv as a bare argument in buildArguments, so a leading "-" could be read
  // as an option.
  if (path.empty() || path.size() > kMaxUrlBytes || path.front() == '-') return false;
  if (!allCharacters(path, isControl)) return false;
  // The extension is taken from the last path component only: "/a.b/movie.MKV" yields "mkv".
  // "name." yields an empty extension, which is not in the list.
  auto nameStart = path.find_last_of("/\\");
  auto name = nameStart == std::string_view::npos ? path : path.substr(nameStart + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext;
  for (char c : name.substr(dot + 1)) ext.push_back(lower(c));
  const auto& list = videoExtensions();
  return std::find(list.begin(), list.end(), ext) != list.end();
}

bool acceptEntryUrl(std::string_view url, const std::function<bool(std::string_view)>& isAbsolute,
                    const std::function<bool(std::string_view)>& isExistingFile) {
  // Web addresses need no platform questions. For local paths, the cheap text checks run before
  // the filesystem is consulted.
  if (isWebAddress(url)) return true;
  return isLocalFileText(url) && isAbsolute(url) && isExistingFile(url);
}

std::string cleanText(std::string_view text, std::size_t maxChars) {
  std::string out;
  std::size_t kept = 0;
  // Counts characters, not bytes, and drops invalid bytes and controls silently. For example,
  // "a\x01é" becomes "aé" with kept = 2.
  for (std::size_t i = 0; i < text.size() && kept < maxChars;) {
    std::size_t begin = i;
    auto cp = decodeAt(text, i);
    if (!cp || isControl(*cp)) continue;
    out.append(text.substr(begin, i - begin));
    ++kept;
  }
  return out;
}

bool isAcceptedKey(std::string_view key) {
  static constexpr std::string_view names[] = {"SPACE", "LEFT", "RIGHT", "UP", "DOWN", "PGUP", "PGDWN", "ENTER"};
  if (std::find(std::begin(names), std::end(names), key) != std::end(names)) return true;
  // Anything but a named key must be exactly one byte, so multibyte characters are refused.
  if (key.size() != 1) return false;
  char c = key[0];
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("#<>[]").find(c) != std::string_view::npos;
}

bool isAcceptedUserAgent(std::string_view userAgent) {
  return !userAgent.empty() && userAgent.size() <= kMaxUserAgentBytes && allCharacters(userAgent, isControl);
}

std::optional<std::string> startArgument(double start) {
  // A start of 1 or less gives no option. Otherwise the value is rounded: 1.6 gives "--start=2".
  // The clamp at 9.2e18 stays below INT64_MAX (about 9.22e18), so the cast cannot overflow.
  if (!std::isfinite(start) || start <= 1) return std::nullopt;
  // Values beyond 2^63 seconds are absurd; clamp rather than overflow.
  double rounded = std::min(std::round(start), 9.2e18);
  return "--start=" + std::to_string(static_cast<std::int64_t>(rounded));
}

std::vector<std::string> buildArguments(const MpvPlayArgs& args, const std::string& endpoint,
                                        const std::optional<std::string>& inputConf, const WindowPlacement& window) {
  std::vector<std::string> out = {
      "--no-terminal",
      "--force-window=immediate",
      args.live ? "--idle=yes" : "--idle=no",
      "--keep-open=no",
      "--ytdl=no",
      "--input-ipc-server=" + endpoint,
      "--title=VELDRA PLAYER",
  };
  if (args.live && inputConf) out.push_back("--input-conf=" + *inputConf);
  if (args.live) out.push_back("--script-opts=osc-idlescreen=no");
  out.push_back(window.fullscreen.value_or(false) ? "--fs" : "--window-maximized=yes");
  // Negative monitor coordinates are clamped to 0, so the text stays in "+x+y" form.
  if (window.monitorTopLeft) {
    auto [x, y] = *window.monitorTopLeft;
    out.push_back("--geometry=+" + std::to_string(std::max(x, 0)) + "+" + std::to_string(std::max(y, 0)));
  }
  // An unacceptable user agent is dropped rather than failing the launch.
  if (args.userAgent && isAcceptedUserAgent(*args.userAgent)) {
    out.push_back("--user-agent=" + *args.userAgent);
  }
  // The user's remembered track languages; mpv falls back to its own choice
  // when the file has no track in that language.
  if (args.audioLang) out.push_back("--alang=" + *args.audioLang);
  // "off" disables subtitles. Any other value is a preferred language.
  if (args.subtitleLang) out.push_back(*args.subtitleLang == "off" ? "--sid=no" : "--slang=" + *args.subtitleLang);
  // Each entry sits in its own "--{" ... "--}" group, so its title applies to that entry only. The
  // start offset is attached to the first entry only.
  for (std::size_t i = 0; i < args.items.size(); ++i) {
    out.push_back("--{");
    out.push_back("--force-media-title=" + cleanText(args.items[i].title));
    if (i == 0) {
      if (auto s = startArgument(args.start)) out.push_back(*s);
    }
    out.push_back(args.items[i].url);
    out.push_back("--}");
  }
  return out;
}

std::string observeLine(int id, std::string_view property) {
  return dumpLine(Json{{"command", Json::array({"observe_property", id, property})}});
}

std::string keypressLine(std::string_view key) { return dumpLine(Json{{"command", Json::array({"keypress", key})}}); }

std::string loadfileLine(std::string_view url, std::string_view title) {
  Json cmd = {{"name", "loadfile"},
              {"url", url},
              {"flags", "replace"},
              {"options", Json{{"force-media-title", cleanText(title)}}}};
  return dumpLine(Json{{"command", std::move(cmd)}});
}

std::string osdLine(std::string_view text) {
  // show-text expands "${property}" sequences; "$$" is mpv's literal "$", so
  // the page's text is shown as written and cannot read mpv's properties.
  std::string literal;
  // Cleaning happens first, then each "$" is doubled: "a$b" is sent as "a$$b".
  for (char c : cleanText(text)) {
    literal.push_back(c);
    if (c == '$') literal.push_back('$');
  }
  return dumpLine(Json{{"command", Json::array({"show-text", literal, 4000})}});
}

std::string loadedProbeLine() {
  return dumpLine(Json{
      {"command", Json::array({"expand-text", "${?time-pos:yes}"})}, {"request_id", kLoadedProbeId}, {"async", true}});
}

// partial_ carries an unfinished line across calls. While overflow_ is set, bytes are discarded up
// to the next line feed. With the 1 MiB limit, a longer line is cleared once it passes the limit,
// its rest is skipped, and no onLine call is made for it.
bool LineSplitter::feed(std::string_view bytes, const std::function<bool(std::string_view)>& onLine) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    auto chunk = bytes.substr(0, nl);
    if (!overflow_) {
      if (partial_.size() + chunk.size() > kMaxLineBytes) {
        overflow_ = true;
        partial_.clear();
      } else {
        partial_.append(chunk);
      }
    }
    if (nl == std::string_view::npos) return true;
    bytes.remove_prefix(nl + 1);
    bool wasOverflow = std::exchange(overflow_, false);
    // partial_ is cleared after the move because a moved-from string's contents are unspecified.
    std::string line = std::move(partial_);
    partial_.clear();
    if (wasOverflow) continue;
    std::string_view view = line;
    // Tolerates CRLF endings.
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    if (!onLine(view)) return false;
  }
  return true;
}

Json toJson(const ProgressSnapshot& s) {
  Json j;
  j["session"] = s.session;
  j["index"] = s.index;
  j["pos"] = s.pos;
  j["duration"] = s.duration;
  // Absent optionals become JSON null, so the payload always has every key.
  j["audio"] = s.audio ? Json(*s.audio) : Json(nullptr);
  j["exitCode"] = s.exitCode ? Json(*s.exitCode) : Json(nullptr);
  return j;
}

SessionTranslator::SessionTranslator(std::uint64_t session, SessionProgress& progress, EventSink& events, Clock clock,
                                     std::function<void()> toggleFullscreen)
    : session_(session),
      progress_(progress),
      events_(events),
      clock_(std::move(clock)),
      toggleFullscreen_(std::move(toggleFullscreen)),
      // So that the first position report goes out at once.
      lastProgress_(clock_() - std::chrono::seconds(10)) {}

SessionTranslator::Outcome SessionTranslator::handleLine(std::string_view line) {
  // Unlike malformed JSON, invalid UTF-8 ends the whole conversation.
  if (!isValidUtf8(line)) return Outcome::Stop;
  // Parses without exceptions: bad JSON yields a discarded value and is skipped.
  Json msg = Json::parse(line, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return Outcome::Continue;
  auto ev = msg.find("event");
  if (ev == msg.end()) {
    auto id = msg.find("request_id");
    // Only the first answer to the probe counts. A "yes" after a file-loaded on this connection is
    // not reported again, so a load yields one "loaded" event.
    if (!probeAnswered_ && id != msg.end() && *id == kLoadedProbeId) {
      probeAnswered_ = true;
      auto data = msg.find("data");
      if (!loadedSeen_ && data != msg.end() && *data == "yes") {
        events_.emitEvent("mpv-file", Json{{"session", session_}, {"kind", "loaded"}});
      }
    }
    return Outcome::Continue;
  }
  if (!ev->is_string()) return Outcome::Continue;
  const auto& name = ev->get_ref<const std::string&>();
  if (name == "end-file") {
    auto reason = msg.find("reason");
    if (reason != msg.end() && reason->is_string()) {
      const auto& r = reason->get_ref<const std::string&>();
      // Only eof and error are reported; other end reasons pass silently.
      if (r == "eof" || r == "error") events_.emitEvent("mpv-file", Json{{"session", session_}, {"kind", r}});
    }
  } else if (name == "file-loaded") {
    loadedSeen_ = true;
    events_.emitEvent("mpv-file", Json{{"session", session_}, {"kind", "loaded"}});
  } else if (name == "client-message") {
    onClientMessage(msg);
  } else if (name == "property-change") {
    onPropertyChange(msg);
  }
  return Outcome::Continue;
}

void SessionTranslator::onClientMessage(const Json& msg) {
  auto args = msg.find("args");
  if (args == msg.end() || !args->is_array() || args->empty() || !(*args)[0].is_string()) return;
  const auto& what = (*args)[0].get_ref<const std::string&>();
  if (what == "vld-zap") {
    if (args->size() < 2 || !(*args)[1].is_string()) return;
    const auto& d = (*args)[1].get_ref<const std::string&>();
    // Only the exact strings "1" and "-1" produce an event.
    int delta = d == "1" ? 1 : d == "-1" ? -1 : 0;
    if (delta != 0) events_.emitEvent("mpv-zap", Json{{"session", session_}, {"delta", delta}});
  } else if (what == "vld-fullscreen") {
    if (toggleFullscreen_) toggleFullscreen_();
  }
}

void SessionTranslator::onPropertyChange(const Json& msg) {
  auto nameIt = msg.find("name");
  if (nameIt == msg.end() || !nameIt->is_string()) return;
  const auto& name = nameIt->get_ref<const std::string&>();
  auto dataIt = msg.find("data");
  // A missing "data" is treated as JSON null. For time-pos and duration that leaves the stored
  // values unchanged.
  const Json data = dataIt == msg.end() ? Json() : *dataIt;
  const auto now = clock_();
  // duration_cast truncates to whole seconds, so 2.999 s counts as 2 and keeps the throttle
  // closed.
  const bool throttleOpen = std::chrono::duration_cast<std::chrono::seconds>(now - lastProgress_) >= kProgressInterval;

  // Audio codec and playlist changes always emit. An out-of-range unsigned playlist-pos keeps the
  // old index but still emits. Position and duration emit only when the throttle is open.
  bool send = progress_.update([&](ProgressSnapshot& p) {
    if (name == "audio-codec-name") {
      p.audio = data.is_string() ? std::optional<std::string>(data.get<std::string>()) : std::nullopt;
      return true;
    }
    if (name == "playlist-pos") {
      if (data.is_number_integer() &&
          (!data.is_number_unsigned() ||
           data.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        p.index = data.get<std::int64_t>();
      }
      return true;
    }
    if (name == "time-pos" && data.is_number()) p.pos = data.get<double>();
    if (name == "duration" && data.is_number()) p.duration = data.get<double>();
    return throttleOpen;
  });
  if (send) {
    // Every emission restarts the throttle window, including those caused by audio or playlist
    // changes.
    lastProgress_ = now;
    emitProgress();
  }
}

void SessionTranslator::emitProgress() {
  auto snap = progress_.snapshot();
  // exitCode is reserved for mpv-ended, so mpv-progress always carries null there.
  snap.exitCode.reset();
  events_.emitEvent("mpv-progress", toJson(snap));
}

}  // namespace veldra::mpv

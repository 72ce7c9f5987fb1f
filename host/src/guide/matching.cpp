/*
 * Matches playlist channels to guide channels through three hash maps built once from the guide:
 * the exact id, the ASCII-lower-cased id, and each normalised display name. normaliseChannelName()
 * folds the text with foldLetters(), splits it into words, drops trailing quality words and joins
 * what is left with no separator. emplace never overwrites a key, so for a shared key the earliest
 * guide channel stays.
 */
#include "matching.h"

#include <array>
#include <string_view>
#include <unordered_map>

namespace veldra::guide {
namespace {

// Base letters of U+00C0..U+00FF and U+0100..U+017F ('\0': drop the sign).
using namespace std::string_view_literals;
constexpr std::string_view kLatin1 =
    "aaaaaaaceeeeiiii"      // C0..CF
    "dnooooo\0ouuuuyts"     // D0..DF (× dropped; Þ → t, ß → s)
    "aaaaaaaceeeeiiii"      // E0..EF
    "dnooooo\0ouuuuyty"sv;  // F0..FF (÷ dropped)
constexpr std::string_view kLatinA =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllllnnnnnnnnnoooooooorrrrrrssssssss"
    "ttttttuuuuuuuuuuuuwwyyyzzzzzzs";
// The sizes are pinned so that the indexes cp-0xC0 (at most 0x3F) and cp-0x100 (at most 0x7F) stay
// inside the tables.
static_assert(kLatin1.size() == 64);
static_assert(kLatinA.size() == 128);

std::string foldLetters(std::string_view in) {
  // Lower-cased ASCII letters and digits; every other ASCII byte separates
  // words (kept as ' ' for the suffix step); Latin letters folded; other
  // code points copied.
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z')
        out += static_cast<char>(c + 32);
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        out += static_cast<char>(c);
      else
        out += ' ';
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; a bad byte is skipped on its own.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > in.size()) {
      ++i;
      continue;
    }
    // The lead byte keeps 5, 4 or 3 payload bits for len 2, 3 or 4: 0x3F>>1 = 0x1F, and so on.
    char32_t cp = c & (0x3F >> (len - 1));
    bool good = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) good = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!good) {
      ++i;
      continue;
    }
    // 0 already means "write a separator", so 1 marks a code point that is copied unchanged.
    char base = 1;  // 1: not a folded letter
    if (cp >= 0xC0 && cp <= 0xFF)
      base = kLatin1[cp - 0xC0];
    else if (cp >= 0x100 && cp <= 0x17F)
      base = kLatinA[cp - 0x100];
    else if (cp == 0xA0)
      base = 0;  // no-break space
    if (base == 1)
      out.append(in.substr(i, len));
    else if (base == 0)
      out += ' ';
    else
      out += base;
    i += len;
  }
  return out;
}

bool isQualityWord(std::string_view w) {
  static constexpr std::array<std::string_view, 8> kWords = {"hd", "fhd", "uhd", "4k", "sd", "hevc", "1080p", "720p"};
  for (auto k : kWords)
    if (w == k) return true;
  return false;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::string normaliseChannelName(std::string_view name) {
  const std::string folded = foldLetters(name);
  std::vector<std::string_view> words;
  std::string_view rest = folded;
  // Runs of spaces left by foldLetters() split the words, and leading or trailing runs produce no
  // empty words.
  while (!rest.empty()) {
    const auto b = rest.find_first_not_of(' ');
    if (b == std::string_view::npos) break;
    rest.remove_prefix(b);
    const auto e = rest.find(' ');
    words.push_back(rest.substr(0, e));
    rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
  }
  // Only trailing quality words go, and never the whole name ("4K" alone
  // stays a name).
  while (words.size() > 1 && isQualityWord(words.back())) words.pop_back();
  std::string out;
  // The words are joined with nothing between them: "BBC One HD" becomes bbc, one, hd, then bbc,
  // one, then "bbcone".
  for (auto w : words) out.append(w);
  return out;
}

ChannelMatcher::ChannelMatcher(const std::vector<GuideChannelKey>& guide) {
  for (std::size_t i = 0; i < guide.size(); ++i) {
    // A guide channel without an id can still match by its display names through the second loop.
    if (guide[i].id.empty()) continue;
    exact_.emplace(guide[i].id, i);
    lower_.emplace(asciiLower(guide[i].id), i);
  }
  for (std::size_t i = 0; i < guide.size(); ++i)
    for (const auto& n : guide[i].displayNames) {
      std::string key = normaliseChannelName(n);
      // When a name normalises to nothing it is never added, so an empty key can never match.
      if (!key.empty()) byName_.emplace(std::move(key), i);
    }
}

std::optional<std::size_t> ChannelMatcher::match(const PlaylistChannelKey& ch) const {
  if (!ch.tvgId.empty()) {
    if (auto it = exact_.find(ch.tvgId); it != exact_.end()) return it->second;
    // Lower-casing covers ASCII only: ids that differ only in accented letters' case still do not
    // meet here.
    if (auto il = lower_.find(asciiLower(ch.tvgId)); il != lower_.end()) return il->second;
  }
  const std::string key = normaliseChannelName(ch.name);
  if (key.empty()) return std::nullopt;
  if (auto in = byName_.find(key); in != byName_.end()) return in->second;
  return std::nullopt;
}

ChannelMatches matchChannels(const std::vector<GuideChannelKey>& guide,
                             const std::vector<PlaylistChannelKey>& playlist) {
  const ChannelMatcher matcher(guide);
  ChannelMatches out;
  // Every entry starts as nullopt, and match() fills it in index by index.
  out.guideIndex.resize(playlist.size());
  for (std::size_t p = 0; p < playlist.size(); ++p) {
    out.guideIndex[p] = matcher.match(playlist[p]);
    if (!out.guideIndex[p]) out.unmatched.push_back(p);
  }
  return out;
}

}  // namespace veldra::guide

// Matching a playlist's channels to a guide's channels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veldra::guide {

struct GuideChannelKey {
  std::string id;                         // the guide's channel id
  std::vector<std::string> displayNames;  // in file order
};

struct PlaylistChannelKey {
  std::string tvgId;  // M3U tvg-id or Xtream epg_channel_id; may be empty
  std::string name;   // the name shown in the playlist
};

// A display name reduced for comparison: Latin letters lower-cased with their
// accents removed, everything but letters and digits dropped, and trailing
// quality words ("HD", "FHD", "UHD", "4K", "SD", "HEVC", "1080p", "720p")
// removed, so "Télé Ünïon FHD" and "tele-union" meet. Letters outside the
// Latin ranges are kept as they are (compared exactly).
std::string normaliseChannelName(std::string_view name);

struct ChannelMatches {
  // For each playlist channel, the index of its guide channel, if any.
  std::vector<std::optional<std::size_t>> guideIndex;
  // Playlist channels left without a guide channel (indices into the input).
  std::vector<std::size_t> unmatched;
};

// A guide's channels made ready for matching: the lookups are built once, so
// each playlist channel then costs a few hash lookups whatever the guide's
// size. Matches by the rules of matchChannels() below.
class ChannelMatcher {
 public:
  explicit ChannelMatcher(const std::vector<GuideChannelKey>& guide);
  // The index in `guide` of the channel's guide channel, if any.
  std::optional<std::size_t> match(const PlaylistChannelKey& channel) const;

 private:
  std::unordered_map<std::string, std::size_t> exact_, lower_, byName_;
};

// Each playlist channel is matched by the first rule that finds a guide
// channel: its id equal to the guide's id; equal ignoring ASCII case; its
// normalised name equal to a normalised display name of the guide channel
// (the first guide channel in file order wins ties). An empty id or a name
// that normalises to nothing never matches.
ChannelMatches matchChannels(const std::vector<GuideChannelKey>& guide,
                             const std::vector<PlaylistChannelKey>& playlist);

}  // namespace veldra::guide

// Extended-M3U parser: pairs each "#EXTINF" line with the address line after it,
// reads the attributes the catalog needs and classifies the entry as a live
// channel, a movie or a series episode, by the same rules as the page's parser.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace veldra::content {

enum class M3uKind : std::uint8_t { Live, Movie, Episode };

// Views into the text the lines were fed from; absent fields have a null data().
struct M3uEntry {
  std::string_view name;
  std::string_view url;
  std::string_view logo;
  std::string_view group;  // never empty when present
  std::string_view tvgId;
  std::optional<double> number;
  M3uKind kind = M3uKind::Live;
  std::string_view seriesName;
  std::optional<std::int32_t> season;
  std::optional<std::int32_t> episode;
  std::string_view year;  // four digits from the first "(19xx)" or "(20xx)" of the name
  // Live entries only: `catchup-days` when a whole number of at least 1 (cut to
  // kMaxArchiveDays in catalog.h), `catchup` (the mode as written) and `catchup-source`.
  std::optional<std::int32_t> archiveDays;
  std::string_view catchupMode;
  std::string_view catchupSource;  // only with a mode
};

class M3uParser {
 public:
  using EntryFn = std::function<void(const M3uEntry&)>;
  explicit M3uParser(EntryFn onEntry) : onEntry_(std::move(onEntry)) {}

  // One line without its line feed. The text of a pending "#EXTINF" line must
  // stay alive until the next address line has been fed.
  void feedLine(std::string_view line);
  // The lines of valid UTF-8 text: each ends at a line feed.
  void feedText(std::string_view text);

  // True once a line beginning with "#EXTM3U" was read, anywhere in the file.
  bool headerSeen() const { return headerSeen_; }
  // Guide addresses of the "#EXTM3U" lines: each line's url-tvg then its
  // x-tvg-url, split at commas, trimmed, http(s) ones only, first of equals kept.
  // Views into the fed text.
  const std::vector<std::string_view>& guideUrls() const { return guideUrls_; }

 private:
  void entry(std::string_view info, std::string_view url, std::string_view pendingGroup);
  void headerGuides(std::string_view line);
  bool headerSeen_ = false;
  std::vector<std::string_view> guideUrls_;
  bool infoPending_ = false;
  std::string_view info_;
  std::string_view pendingGroup_;
  EntryFn onEntry_;
};

}  // namespace veldra::content

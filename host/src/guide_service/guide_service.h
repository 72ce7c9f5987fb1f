// The programme guides of the user's playlists as the page sees them: a
// refresh downloads a playlist's guide on a worker thread and streams it into
// that playlist's store (one SQLite file per playlist under the data folder),
// the state of each guide is told as it changes, and the page queries small
// windows of it through the bridge commands registered here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/host_api.h"
#include "guide.h"

namespace veldra::guide {

// Failure codes of a refresh besides the reader's and the store's.
inline constexpr const char* kGuideNoSource = "guide_no_source";  // no address to download from
inline constexpr const char* kGuideDownload = "guide_download";   // network failure or an HTTP error status

// Where a playlist's guide comes from. The first non-empty kind wins: the
// user's own address, then the M3U header's url-tvg / x-tvg-url (several
// addresses separated by commas, tried in order), then the Xtream account's
// xmltv.php.
struct GuideSources {
  std::string userUrl;
  std::string m3uTvgUrls;
  std::string xtreamServer;  // "http://host:port", a path kept
  std::string xtreamUsername;
  std::string xtreamPassword;
};

// The addresses to try, in order. Only http and https addresses are taken;
// an address of another scheme or without a host is left out. Empty when
// nothing usable is given.
std::vector<std::string> guideAddresses(const GuideSources& sources);

// Playlist ids name files: 1 to 64 of A-Z a-z 0-9 '-' '_'.
bool validPlaylistId(std::string_view id);

// Failure text when the account's time zone is not an IANA zone the platform knows.
inline constexpr const char* kCatchupBadZone = "catchup_bad_zone";

// The address that plays a past programme (the guide_catchup_url command):
//   {start, stop: UTC seconds, now?: UTC seconds (default `now`),
//    xtream: {server, username, password, streamId, timezone?}  -- the account's
//            time zone as its server_info reports it ("Europe/Berlin"); absent
//            or empty: UTC
//    | m3u: {url, mode, source?}}  -- the channel's address and its catchup /
//            catchup-source attributes}
// Failures: an argument error, kCatchupBadZone or the builders' codes (catchup.h).
Result<std::string> catchupAddress(const Json& args, std::int64_t now);

struct GuideServiceOptions {
  std::filesystem::path dataDir;  // the stores go to dataDir/<playlist id>.sqlite
  EventSink* events = nullptr;    // "guide-state" events; may be null
  ReadLimits limits;
  std::int64_t defaultMaxAge = 24 * 3600;  // refresh interval when the page gives none
  std::function<std::int64_t()> now;       // UTC seconds; the system clock when empty
  int transferTimeoutMs = 60000;           // a download that stalls this long fails
};

// A playlist channel as the page knows it, resolved to a guide channel by
// the matching rules (matching.h).
struct ChannelRef {
  std::string tvgId;
  std::string name;
};

struct ChannelProgrammes {
  std::optional<std::string> guideId;  // nullopt: no guide channel matches
  std::vector<GuideProgramme> programmes;
};

class GuideService {
 public:
  explicit GuideService(GuideServiceOptions options);
  // Stops the downloads under way (their imports roll back) and waits for them.
  ~GuideService();
  GuideService(const GuideService&) = delete;
  GuideService& operator=(const GuideService&) = delete;

  struct StartArgs {
    std::string playlistId;
    std::vector<std::string> addresses;  // from guideAddresses()
    std::int64_t maxAge = -1;            // seconds; < 0: the default
    std::int64_t keepPast = 24 * 3600;   // seconds of past programmes kept (catch-up)
    bool force = false;                  // refresh even when the stored guide is young
  };
  // Starts a refresh unless one is under way or the stored guide is younger
  // than maxAge; answers the state after that decision. A failed refresh
  // keeps the stored guide (the state is failed with the kept span).
  Result<GuideState> start(const StartArgs& args);
  Result<GuideState> state(const std::string& playlistId);

  // Programmes overlapping [from, to) of each channel, in the order asked.
  Result<std::vector<ChannelProgrammes>> window(const std::string& playlistId, const std::vector<ChannelRef>& channels,
                                                std::int64_t from, std::int64_t to);
  // The programme on air at `now` (if any) and the next one.
  Result<ChannelProgrammes> nowNext(const std::string& playlistId, const ChannelRef& channel, std::int64_t now);

  std::int64_t now() const;

  // Grants guide_start, guide_state, guide_window, guide_now_next and guide_catchup_url to the
  // main window. Queries run through `runBlocking`; the service must outlive
  // the registry's use.
  void registerCommands(app::CommandRegistry& registry, app::BlockingRunner runBlocking);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veldra::guide

// The programme guide of one playlist: an XMLTV file read as a stream into an
// SQLite database of its own, and the small answers the page asks for
// (a window of programmes, now/next, the guide's state). No Qt here: the
// download and the bridge feed and query these objects from their threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/host_api.h"
#include "schedule.h"
#include "xmltv_reader.h"

namespace veldra::guide {

inline constexpr const char* kGuideStore = "guide_store";  // the database failed (disk full, locked, corrupt)
inline constexpr const char* kGuideEmpty = "guide_empty";  // read, but not one programme to keep: nothing stored

struct GuideProgramme {
  std::string channel;     // the guide's channel id
  std::int64_t start = 0;  // UTC seconds
  std::int64_t stop = 0;   // UTC seconds, after start
  std::string title;
  std::string subTitle;
  std::string description;
  std::vector<std::string> categories;
  std::string episodeNum;
  std::string icon;
};
Json toJson(const GuideProgramme& p);

struct GuideSpan {
  std::int64_t first = 0;        // earliest start
  std::int64_t last = 0;         // latest stop
  std::int64_t refreshedAt = 0;  // when the stored guide was read
};

struct ImportOptions {
  ReadLimits limits;
  std::int64_t now = 0;  // UTC seconds
  // Programmes that ended more than this long before `now` are not kept:
  // the longest catch-up window of the playlist's channels.
  std::int64_t keepPast = 24 * 3600;
};

struct ImportStats {
  ReadStats read;
  std::size_t channels = 0;  // channel rows stored (declared or referenced)
  std::size_t stored = 0;    // programmes stored
  std::size_t dropped = 0;   // removed by the clean-up rule (schedule.h)
  std::size_t past = 0;      // ended before the kept past
};

class GuideImport;

// One guide database. Queries are serialised on one read connection and may
// come from any thread; an import builds a new database file beside it and
// swaps it in when it commits, so queries keep answering from the previous
// guide until then. One store per file: the swap replaces the file under the
// store's own connection only.
class GuideStore {
 public:
  // Opens or creates the database at `path`.
  static Result<std::unique_ptr<GuideStore>> open(const std::string& path);
  ~GuideStore();
  GuideStore(const GuideStore&) = delete;
  GuideStore& operator=(const GuideStore&) = delete;

  // Programmes of `channels` (guide ids) that overlap [from, to), grouped in
  // the order of `channels`, each group by start; at most `perChannel` each.
  Result<std::vector<GuideProgramme>> window(const std::vector<std::string>& channels, std::int64_t from,
                                             std::int64_t to, std::size_t perChannel = 100);
  // The first two programmes that end after `now`: the one on air, if any,
  // and the next.
  Result<std::vector<GuideProgramme>> nowNext(const std::string& channel, std::int64_t now);
  // The guide's channels in file order, for matching a playlist against.
  Result<std::vector<XmltvChannel>> channels();
  // The stored guide's span; nullopt when nothing is stored.
  Result<std::optional<GuideSpan>> span();
  // Deletes programmes that ended at or before `cutoff` (the span's start
  // follows); answers how many.
  Result<std::size_t> trimBefore(std::int64_t cutoff);

  // Starts a refresh. One import at a time per store: a second one waits up
  // to 10 s for the first to end, then fails (guide_store). The store must
  // outlive its imports.
  Result<std::unique_ptr<GuideImport>> beginImport(const ImportOptions& options);

 private:
  struct Impl;
  explicit GuideStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One refresh: bytes in as they arrive, written into a new database file
// that takes the stored one's place when finish() succeeds. Nothing is
// visible until then; a failure, or destroying the import before finish(),
// deletes the new file and leaves the previous guide as it was.
class GuideImport {
 public:
  ~GuideImport();
  GuideImport(const GuideImport&) = delete;
  GuideImport& operator=(const GuideImport&) = delete;

  // False once the import has failed (see finish() for the code).
  bool feed(const void* data, std::size_t size);
  // Ends the input, cleans up the schedule, trims the past and commits;
  // fails (guide_empty) and keeps the stored guide when nothing is left to
  // store.
  Result<ImportStats> finish();
  // Bytes fed so far, for progress.
  std::uint64_t bytesIn() const;
  const std::string& detail() const;

 private:
  friend class GuideStore;
  struct Impl;
  explicit GuideImport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What the page is told about a playlist's guide. Thread-safe.
struct GuideState {
  enum class Kind { None, Loading, Ready, Failed };
  Kind kind = Kind::None;
  double progress = -1;  // Loading: 0..1, or -1 when the size is unknown
  GuideSpan span;        // Ready (and Failed when an older guide is kept)
  bool hasSpan = false;
  std::string code;  // Failed: a failure code
};
Json toJson(const GuideState& s);

class GuideStateBoard {
 public:
  GuideState get() const;
  void loading(double progress);
  void ready(const GuideSpan& span);
  // The stored guide, if any, stays queryable: `kept` is its span.
  void failed(std::string code, std::optional<GuideSpan> kept);

 private:
  mutable std::mutex mutex_;
  GuideState state_;
};

}  // namespace veldra::guide

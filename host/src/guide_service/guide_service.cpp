/*
 * Turns a playlist's guide settings into download addresses, keeps one guide store per playlist
 * id, and answers the page's guide commands from those stores. GuideService::start decides whether
 * a refresh is due, marks the entry busy and hands the work to a two-thread pool, where refresh
 * downloads each address in turn into a fresh import until one finishes. window and nowNext
 * resolve playlist channels to guide channel ids through a per-entry matcher and cache, both
 * cleared at the end of each refresh, then query the store. registerCommands decodes JSON
 * arguments on the calling thread and runs the store work through the given blocking runner.
 */
#include "guide_service.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QDateTime>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "catchup.h"
#include "matching.h"

namespace veldra::guide {

namespace {

// Longest window the page may ask for at once, and the most channels: the
// answers stay small whatever the guide's size.
constexpr std::int64_t kMaxWindowSeconds = 2 * 24 * 3600;
// Upper bound on the channels one guide_window call may list; window refuses more rather than
// cutting the list.
constexpr std::size_t kMaxWindowChannels = 200;
// Passed to the store's window query as its per-channel count, so one busy channel cannot make an
// answer grow without bound.
constexpr std::size_t kPerChannel = 100;
// start clamps the requested keepPast into 0..30 days before an import sees it.
constexpr std::int64_t kMaxKeepPast = 30 * 24 * 3600;
// Size of each read handed to the import; download also uses it for the reply's read buffer (four
// chunks) and as the limit on discarded error-page bytes.
constexpr qint64 kReadChunk = 256 * 1024;

// Only space, tab, CR and LF count as blanks; an all-blank or empty input gives an empty string.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

bool usableAddress(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

}  // namespace

// Sources are tried in strict precedence: a non-blank user URL is the only candidate, even when it
// is unusable, in which case the list is empty and no playlist address is tried. Next come the
// comma-separated tvg URLs, each trimmed, blanks and unusable ones skipped. Only when none remain
// is an Xtream address built.
std::vector<std::string> guideAddresses(const GuideSources& sources) {
  std::vector<std::string> out;
  if (const std::string user = trim(sources.userUrl); !user.empty()) {
    if (usableAddress(user)) out.push_back(user);
    return out;
  }
  std::string_view rest = sources.m3uTvgUrls;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string one = trim(rest.substr(0, comma));
    if (!one.empty() && usableAddress(one)) out.push_back(one);
    // With no comma left, npos ends the loop after the last piece.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  if (!out.empty()) return out;
  std::string server = trim(sources.xtreamServer);
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (!server.empty() && !sources.xtreamUsername.empty()) {
    const std::string url = server + "/xmltv.php?username=" + encodePathSegment(sources.xtreamUsername) +
                            "&password=" + encodePathSegment(sources.xtreamPassword);
    if (usableAddress(url)) out.push_back(url);
  }
  return out;
}

// storePath joins the id straight into a file name, so only ASCII letters, digits, '-' and '_' are
// accepted, at most 64 of them; no '/', '.' or other separator can reach the path.
bool validPlaylistId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// One playlist's guide: its store (opened once a file exists), its state, and
// the channel resolutions made against the stored guide.
struct Entry {
  // board is not covered by this mutex: refresh updates it from the download thread while loading.
  std::mutex mutex;  // guards store, busy and the match cache
  std::shared_ptr<GuideStore> store;
  // True from the moment start schedules a refresh until refresh publishes its final state; a
  // start that sees it set joins instead of downloading again.
  bool busy = false;
  // Guide channels loaded from the store; the matcher answers indices into this vector, so the two
  // are always cleared and rebuilt together.
  std::vector<GuideChannelKey> keys;
  std::optional<ChannelMatcher> matcher;  // over keys, once they are loaded
  // Keyed by (tvgId, name); a nullopt value caches a miss so an unmatched channel is not matched
  // again until the next refresh.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> resolved;
  GuideStateBoard board;
};

// Downloads `url` into `import` on the calling thread, which runs its own
// event loop meanwhile. Answers "" or a failure code.
std::string download(const std::string& url, GuideImport& import, const std::atomic<bool>& stopping, int timeoutMs,
                     const std::function<void(double)>& progress) {
  // A local network manager per download, so each download thread uses its own manager rather than
  // one shared across threads.
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  // Follows redirects except those that would downgrade, such as https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // The bytes go to the reader as sent: it tells gzip by its magic bytes,
  // and Qt's own inflating would hold back a well-compressed guide.
  request.setRawHeader("Accept-Encoding", "identity");
  // Qt aborts the transfer when no data moves for this many milliseconds, which ends the loop
  // through finished.
  request.setTransferTimeout(timeoutMs);
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  // A bounded read buffer keeps Qt from holding the whole guide in memory when the import reads
  // slower than the network.
  reply->setReadBufferSize(4 * kReadChunk);

  std::string code;
  // The HTTP status is 0 until headers arrive, so the check repeats on each drain until a real
  // status is seen.
  bool statusChecked = false;
  qint64 discarded = 0;
  QEventLoop loop;
  const auto drain = [&] {
    if (!statusChecked) {
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status != 0) {
        statusChecked = true;
        // Any non-2xx status marks the download failed; later drains then only discard the body.
        if (status < 200 || status > 299) code = kGuideDownload;
      }
    }
    if (code == kGuideDownload) {
      // An error page is read to its end and dropped, so that Qt finishes
      // the reply itself; a long one is cut off.
      discarded += reply->skip(reply->bytesAvailable());
      // Past one read chunk of error body, a still-running reply is aborted instead of read to its
      // end.
      if (discarded > kReadChunk && reply->isRunning()) reply->abort();
      return;
    }
    // After an import failure or a stop, nothing more is read.
    if (!code.empty()) return;
    while (reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(kReadChunk);
      if (chunk.isEmpty()) break;
      if (!import.feed(chunk.constData(), static_cast<std::size_t>(chunk.size()))) {
        // The special code tells refresh to call finish() anyway, which reports the reader's own
        // failure code.
        code = "import";  // finish() tells the reader's code
        reply->abort();
        return;
      }
    }
  };
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 got, qint64 total) {
    // A total of 0 or less means the size is unknown; -1.0 is then reported instead of a fraction.
    progress(total > 0 ? static_cast<double>(got) / static_cast<double>(total) : -1.0);
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer watch;
  // The event loop blocks this thread, so a 100 ms timer polls the stop flag; after a service
  // shutdown begins, a download ends within about that time.
  QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
    if (stopping.load()) {
      code = kGuideDownload;
      reply->abort();
    }
  });
  watch.start(100);
  // A reply already finished before the loop would never emit finished, so the loop is entered
  // only while it runs.
  if (!reply->isFinished()) loop.exec();
  // A final drain reads bytes that arrived with or after finished and performs the status check
  // once more.
  drain();
  // Network errors, timeouts and aborts without another code all become kGuideDownload.
  if (code.empty() && reply->error() != QNetworkReply::NoError) code = kGuideDownload;
  return code;
}

}  // namespace

struct GuideService::Impl {
  GuideServiceOptions options;
  // Runs refresh tasks; the constructor caps it at two threads, so at most two playlists download
  // at once.
  QThreadPool downloads;
  // Set once by the destructor; download's watch timer and refresh's address loop both read it.
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards entries
  // std::less<> allows lookups by string views without building a std::string; entries are created
  // on first use and stay for the service's lifetime.
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries;

  std::int64_t now() const {
    // An injected clock, when given, replaces the system clock for every age check and import.
    if (options.now) return options.now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::filesystem::path storePath(const std::string& id) const { return options.dataDir / (id + ".sqlite"); }

  void emitState(const std::string& id, const GuideState& state) {
    if (options.events == nullptr) return;
    Json payload = toJson(state);
    payload["playlistId"] = id;
    options.events->emitEvent("guide-state", std::move(payload));
  }

  // The entry of `id`, with its stored guide opened when there is one.
  Result<std::shared_ptr<Entry>> entry(const std::string& id) {
    using R = Result<std::shared_ptr<Entry>>;
    if (!validPlaylistId(id)) return R::failure("invalid playlist id");
    std::lock_guard lock(mutex);
    auto& slot = entries[id];
    if (!slot) {
      auto fresh = std::make_shared<Entry>();
      std::error_code ec;
      if (std::filesystem::exists(storePath(id), ec)) {
        auto opened = GuideStore::open(storePath(id).string());
        // On an open failure the error is returned and no store is attached.
        if (!opened) return R::failure(opened.error());
        fresh->store = std::move(opened.value());
        auto span = fresh->store->span();
        if (span && span.value()) fresh->board.ready(*span.value());
      }
      slot = std::move(fresh);
    }
    return slot;
  }

  // Downloads the addresses in order until one imports; runs on a download
  // thread.
  void refresh(const std::string& id, const std::shared_ptr<Entry>& e, const StartArgs& args) {
    // The store pointer is copied under the entry lock so the download runs without holding it;
    // start always sets a store before scheduling this.
    std::shared_ptr<GuideStore> store;
    {
      std::lock_guard lock(e->mutex);
      store = e->store;
    }
    // No addresses gives kGuideNoSource; otherwise the code is set by each attempt in turn.
    std::string code = args.addresses.empty() ? kGuideNoSource : "";
    std::optional<GuideSpan> span;
    for (const std::string& address : args.addresses) {
      if (stopping.load()) break;
      ImportOptions importOptions;
      importOptions.limits = options.limits;
      importOptions.now = now();
      importOptions.keepPast = args.keepPast;
      // Each address gets its own import, so a failed attempt leaves nothing behind in the next.
      auto import = store->beginImport(importOptions);
      if (!import) {
        code = import.error();
        break;
      }
      // -2 means nothing reported yet. Example: after showing 0.42, a report of 0.425 is dropped
      // and 0.43 is emitted; an unknown total (-1) is emitted only once; 1.0 always passes.
      double shown = -2;
      code = download(address, *import.value(), stopping, options.transferTimeoutMs, [&](double p) {
        // A new state when a percent more has come, not for every packet.
        if (p >= 0 && p < 1 && shown >= 0 && p - shown < 0.01) return;
        if (p < 0 && shown == -1) return;
        shown = p;
        e->board.loading(p);
        emitState(id, e->board.get());
      });
      // Only a clean download or a reader failure reaches finish; a network or status failure
      // moves on to the next address with kGuideDownload.
      if (code.empty() || code == "import") {
        auto finished = import.value()->finish();
        if (finished) {
          code.clear();
          auto stored = store->span();
          // A successful finish whose store has no span leaves span empty and code empty, which
          // becomes kGuideEmpty below.
          if (stored && stored.value()) span = *stored.value();
          break;
        }
        code = finished.error();
      }
    }
    std::optional<GuideSpan> keptSpan;
    if (!span) {
      // On failure the previous stored guide's span, if any, goes into the failed state so the
      // page can still show what is kept.
      auto kept = store->span();
      if (kept && kept.value()) keptSpan = *kept.value();
    }
    {
      // The new state, the fresh match cache and the end of the refresh are
      // seen together: a start in between would begin a second refresh.
      std::lock_guard lock(e->mutex);
      // The channel set may have changed with the import, so the keys, matcher and resolutions are
      // dropped and rebuilt on next use.
      e->keys.clear();
      e->matcher.reset();
      e->resolved.clear();
      if (span)
        e->board.ready(*span);
      else
        e->board.failed(code.empty() ? std::string(kGuideEmpty) : code, keptSpan);
      e->busy = false;
    }
    emitState(id, e->board.get());
  }

  // The guide channel id of `ref`, by the matching rules; cached per import.
  Result<std::optional<std::string>> resolve(Entry& e, GuideStore& store, const ChannelRef& ref) {
    using R = Result<std::optional<std::string>>;
    // The whole resolution runs under the entry lock, so keys, matcher and cache change together
    // and the lazy load happens at most once per refresh.
    std::lock_guard lock(e.mutex);
    const auto key = std::make_pair(ref.tvgId, ref.name);
    if (auto hit = e.resolved.find(key); hit != e.resolved.end()) return hit->second;
    if (!e.matcher) {
      auto channels = store.channels();
      if (!channels) return R::failure(channels.error());
      e.keys.clear();
      // Channel ids and names are moved out of the store's result into keys, which the matcher is
      // then built over.
      for (auto& c : channels.value()) e.keys.push_back(GuideChannelKey{std::move(c.id), std::move(c.displayNames)});
      e.matcher.emplace(e.keys);
    }
    std::optional<std::string> id;
    // The matcher answers an index into keys; no match leaves the id empty, and that miss is
    // cached too.
    if (const auto found = e.matcher->match(PlaylistChannelKey{ref.tvgId, ref.name})) id = e.keys[*found].id;
    e.resolved.emplace(key, id);
    return id;
  }

  std::shared_ptr<GuideStore> storeOf(Entry& e) {
    std::lock_guard lock(e.mutex);
    return e.store;
  }
};

GuideService::GuideService(GuideServiceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Two worker threads: a third playlist's refresh waits in the pool's queue.
  impl_->downloads.setMaxThreadCount(2);
}

GuideService::~GuideService() {
  // The flag is raised before waiting so running downloads abort and remaining addresses are
  // skipped; waitForDone keeps Impl alive until every task has returned.
  impl_->stopping.store(true);
  impl_->downloads.waitForDone();
}

std::int64_t GuideService::now() const { return impl_->now(); }

Result<GuideState> GuideService::start(const StartArgs& args) {
  using R = Result<GuideState>;
  auto got = impl_->entry(args.playlistId);
  if (!got) return R::failure(got.error());
  const std::shared_ptr<Entry> e = got.value();
  {
    std::lock_guard lock(e->mutex);
    // A refresh under way is joined: no second download, no wait for it.
    if (e->busy) return e->board.get();
    if (!e->store) {
      std::error_code ec;
      // Errors from creating the data directory are ignored here; a directory that cannot be
      // created shows up as the store open failure.
      std::filesystem::create_directories(impl_->options.dataDir, ec);
      auto opened = GuideStore::open(impl_->storePath(args.playlistId).string());
      if (!opened) return R::failure(opened.error());
      e->store = std::move(opened.value());
    }
    // A negative maxAge means the service default. Example: maxAge 3600 with a ready guide
    // refreshed 1800 s ago returns the current state with no download, unless force is set.
    const std::int64_t maxAge = args.maxAge < 0 ? impl_->options.defaultMaxAge : args.maxAge;
    const GuideState current = e->board.get();
    if (!args.force && current.kind == GuideState::Kind::Ready && now() - current.span.refreshedAt < maxAge)
      return current;
    // Busy and loading together: a start that finds this refresh under way
    // joins it and answers its state at once, never the state before it.
    e->busy = true;
    // -1 is the unknown-progress value, the same that download reports when the total size is
    // unknown.
    e->board.loading(-1);
  }
  impl_->emitState(args.playlistId, e->board.get());
  StartArgs copy = args;
  // keepPast is held to 0..30 days before the import sees it.
  copy.keepPast = std::clamp<std::int64_t>(copy.keepPast, 0, kMaxKeepPast);
  // The task keeps the entry alive through its shared pointer; the raw Impl pointer stays valid
  // because the destructor waits for the pool.
  impl_->downloads.start([impl = impl_.get(), e, copy] { impl->refresh(copy.playlistId, e, copy); });
  return e->board.get();
}

Result<GuideState> GuideService::state(const std::string& playlistId) {
  auto got = impl_->entry(playlistId);
  if (!got) return Result<GuideState>::failure(got.error());
  return got.value()->board.get();
}

Result<std::vector<ChannelProgrammes>> GuideService::window(const std::string& playlistId,
                                                            const std::vector<ChannelRef>& channels, std::int64_t from,
                                                            std::int64_t to) {
  using R = Result<std::vector<ChannelProgrammes>>;
  if (channels.size() > kMaxWindowChannels) return R::failure("too many channels");
  // Empty or reversed windows (to <= from) fail the same way as ones over kMaxWindowSeconds.
  if (to <= from || to - from > kMaxWindowSeconds) return R::failure("window not within 48 hours");
  auto got = impl_->entry(playlistId);
  if (!got) return R::failure(got.error());
  std::vector<ChannelProgrammes> out(channels.size());
  const auto store = impl_->storeOf(*got.value());
  // Before any guide has been stored, every channel comes back with no guide id and no programmes,
  // not as an error.
  if (!store) return out;
  // Each guide channel is asked once, however many playlist channels share
  // it; `askedAt` lists the positions in `out` that show it.
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::vector<std::size_t>> askedAt;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    auto id = impl_->resolve(*got.value(), *store, channels[i]);
    if (!id) return R::failure(id.error());
    out[i].guideId = id.value();
    if (!id.value()) continue;
    auto& at = askedAt[*id.value()];
    // ids keeps the first-seen order of guide channels for the store query.
    if (at.empty()) ids.push_back(*id.value());
    at.push_back(i);
  }
  if (ids.empty()) return out;
  auto programmes = store->window(ids, from, to, kPerChannel);
  if (!programmes) return R::failure(programmes.error());
  // Several playlist channels may share a guide channel: each gets its copy,
  // the last one the programme itself.
  for (auto& p : programmes.value()) {
    const auto& at = askedAt.at(p.channel);
    // Every position but the last gets a copy; the last receives the moved programme, saving one
    // copy per programme.
    for (std::size_t k = 0; k + 1 < at.size(); ++k) out[at[k]].programmes.push_back(p);
    out[at.back()].programmes.push_back(std::move(p));
  }
  return out;
}

Result<ChannelProgrammes> GuideService::nowNext(const std::string& playlistId, const ChannelRef& channel,
                                                std::int64_t at) {
  using R = Result<ChannelProgrammes>;
  auto got = impl_->entry(playlistId);
  if (!got) return R::failure(got.error());
  ChannelProgrammes out;
  const auto store = impl_->storeOf(*got.value());
  if (!store) return out;
  auto id = impl_->resolve(*got.value(), *store, channel);
  if (!id) return R::failure(id.error());
  out.guideId = id.value();
  // An unmatched channel answers an empty result with a null guide id rather than an error.
  if (!out.guideId) return out;
  auto programmes = store->nowNext(*out.guideId, at);
  if (!programmes) return R::failure(programmes.error());
  out.programmes = std::move(programmes.value());
  return out;
}

// ---- commands ----

namespace {

// Builds messages like "invalid args `from` for command `guide_window`: missing".
std::string argError(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<std::string> optionalText(const Json& args, std::string_view command, const char* key) {
  // Absent and null are both read as an empty string, so callers cannot tell them from "".
  if (!args.contains(key) || args[key].is_null()) return std::string();
  if (!args[key].is_string()) return Result<std::string>::failure(argError(command, key, "expected a string"));
  return args[key].get<std::string>();
}

// Absent or null takes the fallback when one is given; otherwise it is an error. Only JSON
// integers pass, so 1.5 or "10" fail.
Result<std::int64_t> requireSeconds(const Json& args, std::string_view command, const char* key,
                                    std::optional<std::int64_t> fallback = std::nullopt) {
  using R = Result<std::int64_t>;
  if (!args.contains(key) || args[key].is_null()) {
    if (fallback) return *fallback;
    return R::failure(argError(command, key, "missing"));
  }
  const Json& v = args[key];
  if (!v.is_number_integer()) return R::failure(argError(command, key, "expected whole seconds"));
  return v.get<std::int64_t>();
}

Result<ChannelRef> decodeChannel(const Json& j, std::string_view command, const char* key) {
  using R = Result<ChannelRef>;
  // Both tvgId and name may be absent; either error names the inner key, not the outer one.
  if (!j.is_object()) return R::failure(argError(command, key, "expected {tvgId, name}"));
  auto tvgId = optionalText(j, command, "tvgId");
  if (!tvgId) return R::failure(tvgId.error());
  auto name = optionalText(j, command, "name");
  if (!name) return R::failure(name.error());
  return ChannelRef{tvgId.value(), name.value()};
}

Result<std::string> requireText(const Json& args, std::string_view command, const char* key) {
  auto text = optionalText(args, command, key);
  // An empty string is treated the same as a missing key.
  if (text && text.value().empty()) return Result<std::string>::failure(argError(command, key, "missing"));
  return text;
}

}  // namespace

// Exactly one of xtream and m3u must be present and non-null; both or neither fails with the same
// message. now defaults to the given time when the args leave it out.
Result<std::string> catchupAddress(const Json& args, std::int64_t now) {
  using R = Result<std::string>;
  constexpr std::string_view cmd = "guide_catchup_url";
  if (!args.is_object()) return R::failure(argError(cmd, "args", "expected an object"));
  auto start = requireSeconds(args, cmd, "start");
  if (!start) return R::failure(start.error());
  auto stop = requireSeconds(args, cmd, "stop");
  if (!stop) return R::failure(stop.error());
  auto at = requireSeconds(args, cmd, "now", now);
  if (!at) return R::failure(at.error());
  const bool xtream = args.contains("xtream") && !args["xtream"].is_null();
  const bool m3u = args.contains("m3u") && !args["m3u"].is_null();
  if (xtream == m3u) return R::failure(argError(cmd, "xtream", "expected exactly one of xtream and m3u"));

  if (m3u) {
    const Json& m = args["m3u"];
    if (!m.is_object()) return R::failure(argError(cmd, "m3u", "expected {url, mode, source?}"));
    auto url = requireText(m, cmd, "url");
    if (!url) return R::failure(url.error());
    auto mode = requireText(m, cmd, "mode");
    if (!mode) return R::failure(mode.error());
    auto source = optionalText(m, cmd, "source");
    if (!source) return R::failure(source.error());
    return m3uCatchupUrl(url.value(), M3uCatchup{mode.value(), source.value()}, start.value(), stop.value(),
                         at.value());
  }

  const Json& x = args["xtream"];
  if (!x.is_object()) return R::failure(argError(cmd, "xtream", "expected {server, username, password, streamId}"));
  XtreamAccount account;
  std::string streamId;
  // The four Xtream fields are all required and non-empty; the first one missing ends the decode.
  for (const auto& [key, out] : {std::pair{"server", &account.server}, std::pair{"username", &account.username},
                                 std::pair{"password", &account.password}, std::pair{"streamId", &streamId}}) {
    auto text = requireText(x, cmd, key);
    if (!text) return R::failure(text.error());
    *out = std::move(text.value());
  }
  auto zoneName = optionalText(x, cmd, "timezone");
  if (!zoneName) return R::failure(zoneName.error());
  ZoneOffset zone;
  // A blank or absent timezone leaves the default ZoneOffset; a name QTimeZone does not know fails
  // with kCatchupBadZone.
  if (const std::string name = trim(zoneName.value()); !name.empty()) {
    const QTimeZone tz(QByteArray::fromStdString(name));
    if (!tz.isValid()) return R::failure(kCatchupBadZone);
    // The offset is taken at each UTC instant, so daylight-saving changes inside a programme's
    // span are followed.
    zone = [tz](std::int64_t utc) {
      return static_cast<std::int64_t>(tz.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, QTimeZone::utc())));
    };
  }
  return xtreamTimeshiftUrl(account, streamId, start.value(), stop.value(), zone);
}

namespace {

Json toJson(const ChannelProgrammes& c) {
  Json programmes = Json::array();
  for (const auto& p : c.programmes) programmes.push_back(toJson(p));
  // An unresolved channel is sent as a JSON null guideId.
  return Json{{"guideId", c.guideId ? Json(*c.guideId) : Json(nullptr)}, {"programmes", std::move(programmes)}};
}

Result<GuideService::StartArgs> decodeStart(const Json& args, std::int64_t defaultMaxAge) {
  using R = Result<GuideService::StartArgs>;
  constexpr std::string_view cmd = "guide_start";
  GuideService::StartArgs out;
  // Uses app::requireText, which is not the local requireText of this file.
  auto id = app::requireText(args, cmd, "playlistId");
  if (!id) return R::failure(id.error());
  out.playlistId = id.value();
  GuideSources sources;
  auto guideUrl = optionalText(args, cmd, "guideUrl");
  if (!guideUrl) return R::failure(guideUrl.error());
  sources.userUrl = guideUrl.value();
  auto tvg = optionalText(args, cmd, "tvgUrl");
  if (!tvg) return R::failure(tvg.error());
  sources.m3uTvgUrls = tvg.value();
  // The Xtream fields are optional here; guideAddresses drops the Xtream address when the server
  // or username is empty.
  if (args.contains("xtream") && !args["xtream"].is_null()) {
    const Json& x = args["xtream"];
    if (!x.is_object()) return R::failure(argError(cmd, "xtream", "expected {server, username, password}"));
    for (auto [key, field] :
         {std::pair{"server", &sources.xtreamServer}, std::pair{"username", &sources.xtreamUsername},
          std::pair{"password", &sources.xtreamPassword}}) {
      auto v = optionalText(x, cmd, key);
      if (!v) return R::failure(v.error());
      *field = v.value();
    }
  }
  out.addresses = guideAddresses(sources);
  // An absent maxAge takes the service default; a negative one is refused, as is keepPast below.
  auto maxAge = requireSeconds(args, cmd, "maxAge", defaultMaxAge);
  if (!maxAge || maxAge.value() < 0) return R::failure(argError(cmd, "maxAge", "expected whole seconds, 0 or more"));
  out.maxAge = maxAge.value();
  // The fallback is StartArgs' own default keepPast.
  auto keepPast = requireSeconds(args, cmd, "keepPast", out.keepPast);
  if (!keepPast || keepPast.value() < 0)
    return R::failure(argError(cmd, "keepPast", "expected whole seconds, 0 or more"));
  out.keepPast = keepPast.value();
  // force is optional, but when given it must be a JSON boolean.
  if (args.contains("force") && !args["force"].is_null()) {
    if (!args["force"].is_boolean()) return R::failure(argError(cmd, "force", "expected a boolean"));
    out.force = args["force"].get<bool>();
  }
  return out;
}

}  // namespace

// Each handler validates its arguments at once and replies with the error on bad input; valid
// requests that touch a store are passed to runBlocking, which sends the reply when done.
void GuideService::registerCommands(app::CommandRegistry& registry, app::BlockingRunner runBlocking) {
  // Every command below is granted to app::kMainWindow.
  const auto mainWindow = app::kMainWindow;
  // guide_start {playlistId, guideUrl?, tvgUrl?, xtream?: {server, username, password}, maxAge?, keepPast?, force?}
  registry.grant(mainWindow, "guide_start", [this, runBlocking](const Json& args, app::Reply reply) {
    auto decoded = decodeStart(args, impl_->options.defaultMaxAge);
    if (!decoded) return reply(Result<Json>::failure(decoded.error()));
    // The decoded arguments and the reply are moved into the task, which outlives this handler.
    runBlocking([this, start = std::move(decoded.value()), reply = std::move(reply)] {
      auto state = this->start(start);
      reply(state ? Result<Json>(toJson(state.value())) : Result<Json>::failure(state.error()));
    });
  });
  // guide_state {playlistId}
  registry.grant(mainWindow, "guide_state", [this, runBlocking](const Json& args, app::Reply reply) {
    auto id = app::requireText(args, "guide_state", "playlistId");
    if (!id) return reply(Result<Json>::failure(id.error()));
    runBlocking([this, id = id.value(), reply = std::move(reply)] {
      auto state = this->state(id);
      reply(state ? Result<Json>(toJson(state.value())) : Result<Json>::failure(state.error()));
    });
  });
  // guide_window {playlistId, channels: [{tvgId, name}], from, to} -> [{guideId, programmes}]
  registry.grant(mainWindow, "guide_window", [this, runBlocking](const Json& args, app::Reply reply) {
    constexpr std::string_view cmd = "guide_window";
    auto id = app::requireText(args, cmd, "playlistId");
    if (!id) return reply(Result<Json>::failure(id.error()));
    if (!args.contains("channels") || !args["channels"].is_array())
      return reply(Result<Json>::failure(argError(cmd, "channels", "expected a list")));
    std::vector<ChannelRef> channels;
    // Any bad channel entry fails the whole request before any store work begins.
    for (const Json& c : args["channels"]) {
      auto ref = decodeChannel(c, cmd, "channels");
      if (!ref) return reply(Result<Json>::failure(ref.error()));
      channels.push_back(std::move(ref.value()));
    }
    auto from = requireSeconds(args, cmd, "from");
    if (!from) return reply(Result<Json>::failure(from.error()));
    auto to = requireSeconds(args, cmd, "to");
    if (!to) return reply(Result<Json>::failure(to.error()));
    runBlocking([this, id = id.value(), channels = std::move(channels), from = from.value(), to = to.value(),
                 reply = std::move(reply)] {
      auto got = window(id, channels, from, to);
      if (!got) return reply(Result<Json>::failure(got.error()));
      Json out = Json::array();
      for (const auto& c : got.value()) out.push_back(toJson(c));
      reply(Result<Json>(std::move(out)));
    });
  });
  // guide_catchup_url (see catchupAddress) -> {url}. Pure computation: answered at once.
  registry.grant(mainWindow, "guide_catchup_url", [this](const Json& args, app::Reply reply) {
    // Needs no store and no entry, so it runs and replies directly on the calling thread.
    auto url = catchupAddress(args, now());
    reply(url ? Result<Json>(Json{{"url", url.value()}}) : Result<Json>::failure(url.error()));
  });
  // guide_now_next {playlistId, channel: {tvgId, name}, now?} -> {guideId, programmes}
  registry.grant(mainWindow, "guide_now_next", [this, runBlocking](const Json& args, app::Reply reply) {
    constexpr std::string_view cmd = "guide_now_next";
    auto id = app::requireText(args, cmd, "playlistId");
    if (!id) return reply(Result<Json>::failure(id.error()));
    if (!args.contains("channel")) return reply(Result<Json>::failure(argError(cmd, "channel", "missing")));
    auto ref = decodeChannel(args["channel"], cmd, "channel");
    if (!ref) return reply(Result<Json>::failure(ref.error()));
    // now is read when the command arrives, not when the blocking task runs.
    auto at = requireSeconds(args, cmd, "now", now());
    if (!at) return reply(Result<Json>::failure(at.error()));
    runBlocking([this, id = id.value(), ref = std::move(ref.value()), at = at.value(), reply = std::move(reply)] {
      auto got = nowNext(id, ref, at);
      reply(got ? Result<Json>(toJson(got.value())) : Result<Json>::failure(got.error()));
    });
  });
}

}  // namespace veldra::guide

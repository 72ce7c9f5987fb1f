#include "catalog_host.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "catalog.h"
#include "catalog_store.h"
#include "fetch.h"
#include "xtream.h"
#include "xtream_load.h"

namespace veldra::catalog_host {

namespace {

using app::Reply;
using content::Catalog;
using content::CatalogView;
using content::Item;
using content::Kind;

// Rows one answer carries at most; the page asks again for the rest.
constexpr std::size_t kMaxRows = 500;
// The page's estimate of M3U bytes per entry, for progress while downloading.
constexpr std::size_t kBytesPerEntry = 400;
// Download progress is reported in steps of this many estimated entries
// (1 MB) rather than after each network chunk: each report is a bridge event
// and a redraw of the page's count.
constexpr std::size_t kDownloadProgressStep = 2500;

std::string badArg(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<Kind> requireKind(const Json& args, std::string_view command) {
  auto name = app::requireText(args, command, "kind");
  if (!name) return Result<Kind>::failure(name.error());
  if (auto kind = content::kindFromName(name.value())) return *kind;
  return Result<Kind>::failure(badArg(command, "kind", "not live, movie, series or episode"));
}

Result<std::size_t> requireIndex(const Json& args, std::string_view command, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return Result<std::size_t>::failure(badArg(command, key, "expected an integer of 0 or more"));
  }
  return static_cast<std::size_t>(it->get<std::uint64_t>());
}

Result<std::vector<std::string>> requireIds(const Json& from, std::string_view command) {
  const auto it = from.find("ids");
  if (it == from.end() || !it->is_array()) {
    return Result<std::vector<std::string>>::failure(badArg(command, "ids", "expected a list of texts"));
  }
  std::vector<std::string> ids;
  ids.reserve(it->size());
  for (const auto& id : *it) {
    if (!id.is_string())
      return Result<std::vector<std::string>>::failure(badArg(command, "ids", "expected a list of texts"));
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// The page's playlist ids are texts or integers; the key is the id's JSON, so
// that 5 and "5" stay two playlists.
Result<std::string> requirePlaylistKey(const Json& args, std::string_view command) {
  const auto it = args.find("playlistId");
  if (it == args.end() || !(it->is_string() || it->is_number_integer())) {
    return Result<std::string>::failure(badArg(command, "playlistId", "expected a text or an integer"));
  }
  return it->dump();
}

Json itemJson(const Item& item) {
  std::string text;
  content::appendItemJson(text, item);
  return Json::parse(text);
}

Json itemsJson(std::span<const Item> items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(itemJson(item));
  return out;
}

// The items under `ids`, in that order, unknown ids left out.
std::vector<Item> itemsByIds(const CatalogView& view, Kind kind, const std::vector<std::string>& ids) {
  std::vector<CatalogView::ItemRef> refs;
  refs.reserve(ids.size());
  for (const auto& id : ids) refs.push_back({kind, id});
  std::vector<Item> found;
  for (auto& item : view.items(refs)) {
    if (item) found.push_back(*item);
  }
  return found;
}

// {"total", "offset", "items"}, written straight from the catalog's item
// text: a window is the answer the page asks for most (every scroll and every
// keystroke of a search), and building it as a Json value first took several
// times as long as the search itself.
app::JsonText windowText(const CatalogView::Window& window) {
  app::JsonText out;
  out.text.reserve(64 + window.items.size() * 256);
  out.text += "{\"total\":";
  out.text += std::to_string(window.total);
  out.text += ",\"offset\":";
  out.text += std::to_string(window.offset);
  out.text += ",\"items\":[";
  for (std::size_t i = 0; i < window.items.size(); ++i) {
    if (i > 0) out.text += ',';
    content::appendItemJson(out.text, window.items[i]);
  }
  out.text += "]}";
  return out;
}

// The page's list forms: {kind, category: text|null}, {kind, query}, {kind, ids}.
Result<app::JsonText> answerRows(const CatalogView& view, const Json& args) {
  using Answer = Result<app::JsonText>;
  constexpr std::string_view command = "catalog_rows";
  const auto list = args.find("list");
  if (list == args.end() || !list->is_object()) return Answer::failure(badArg(command, "list", "expected an object"));
  auto kind = requireKind(*list, command);
  if (!kind) return Answer::failure(kind.error());
  auto offset = requireIndex(args, command, "offset");
  if (!offset) return Answer::failure(offset.error());
  auto count = requireIndex(args, command, "count");
  if (!count) return Answer::failure(count.error());
  const std::size_t want = std::min(count.value(), kMaxRows);

  if (const auto query = list->find("query"); query != list->end()) {
    if (!query->is_string()) return Answer::failure(badArg(command, "list", "`query` must be a text"));
    return windowText(view.search(kind.value(), query->get_ref<const std::string&>(), offset.value(), want));
  }
  if (list->contains("ids")) {
    auto ids = requireIds(*list, command);
    if (!ids) return Answer::failure(ids.error());
    const auto found = itemsByIds(view, kind.value(), ids.value());
    CatalogView::Window window{found.size(), offset.value(), {}};
    for (std::size_t i = offset.value(); i < found.size() && window.items.size() < want; ++i)
      window.items.push_back(found[i]);
    return windowText(window);
  }
  const auto category = list->find("category");
  if (category == list->end() || !(category->is_null() || category->is_string())) {
    return Answer::failure(badArg(command, "list", "expected `category` (a text or null), `query` or `ids`"));
  }
  std::optional<std::string_view> categoryId;
  if (category->is_string()) categoryId = category->get_ref<const std::string&>();
  return windowText(view.rows(kind.value(), categoryId, offset.value(), want));
}

// What the page needs to start a catalog's guide without the catalog: the
// file's own guide addresses and the widest catch-up window in days, each
// only when present.
void addGuideFacts(Json& answer, const content::Catalog& catalog) {
  if (const auto guides = catalog.guideUrls(); !guides.empty()) {
    Json list = Json::array();
    for (std::string_view url : guides) list.push_back(std::string(url));
    answer["guideUrls"] = std::move(list);
  }
  if (const std::int32_t archiveDays = catalog.widestArchiveDays(); archiveDays > 0)
    answer["archiveDays"] = archiveDays;
}

Json countsJson(const CatalogView& view) {
  const auto counts = view.homeCounts();
  Json out = Json::object();
  for (std::size_t k = 0; k < content::kKindCount; ++k) {
    out[std::string(content::kindName(static_cast<Kind>(k)))] = counts.byKind[k];
  }
  return out;
}

std::string sha256Hex(std::string_view text) {
  return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// What a catalog view builds on the first query that needs it, per kind: the
// category lists, the search index, the lookup by id.
using WarmStep = void (*)(const CatalogView&, Kind);
constexpr WarmStep kWarmSteps[] = {
    [](const CatalogView& view, Kind kind) { view.categories(kind); },
    [](const CatalogView& view, Kind kind) { view.search(kind, "", 0, 0); },
    [](const CatalogView& view, Kind kind) { view.item(kind, {}); },
};

Json failed(std::string_view state, std::string_view detail) { return Json{{"state", state}, {"detail", detail}}; }

// After a catalog's buffers are freed: glibc keeps freed heap pages (the
// lookups' and the parse's many small blocks) in the process unless asked.
void giveBackFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

struct CatalogHost::Held {
  explicit Held(std::shared_ptr<const Catalog> catalog) : view(std::move(catalog)) {}
  std::mutex mutex;  // a CatalogView answers one thread at a time
  CatalogView view;
};

struct CatalogHost::Load {
  std::string playlistId;                       // the key: the id's JSON
  Json playlistIdValue;                         // the id as the page gave it
  std::string url;                              // M3U
  std::optional<content::XtreamSource> xtream;  // else the account; never logged
  std::string liveFormat;
  std::string sourceHash;
  Reply reply;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> answered{false};
  // When the page asked; the phases of the load's log line count from here.
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
  // Worker thread only:
  std::string phases;  // "what at N ms, …" for the log line
  QPointer<QNetworkReply> network;
  std::shared_ptr<XtreamLoad> xtreamLoad;
  std::size_t entries = 0;

  // Worker thread: stops the downloads under way.
  void abort() {
    if (network) network->abort();
    if (xtreamLoad) xtreamLoad->stop();
  }

  // Worker thread: notes that `what` has just ended.
  void mark(std::string_view what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    if (!phases.empty()) phases += ", ";
    phases += what;
    phases += " at " + std::to_string(ms.count()) + " ms";
  }

  // Calls `reply` once whatever the paths that reach here.
  void answer(Result<Json> result) {
    if (!answered.exchange(true)) reply(std::move(result));
  }
};

CatalogHost::CatalogHost(EventSink& events, CatalogHostOptions options)
    : events_(events), options_(std::move(options)), worker_(std::make_unique<QThread>()) {
  worker_->setObjectName(QStringLiteral("catalog loads"));
  context_ = new QObject();
  context_->moveToThread(worker_.get());
  worker_->start();
}

CatalogHost::~CatalogHost() {
  std::vector<std::shared_ptr<Load>> pending;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, load] : loads_) {
      load->cancelled = true;
      pending.push_back(load);
    }
  }
  QMetaObject::invokeMethod(
      context_,
      [this, &pending] {
        for (auto& load : pending) load->abort();
        finishBehind();
        delete network_;
        network_ = nullptr;
      },
      Qt::BlockingQueuedConnection);
  worker_->quit();
  worker_->wait();
  delete context_;
  // Loads queued behind the ones aborted never started: they still get their answer.
  for (auto& load : pending) load->answer(Result<Json>::failure("cancelled: the catalog host stopped"));
}

Result<std::shared_ptr<CatalogHost::Held>> CatalogHost::held(const Json& args, std::string_view command) const {
  auto key = requirePlaylistKey(args, command);
  if (!key) return Result<std::shared_ptr<Held>>::failure(key.error());
  std::lock_guard lock(mutex_);
  const auto it = catalogs_.find(key.value());
  if (it == catalogs_.end()) {
    return Result<std::shared_ptr<Held>>::failure("no catalog is held for playlist " + key.value());
  }
  return it->second;
}

void CatalogHost::registerCommands(app::CommandRegistry& registry) {
  // Each query names its playlist; the answer is computed under that catalog's lock.
  auto query = [this, &registry](std::string name, auto answer) {
    registry.grant(app::kMainWindow, name, [this, name, answer](const Json& args, Reply reply) {
      auto found = held(args, name);
      if (!found) return reply(Result<Json>::failure(found.error()));
      std::lock_guard lock(found.value()->mutex);
      reply(answer(found.value()->view, args, name));
    });
  };
  query("catalog_counts",
        [](const CatalogView& view, const Json&, std::string_view) -> Result<Json> { return countsJson(view); });
  query("catalog_categories", [](const CatalogView& view, const Json& args, std::string_view name) -> Result<Json> {
    auto kind = requireKind(args, name);
    if (!kind) return Result<Json>::failure(kind.error());
    Json out = Json::array();
    for (const auto& entry : view.categories(kind.value())) {
      std::string text;
      content::appendCategoryJson(text, entry.category);
      Json category = Json::parse(text);
      category["count"] = entry.count;
      out.push_back(std::move(category));
    }
    return out;
  });
  // Answers on the bridge's own thread: a window is found in well under a
  // millisecond, less than a hop to another thread and back would cost.
  registry.grantText(app::kMainWindow, "catalog_rows", [this](const Json& args) -> Result<app::JsonText> {
    auto found = held(args, "catalog_rows");
    if (!found) return Result<app::JsonText>::failure(found.error());
    std::lock_guard lock(found.value()->mutex);
    return answerRows(found.value()->view, args);
  });
  query("catalog_items", [](const CatalogView& view, const Json& args, std::string_view name) -> Result<Json> {
    auto kind = requireKind(args, name);
    if (!kind) return Result<Json>::failure(kind.error());
    auto ids = requireIds(args, name);
    if (!ids) return Result<Json>::failure(ids.error());
    return itemsJson(itemsByIds(view, kind.value(), ids.value()));
  });
  query("catalog_episodes", [](const CatalogView& view, const Json& args, std::string_view name) -> Result<Json> {
    auto key = app::requireText(args, name, "seriesKey");
    if (!key) return Result<Json>::failure(key.error());
    return itemsJson(view.episodes(key.value()));
  });
  registry.grant(app::kMainWindow, "catalog_load",
                 [this](const Json& args, Reply reply) { load(args, std::move(reply)); });
  registry.grant(app::kMainWindow, "catalog_open",
                 [this](const Json& args, Reply reply) { open(args, std::move(reply)); });
  registry.grant(app::kMainWindow, "catalog_clear", [this](const Json&, Reply reply) { clear(std::move(reply)); });
}

// {playlistId, source: {type: "m3u", m3uUrl} | {type: "xtream", serverUrl,
// username, password}, liveFormat?}. Answers the load's state (and on success
// via, syncedAt, the counts, for an account its providerExpiresAt, and
// guideUrls and archiveDays (the largest catch-up window) when the catalog has
// them), never the catalog. The source's texts are never logged nor put into
// an answer.
void CatalogHost::load(const Json& args, Reply reply) {
  constexpr std::string_view command = "catalog_load";
  auto key = requirePlaylistKey(args, command);
  if (!key) return reply(Result<Json>::failure(key.error()));
  const auto source = args.find("source");
  if (source == args.end() || !source->is_object())
    return reply(Result<Json>::failure(badArg(command, "source", "expected an object")));
  auto type = app::requireText(*source, command, "type");
  if (!type) return reply(Result<Json>::failure(type.error()));

  auto load = std::make_shared<Load>();
  load->playlistId = key.value();
  load->playlistIdValue = args.at("playlistId");
  // The source's hash as the page's hashSource: SHA-256 of the compact JSON of
  // the source's own fields, in the page's order.
  if (type.value() == "m3u") {
    auto url = app::requireText(*source, command, "m3uUrl");
    if (!url) return reply(Result<Json>::failure(url.error()));
    load->url = url.value();
    load->sourceHash = sha256Hex(Json{{"type", "m3u"}, {"m3uUrl", url.value()}}.dump());
  } else if (type.value() == "xtream") {
    content::XtreamSource account;
    for (auto [field, name] : {std::pair{&account.serverUrl, "serverUrl"}, std::pair{&account.username, "username"},
                               std::pair{&account.password, "password"}}) {
      auto text = app::requireText(*source, command, name);
      if (!text) return reply(Result<Json>::failure(text.error()));
      *field = std::move(text.value());
    }
    load->sourceHash = sha256Hex(Json{
        {"type", "xtream"},
        {"serverUrl", account.serverUrl},
        {"username", account.username},
        {"password",
         account.password}}.dump());
    load->xtream = std::move(account);
    // The page's preferred live format; its default when it names none.
    load->liveFormat = "m3u8";
    if (const auto format = args.find("liveFormat"); format != args.end()) {
      if (!format->is_string() || format->get_ref<const std::string&>().empty())
        return reply(Result<Json>::failure(badArg(command, "liveFormat", "expected a text")));
      load->liveFormat = format->get<std::string>();
    }
  } else {
    return reply(Result<Json>::failure(badArg(command, "source", "`type` must be m3u or xtream")));
  }
  load->reply = std::move(reply);

  std::shared_ptr<Load> older;
  {
    std::lock_guard lock(mutex_);
    auto& newest = loads_[load->playlistId];
    older = std::exchange(newest, load);
  }
  if (older) older->cancelled = true;
  QMetaObject::invokeMethod(context_, [this, older, load] {
    if (older) older->abort();
    if (older) older->answer(Result<Json>::failure("cancelled: a newer load of the playlist started"));
    start(load);
  });
}

void CatalogHost::progress(Load& load, std::size_t entries) {
  if (entries <= load.entries || load.cancelled) return;
  load.entries = entries;
  events_.emitEvent("catalog_progress", Json{{"playlistId", load.playlistIdValue}, {"entries", entries}});
}

// Worker thread.
void CatalogHost::start(const std::shared_ptr<Load>& load) {
  if (load->cancelled) return load->answer(Result<Json>::failure("cancelled: a newer load of the playlist started"));
  if (!network_) network_ = new QNetworkAccessManager(context_);
  if (load->xtream) {
    const XtreamLoadLimits limits{options_.shortHeadLimitMs, options_.headLimitMs, options_.maxBodyBytes,
                                  options_.maxEntries};
    load->xtreamLoad = XtreamLoad::start(
        *network_, *load->xtream, load->liveFormat, load->sourceHash, limits,
        [this, load](std::size_t entries) { progress(*load, entries); },
        [this, load](content::LoadOutcome outcome) {
          if (load->cancelled)
            return load->answer(Result<Json>::failure("cancelled: a newer load of the playlist started"));
          if (!outcome.catalog) return load->answer(failed(outcome.state, outcome.detail));
          Json answer{{"state", "ok"}, {"via", "xtream"}};
          if (outcome.expEpochSecs) {
            if (auto at = expiryText(*outcome.expEpochSecs)) answer["providerExpiresAt"] = *at;
          }
          hold(load, std::move(outcome.catalog), std::move(answer));
        });
    return;
  }
  load->network = fetch(
      *network_, load->url, FetchLimits{options_.headLimitMs, options_.maxBodyBytes},
      [this, load](std::size_t bytes) {
        if (bytes / kBytesPerEntry >= load->entries + kDownloadProgressStep) progress(*load, bytes / kBytesPerEntry);
      },
      [this, load](content::Fetched fetched) { finish(load, std::move(fetched)); });
}

// Worker thread: the failure codes of the page's loader, else the parse; a
// failed or cancelled load never replaces the catalog held.
void CatalogHost::finish(const std::shared_ptr<Load>& load, content::Fetched fetched) {
  if (load->cancelled) return load->answer(Result<Json>::failure("cancelled: a newer load of the playlist started"));
  if (auto failure = content::failureOfFetch(fetched)) return load->answer(failed(failure->state, failure->detail));
  load->mark("downloaded " + std::to_string(fetched.body.size() / 1000) + " kB");

  const content::CatalogMeta meta{load->sourceHash, QDateTime::currentMSecsSinceEpoch()};
  auto built = content::buildM3uCatalog(std::move(fetched.body), meta,
                                        [this, &load](std::size_t entries) { progress(*load, entries); });
  load->mark("parsed");
  if (built.catalog && built.catalog->itemCount() > options_.maxEntries) built = {nullptr, "too_large"};
  if (!built.failure.empty()) return load->answer(failed("invalid", built.failure));
  hold(load, std::move(built.catalog), Json{{"state", "ok"}, {"via", "m3u"}});
}

// Worker thread: keeps a loaded catalog for the playlist unless a newer load
// started, and answers `answer` with syncedAt and the counts added.
void CatalogHost::hold(const std::shared_ptr<Load>& load, std::shared_ptr<const content::Catalog> catalog,
                       Json answer) {
  const auto cancelled = [&load] { return Result<Json>::failure("cancelled: a newer load of the playlist started"); };
  if (load->cancelled) return load->answer(cancelled());
  auto held = std::make_shared<Held>(catalog);
  answer["syncedAt"] = catalog->syncedAtMs();
  answer["counts"] = countsJson(held->view);
  addGuideFacts(answer, *catalog);
  {
    std::lock_guard lock(mutex_);
    const auto newest = loads_.find(load->playlistId);
    if (newest == loads_.end() || newest->second != load) return load->answer(cancelled());
    loads_.erase(newest);
    catalogs_[load->playlistId] = held;
  }
  load->answer(std::move(answer));
  load->mark("answered");

  // Behind the answer, what the first rows of Live TV, the usual first screen,
  // need; the rest (the other kinds' categories, search, lookups by id, the
  // cache file) waits until the page has drawn them, so that it does not take
  // a core from the page's first paint.
  {
    std::lock_guard lock(held->mutex);
    held->view.categories(Kind::Live);
  }
  load->mark("live categories ready");
  const std::string_view via = catalog->via();
  std::fprintf(stderr, "VELDRA PLAYER: catalog load (%.*s, %zu items): %s\n", static_cast<int>(via.size()), via.data(),
               catalog->itemCount(), load->phases.c_str());
  behind_.push_back({load->playlistId, held, load->asked});
  QTimer::singleShot(options_.behindAnswerDelayMs, context_, [this] { finishBehind(); });
}

// Worker thread: for each catalog answered and still held, builds what the
// page's queries would build on first use (one step of kWarmSteps per lock, so
// a query of the page waits for one step at most) and writes its cache file;
// then logs when each ended.
void CatalogHost::finishBehind() {
  auto due = std::exchange(behind_, {});
  for (auto& work : due) {
    {
      std::lock_guard lock(mutex_);
      const auto it = catalogs_.find(work.playlistId);
      // Replaced by a newer load (which writes its own) or forgotten by a clear.
      if (it == catalogs_.end() || it->second != work.held) continue;
    }
    for (std::size_t k = 0; k < content::kKindCount; ++k) {
      for (const WarmStep step : kWarmSteps) {
        std::lock_guard lock(work.held->mutex);
        step(work.held->view, static_cast<Kind>(k));
      }
    }
    const auto& catalog = work.held->view.catalog();
    const auto ms = [&work] {
      return std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - work.asked).count());
    };
    std::string phases = "categories, search and ids ready at " + ms() + " ms";
    if (const auto path = cachePath(work.playlistId); !path.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(options_.cacheDir, ignored);
      auto written = content::writeCatalogFileAndMap(path, catalog);
      if (!written.failure.empty()) {
        std::fprintf(stderr, "VELDRA PLAYER: catalog cache not written: %s\n", written.failure.c_str());
      } else {
        phases += ", cache file written at " + ms() + " ms";
        if (written.mapped) {
          // From now on the file holds the catalog: the downloaded body and the
          // records are freed once no answer under way still reads them.
          std::lock_guard lock(work.held->mutex);
          work.held->view.rebase(std::move(written.mapped));
        }
      }
    }
    work.held.reset();
    giveBackFreedMemory();
    std::fprintf(stderr, "VELDRA PLAYER: catalog load, behind the answer: %s\n", phases.c_str());
  }
}

// Named by a hash of the playlist key, so that no id can name a path outside
// the folder.
std::filesystem::path CatalogHost::cachePath(const std::string& key) const {
  if (options_.cacheDir.empty()) return {};
  return options_.cacheDir / (sha256Hex(key) + ".catalog");
}

// {playlistId}. Answers {state: "ok", via, syncedAt, sourceHash, counts} and
// the guide facts of a load's answer for
// the catalog held (a load's, or else the cache file's, which then becomes the
// one held), or {state: "none"}. The file is mapped and checked, not parsed; a
// file that fails the check is deleted, never trusted. Runs on the worker, so
// the bridge's thread never waits for the disk.
void CatalogHost::open(const Json& args, Reply reply) {
  auto key = requirePlaylistKey(args, "catalog_open");
  if (!key) return reply(Result<Json>::failure(key.error()));
  QMetaObject::invokeMethod(context_, [this, key = key.value(), reply = std::move(reply)] {
    std::shared_ptr<Held> held;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = catalogs_.find(key); it != catalogs_.end()) held = it->second;
    }
    if (!held) {
      const auto path = cachePath(key);
      if (path.empty()) return reply(Json{{"state", "none"}});
      auto cached = content::readCatalogFile(path);
      if (!cached.failure.empty()) {
        if (cached.failure != "cache_missing") {
          std::error_code ignored;
          std::filesystem::remove(path, ignored);
          std::fprintf(stderr, "VELDRA PLAYER: catalog cache discarded: %s\n", cached.failure.c_str());
        }
        return reply(Json{{"state", "none"}});
      }
      auto opened = std::make_shared<Held>(cached.catalog);
      std::lock_guard lock(mutex_);
      // A load that finished meanwhile holds a newer catalog: that one stays.
      held = catalogs_.try_emplace(key, std::move(opened)).first->second;
    }
    std::lock_guard lock(held->mutex);
    const Catalog& catalog = held->view.catalog();
    Json answer{{"state", "ok"},
                {"via", catalog.via()},
                {"syncedAt", catalog.syncedAtMs()},
                {"sourceHash", catalog.sourceHash()},
                {"counts", countsJson(held->view)}};
    addGuideFacts(answer, catalog);
    reply(std::move(answer));
  });
}

// Forgets every catalog held and deletes every cache file (and any temporary
// file a write left), then answers {deleted: files removed}. Loads under way
// go on: what they bring is a new catalog. On the worker, after any cache
// write already queued, so no file written before the clear survives it.
void CatalogHost::clear(Reply reply) {
  QMetaObject::invokeMethod(context_, [this, reply = std::move(reply)] {
    {
      std::lock_guard lock(mutex_);
      catalogs_.clear();
    }
    behind_.clear();
    std::size_t deleted = 0;
    std::error_code ec;
    if (!options_.cacheDir.empty()) {
      std::vector<std::filesystem::path> doomed;
      for (const auto& entry : std::filesystem::directory_iterator(options_.cacheDir, ec)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".catalog") || name.ends_with(".catalog.tmp")) doomed.push_back(entry.path());
      }
      for (const auto& path : doomed) {
        if (std::filesystem::remove(path, ec)) ++deleted;
      }
    }
    reply(Json{{"deleted", deleted}});
  });
}

}  // namespace veldra::catalog_host

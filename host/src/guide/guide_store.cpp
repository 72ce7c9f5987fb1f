#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "guide.h"

namespace veldra::guide {
namespace {

// Separates repeated texts (display names, categories) in one column. The
// reader turns control characters into spaces, so it never occurs in a text.
constexpr char kSep = '\x1F';

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

Stmt prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
      SQLITE_OK)
    return nullptr;
  return Stmt(s);
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void bindText(sqlite3_stmt* s, int i, std::string_view t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt* s, int i) {
  const auto* p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& x : v) {
    if (!out.empty()) out += kSep;
    out += x;
  }
  return out;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::size_t at = 0;
  for (;;) {
    const auto e = s.find(kSep, at);
    out.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return out;
}

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS channels(
  num INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  names TEXT NOT NULL,
  icon TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS programmes(
  channel INTEGER NOT NULL,
  start INTEGER NOT NULL,
  stop INTEGER,
  title TEXT NOT NULL,
  sub_title TEXT NOT NULL,
  description TEXT NOT NULL,
  categories TEXT NOT NULL,
  episode_num TEXT NOT NULL,
  icon TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS programmes_by_channel_time ON programmes(channel, start);
)";

Result<Db> openDb(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return Result<Db>::failure(kGuideStore);
  sqlite3_busy_timeout(db.get(), 10000);
  // WAL: readers keep seeing the committed guide while an import writes.
  if (!exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"))
    return Result<Db>::failure(kGuideStore);
  return db;
}

// Columns of a programme answer, in this order.
constexpr const char* kProgrammeColumns =
    "c.id, p.start, p.stop, p.title, p.sub_title, p.description, p.categories, p.episode_num, p.icon";

GuideProgramme readProgramme(sqlite3_stmt* s) {
  GuideProgramme p;
  p.channel = columnText(s, 0);
  p.start = sqlite3_column_int64(s, 1);
  p.stop = sqlite3_column_int64(s, 2);
  p.title = columnText(s, 3);
  p.subTitle = columnText(s, 4);
  p.description = columnText(s, 5);
  p.categories = split(columnText(s, 6));
  p.episodeNum = columnText(s, 7);
  p.icon = columnText(s, 8);
  return p;
}

}  // namespace

Json toJson(const GuideProgramme& p) {
  return Json{{"channel", p.channel},       {"start", p.start},           {"stop", p.stop},
              {"title", p.title},           {"subTitle", p.subTitle},     {"description", p.description},
              {"categories", p.categories}, {"episodeNum", p.episodeNum}, {"icon", p.icon}};
}

// ---- the store ----

struct GuideStore::Impl {
  std::string path;
  std::mutex mutex;  // serialises the read connection and its statements
  Db db;
  Stmt window, nowNext, channels, span, trim;
};

GuideStore::GuideStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GuideStore::~GuideStore() = default;

Result<std::unique_ptr<GuideStore>> GuideStore::open(const std::string& path) {
  using R = Result<std::unique_ptr<GuideStore>>;
  auto db = openDb(path);
  if (!db) return R::failure(db.error());
  if (!exec(db.value().get(), kSchema)) return R::failure(kGuideStore);
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->db = std::move(db.value());
  sqlite3* d = impl->db.get();
  // Programmes do not overlap once cleaned, so those overlapping [from, to)
  // start after from - (longest programme): the index range stays small.
  impl->window =
      prepare(d, std::string("SELECT ") + kProgrammeColumns +
                     " FROM channels c JOIN programmes p ON p.channel = c.num"
                     " WHERE c.id = ?1 AND p.start < ?3 AND p.stop > ?2"
                     " AND p.start >= ?2 - (SELECT coalesce(max(value), 0) FROM meta WHERE key = 'max_duration')"
                     " ORDER BY p.start LIMIT ?4");
  impl->nowNext =
      prepare(d, std::string("SELECT ") + kProgrammeColumns +
                     " FROM channels c JOIN programmes p ON p.channel = c.num"
                     " WHERE c.id = ?1 AND p.stop > ?2"
                     " AND p.start >= ?2 - (SELECT coalesce(max(value), 0) FROM meta WHERE key = 'max_duration')"
                     " ORDER BY p.start LIMIT 2");
  impl->channels = prepare(d, "SELECT id, names, icon FROM channels ORDER BY num");
  impl->span =
      prepare(d,
              "SELECT (SELECT value FROM meta WHERE key = 'first'), (SELECT value FROM meta WHERE key = 'last'),"
              " (SELECT value FROM meta WHERE key = 'refreshed_at')");
  impl->trim = prepare(d, "DELETE FROM programmes WHERE stop <= ?1");
  if (!impl->window || !impl->nowNext || !impl->channels || !impl->span || !impl->trim) return R::failure(kGuideStore);
  return std::unique_ptr<GuideStore>(new GuideStore(std::move(impl)));
}

Result<std::vector<GuideProgramme>> GuideStore::window(const std::vector<std::string>& channels, std::int64_t from,
                                                       std::int64_t to, std::size_t perChannel) {
  using R = Result<std::vector<GuideProgramme>>;
  std::lock_guard lock(impl_->mutex);
  sqlite3_stmt* s = impl_->window.get();
  std::vector<GuideProgramme> out;
  for (const auto& ch : channels) {
    sqlite3_reset(s);
    bindText(s, 1, ch);
    sqlite3_bind_int64(s, 2, from);
    sqlite3_bind_int64(s, 3, to);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(perChannel));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(readProgramme(s));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return R::failure(kGuideStore);
  }
  return out;
}

Result<std::vector<GuideProgramme>> GuideStore::nowNext(const std::string& channel, std::int64_t now) {
  using R = Result<std::vector<GuideProgramme>>;
  std::lock_guard lock(impl_->mutex);
  sqlite3_stmt* s = impl_->nowNext.get();
  sqlite3_reset(s);
  bindText(s, 1, channel);
  sqlite3_bind_int64(s, 2, now);
  std::vector<GuideProgramme> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(readProgramme(s));
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return R::failure(kGuideStore);
  return out;
}

Result<std::vector<XmltvChannel>> GuideStore::channels() {
  using R = Result<std::vector<XmltvChannel>>;
  std::lock_guard lock(impl_->mutex);
  sqlite3_stmt* s = impl_->channels.get();
  sqlite3_reset(s);
  std::vector<XmltvChannel> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    out.push_back({columnText(s, 0), split(columnText(s, 1)), columnText(s, 2)});
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return R::failure(kGuideStore);
  return out;
}

Result<std::optional<GuideSpan>> GuideStore::span() {
  using R = Result<std::optional<GuideSpan>>;
  std::lock_guard lock(impl_->mutex);
  sqlite3_stmt* s = impl_->span.get();
  sqlite3_reset(s);
  if (sqlite3_step(s) != SQLITE_ROW) {
    sqlite3_reset(s);
    return R::failure(kGuideStore);
  }
  std::optional<GuideSpan> out;
  if (sqlite3_column_type(s, 0) != SQLITE_NULL)
    out = GuideSpan{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)};
  sqlite3_reset(s);
  return out;
}

Result<std::size_t> GuideStore::trimBefore(std::int64_t cutoff) {
  std::lock_guard lock(impl_->mutex);
  sqlite3_stmt* s = impl_->trim.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, cutoff);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return Result<std::size_t>::failure(kGuideStore);
  const auto removed = static_cast<std::size_t>(sqlite3_changes(impl_->db.get()));
  if (removed > 0 && !exec(impl_->db.get(),
                           "UPDATE meta SET value = (SELECT min(start) FROM programmes) WHERE key = 'first'"
                           " AND EXISTS (SELECT 1 FROM programmes)"))
    return Result<std::size_t>::failure(kGuideStore);
  return removed;
}

// ---- the import ----
//
// Two threads: the feeding thread parses and decides (channel numbers, which
// rows to write, the schedule slots); a writer thread owns the SQLite work.
// They meet in a bounded queue of batches, so parsing and writing overlap and
// memory stays bounded whatever the guide's size.

namespace {

struct WriteOp {
  enum class Kind { NewChannel, FillChannel, Programme } kind;
  std::uint32_t num = 0;  // channel number
  std::uint32_t seq = 0;  // Programme: position in the file (rowid - 1)
  XmltvChannel channel;   // NewChannel (id only when undeclared), FillChannel
  XmltvProgramme programme;
};

// Bounded single-producer, single-consumer queue of batches.
class BatchQueue {
 public:
  static constexpr std::size_t kCapacity = 4;
  // False when the consumer has stopped (the batch is dropped).
  bool push(std::vector<WriteOp>&& batch) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return batches_.size() < kCapacity || stopped_; });
    if (stopped_) return false;
    batches_.push_back(std::move(batch));
    notEmpty_.notify_one();
    return true;
  }
  // Waits for a batch; false once closed and drained.
  bool pop(std::vector<WriteOp>& out) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !batches_.empty() || closed_; });
    if (batches_.empty()) return false;
    out = std::move(batches_.front());
    batches_.erase(batches_.begin());
    notFull_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  // The consumer gives up: producers stop waiting.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    batches_.clear();
    notFull_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::vector<std::vector<WriteOp>> batches_;
  bool closed_ = false, stopped_ = false;
};

constexpr std::size_t kBatch = 1024;

}  // namespace

struct GuideImport::Impl : XmltvSink {
  Db db;
  ImportOptions options;
  Stmt insertChannel, fillChannel, insertProgramme, updateStop, deleteRow, setMeta;
  std::unique_ptr<XmltvParser> parser;

  // Feeding thread.
  std::unordered_map<std::string, std::uint32_t> channelNums;  // id -> num (1-based)
  std::vector<bool> declared;                                  // by num - 1
  std::vector<Slot> slots;                                     // one per programme read
  std::vector<bool> inserted;                                  // by seq: a row is written
  std::vector<WriteOp> batch;

  // Writer thread.
  BatchQueue queue;
  std::thread writer;
  std::atomic<bool> writeFailed{false};

  bool open = false;  // inside the transaction

  ~Impl() override {
    stopWriter();
    if (open) exec(db.get(), "ROLLBACK");
  }

  void stopWriter() {
    if (!writer.joinable()) return;
    queue.close();
    writer.join();
  }

  bool send() {
    if (batch.empty()) return true;
    std::vector<WriteOp> full;
    full.swap(batch);
    batch.reserve(kBatch);
    return queue.push(std::move(full)) && !writeFailed.load();
  }

  const char* add(WriteOp&& op) {
    batch.push_back(std::move(op));
    if (batch.size() >= kBatch && !send()) return kGuideStore;
    return writeFailed.load() ? kGuideStore : nullptr;
  }

  // Number of the channel with `id`; a new one is written as a row.
  std::uint32_t channelNum(const std::string& id, bool& isNew) {
    isNew = false;
    if (auto it = channelNums.find(id); it != channelNums.end()) return it->second;
    const auto num = static_cast<std::uint32_t>(channelNums.size() + 1);
    channelNums.emplace(id, num);
    declared.push_back(false);
    isNew = true;
    return num;
  }

  const char* channel(const XmltvChannel& c) override {
    bool isNew = false;
    const std::uint32_t num = channelNum(c.id, isNew);
    if (declared[num - 1]) return nullptr;  // the first declaration wins
    declared[num - 1] = true;
    WriteOp op{isNew ? WriteOp::Kind::NewChannel : WriteOp::Kind::FillChannel, num, 0, c, {}};
    return add(std::move(op));
  }

  const char* programme(const XmltvProgramme& p) override {
    bool isNew = false;
    const std::uint32_t num = channelNum(p.channel, isNew);
    if (isNew) {
      WriteOp op{WriteOp::Kind::NewChannel, num, 0, {}, {}};
      op.channel.id = p.channel;
      if (const char* code = add(std::move(op))) return code;
    }
    Slot slot;
    slot.channel = num;
    slot.seq = static_cast<std::uint32_t>(slots.size());
    slot.start = p.start;
    slot.stop = p.stop;
    slots.push_back(slot);
    // Programmes known to have ended before the kept past are not written.
    const bool keep = p.stop == kNoStop || p.stop > options.now - options.keepPast;
    inserted.push_back(keep);
    if (!keep) return nullptr;
    return add(WriteOp{WriteOp::Kind::Programme, num, slot.seq, {}, p});
  }

  // Writer thread: runs the batches in order until the queue closes.
  void writeAll() {
    std::vector<WriteOp> ops;
    while (queue.pop(ops)) {
      for (const WriteOp& op : ops)
        if (!write(op)) {
          writeFailed = true;
          queue.stop();
          return;
        }
    }
  }

  bool write(const WriteOp& op) {
    sqlite3_stmt* s = nullptr;
    switch (op.kind) {
      case WriteOp::Kind::NewChannel:
        s = insertChannel.get();
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, op.num);
        bindText(s, 2, op.channel.id);
        break;
      case WriteOp::Kind::FillChannel:
        s = fillChannel.get();
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, op.num);
        break;
      case WriteOp::Kind::Programme: {
        const XmltvProgramme& p = op.programme;
        s = insertProgramme.get();
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(op.seq) + 1);
        sqlite3_bind_int64(s, 2, op.num);
        sqlite3_bind_int64(s, 3, p.start);
        if (p.stop == kNoStop)
          sqlite3_bind_null(s, 4);
        else
          sqlite3_bind_int64(s, 4, p.stop);
        bindText(s, 5, p.title);
        bindText(s, 6, p.subTitle);
        bindText(s, 7, p.description);
        const std::string cats = join(p.categories);
        sqlite3_bind_text(s, 8, cats.data(), static_cast<int>(cats.size()), SQLITE_TRANSIENT);
        bindText(s, 9, p.episodeNum);
        bindText(s, 10, p.icon);
        return sqlite3_step(s) == SQLITE_DONE;
      }
    }
    if (op.kind != WriteOp::Kind::Programme) {
      const std::string names = join(op.channel.displayNames);
      sqlite3_bind_text(s, 3, names.data(), static_cast<int>(names.size()), SQLITE_TRANSIENT);
      bindText(s, 4, op.channel.icon);
    }
    return sqlite3_step(s) == SQLITE_DONE;
  }

  bool meta(const char* key, std::int64_t value) {
    sqlite3_stmt* s = setMeta.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, value);
    return sqlite3_step(s) == SQLITE_DONE;
  }

  // Applies the clean-up rule to the written rows, then records the span.
  // Runs once the writer has stopped.
  Result<ImportStats> complete() {
    using R = Result<ImportStats>;
    ImportStats st;
    st.read = parser->stats();
    st.channels = channelNums.size();
    st.dropped = cleanSchedule(slots);
    const std::int64_t cutoff = options.now - options.keepPast;
    std::int64_t first = 0, last = 0, longest = 0;
    bool any = false;
    for (const Slot& s : slots) {
      const bool past = !s.dropped && s.cleanStop <= cutoff;
      if (past) ++st.past;
      const bool keep = !s.dropped && !past;
      if (!inserted[s.seq]) continue;
      const auto rowid = static_cast<sqlite3_int64>(s.seq) + 1;
      if (!keep) {
        sqlite3_stmt* d = deleteRow.get();
        sqlite3_reset(d);
        sqlite3_bind_int64(d, 1, rowid);
        if (sqlite3_step(d) != SQLITE_DONE) return R::failure(kGuideStore);
        continue;
      }
      if (s.cleanStop != s.stop) {
        sqlite3_stmt* u = updateStop.get();
        sqlite3_reset(u);
        sqlite3_bind_int64(u, 1, s.cleanStop);
        sqlite3_bind_int64(u, 2, rowid);
        if (sqlite3_step(u) != SQLITE_DONE) return R::failure(kGuideStore);
      }
      ++st.stored;
      first = any ? std::min(first, s.start) : s.start;
      last = any ? std::max(last, s.cleanStop) : s.cleanStop;
      longest = std::max(longest, s.cleanStop - s.start);
      any = true;
    }
    // A guide with nothing to keep is a provider's fault, not news: the
    // stored guide stays.
    if (!any) return R::failure(kGuideEmpty);
    if (!exec(db.get(), "DELETE FROM meta")) return R::failure(kGuideStore);
    if (any && !(meta("first", first) && meta("last", last) && meta("max_duration", longest) &&
                 meta("refreshed_at", options.now)))
      return R::failure(kGuideStore);
    if (!exec(db.get(), "COMMIT")) return R::failure(kGuideStore);
    open = false;
    return st;
  }
};

GuideImport::GuideImport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GuideImport::~GuideImport() = default;

Result<std::unique_ptr<GuideImport>> GuideStore::beginImport(const ImportOptions& options) {
  using R = Result<std::unique_ptr<GuideImport>>;
  auto db = openDb(impl_->path);
  if (!db) return R::failure(db.error());
  auto impl = std::make_unique<GuideImport::Impl>();
  impl->db = std::move(db.value());
  impl->options = options;
  sqlite3* d = impl->db.get();
  exec(d, "PRAGMA cache_size=-32768");  // 32 MiB of page cache for the bulk write
  if (!exec(d, "BEGIN IMMEDIATE")) return R::failure(kGuideStore);
  impl->open = true;
  if (!exec(d, "DELETE FROM programmes; DELETE FROM channels;")) return R::failure(kGuideStore);
  impl->insertChannel = prepare(d, "INSERT INTO channels(num, id, names, icon) VALUES(?1, ?2, ?3, ?4)");
  impl->fillChannel = prepare(d, "UPDATE channels SET names = ?3, icon = ?4 WHERE num = ?1");
  impl->insertProgramme = prepare(d,
                                  "INSERT INTO programmes(rowid, channel, start, stop, title, sub_title, description, "
                                  "categories, episode_num, icon)"
                                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  impl->updateStop = prepare(d, "UPDATE programmes SET stop = ?1 WHERE rowid = ?2");
  impl->deleteRow = prepare(d, "DELETE FROM programmes WHERE rowid = ?1");
  impl->setMeta = prepare(d, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  if (!impl->insertChannel || !impl->fillChannel || !impl->insertProgramme || !impl->updateStop || !impl->deleteRow ||
      !impl->setMeta)
    return R::failure(kGuideStore);
  impl->parser = std::make_unique<XmltvParser>(*impl, options.limits);
  impl->batch.reserve(kBatch);
  impl->writer = std::thread([p = impl.get()] { p->writeAll(); });
  return std::unique_ptr<GuideImport>(new GuideImport(std::move(impl)));
}

bool GuideImport::feed(const void* data, std::size_t size) { return impl_->parser->feed(data, size); }

std::uint64_t GuideImport::bytesIn() const { return impl_->parser->stats().bytesIn; }

const std::string& GuideImport::detail() const { return impl_->parser->detail(); }

Result<ImportStats> GuideImport::finish() {
  using R = Result<ImportStats>;
  if (!impl_->open) return R::failure(kGuideStore);
  const bool parsed = impl_->parser->finish();
  const bool sent = parsed && impl_->send();
  impl_->stopWriter();
  if (!parsed || !sent || impl_->writeFailed) {
    exec(impl_->db.get(), "ROLLBACK");
    impl_->open = false;
    return R::failure(parsed ? kGuideStore : impl_->parser->error());
  }
  auto done = impl_->complete();
  if (!done) {
    exec(impl_->db.get(), "ROLLBACK");
    impl_->open = false;
  }
  return done;
}

// ---- state ----

Json toJson(const GuideState& s) {
  static constexpr const char* kKinds[] = {"none", "loading", "ready", "failed"};
  Json j{{"state", kKinds[static_cast<int>(s.kind)]}};
  if (s.kind == GuideState::Kind::Loading) j["progress"] = s.progress;
  if (s.kind == GuideState::Kind::Failed) j["code"] = s.code;
  if (s.hasSpan) j["span"] = Json{{"first", s.span.first}, {"last", s.span.last}, {"refreshedAt", s.span.refreshedAt}};
  return j;
}

GuideState GuideStateBoard::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void GuideStateBoard::loading(double progress) {
  std::lock_guard lock(mutex_);
  state_.kind = GuideState::Kind::Loading;
  state_.progress = progress;
  state_.code.clear();
}

void GuideStateBoard::ready(const GuideSpan& span) {
  std::lock_guard lock(mutex_);
  state_ = GuideState{GuideState::Kind::Ready, -1, span, true, {}};
}

void GuideStateBoard::failed(std::string code, std::optional<GuideSpan> kept) {
  std::lock_guard lock(mutex_);
  state_ = GuideState{GuideState::Kind::Failed, -1, kept.value_or(GuideSpan{}), kept.has_value(), std::move(code)};
}

}  // namespace veldra::guide

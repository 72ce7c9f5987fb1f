#include <sqlite3.h>

#include <string_view>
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
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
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
  return Json{{"channel", p.channel},       {"start", p.start},
              {"stop", p.stop},             {"title", p.title},
              {"subTitle", p.subTitle},     {"description", p.description},
              {"categories", p.categories}, {"episodeNum", p.episodeNum},
              {"icon", p.icon}};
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
  impl->window = prepare(d, std::string("SELECT ") + kProgrammeColumns +
                                " FROM channels c JOIN programmes p ON p.channel = c.num"
                                " WHERE c.id = ?1 AND p.start < ?3 AND p.stop > ?2"
                                " AND p.start >= ?2 - (SELECT coalesce(max(value), 0) FROM meta WHERE key = 'max_duration')"
                                " ORDER BY p.start LIMIT ?4");
  impl->nowNext = prepare(d, std::string("SELECT ") + kProgrammeColumns +
                                 " FROM channels c JOIN programmes p ON p.channel = c.num"
                                 " WHERE c.id = ?1 AND p.stop > ?2"
                                 " AND p.start >= ?2 - (SELECT coalesce(max(value), 0) FROM meta WHERE key = 'max_duration')"
                                 " ORDER BY p.start LIMIT 2");
  impl->channels = prepare(d, "SELECT id, names, icon FROM channels ORDER BY num");
  impl->span = prepare(d,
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
  return static_cast<std::size_t>(sqlite3_changes(impl_->db.get()));
}

// ---- the import ----

struct GuideImport::Impl : XmltvSink {
  Db db;
  ImportOptions options;
  Stmt insertChannel, fillChannel, insertProgramme, updateStop, deleteRow, setMeta;
  std::unique_ptr<XmltvParser> parser;
  std::unordered_map<std::string, std::uint32_t> channelNums;  // id -> num
  std::vector<bool> declared;                                  // by num - 1
  std::vector<Slot> slots;                                     // one per programme read
  std::vector<bool> inserted;                                  // by seq: a row exists
  bool open = false;  // inside the transaction
  std::string failure;
  std::string why;

  ~Impl() override {
    if (open) exec(db.get(), "ROLLBACK");
  }

  // Number of the channel with `id`, inserting a row when new.
  std::optional<std::uint32_t> channelNum(const std::string& id) {
    if (auto it = channelNums.find(id); it != channelNums.end()) return it->second;
    sqlite3_stmt* s = insertChannel.get();
    sqlite3_reset(s);
    bindText(s, 1, id);
    if (sqlite3_step(s) != SQLITE_DONE) return std::nullopt;
    const auto num = static_cast<std::uint32_t>(sqlite3_last_insert_rowid(db.get()));
    channelNums.emplace(id, num);
    declared.resize(num, false);
    return num;
  }

  const char* channel(const XmltvChannel& c) override {
    const auto num = channelNum(c.id);
    if (!num) return kGuideStore;
    if (declared[*num - 1]) return nullptr;  // the first declaration wins
    declared[*num - 1] = true;
    sqlite3_stmt* s = fillChannel.get();
    sqlite3_reset(s);
    const std::string names = join(c.displayNames);
    bindText(s, 1, names);
    bindText(s, 2, c.icon);
    sqlite3_bind_int64(s, 3, *num);
    return sqlite3_step(s) == SQLITE_DONE ? nullptr : kGuideStore;
  }

  const char* programme(const XmltvProgramme& p) override {
    const auto num = channelNum(p.channel);
    if (!num) return kGuideStore;
    Slot slot;
    slot.channel = *num;
    slot.seq = static_cast<std::uint32_t>(slots.size());
    slot.start = p.start;
    slot.stop = p.stop;
    slots.push_back(slot);
    // Programmes known to have ended before the kept past are not written.
    const bool keep = p.stop == kNoStop || p.stop > options.now - options.keepPast;
    inserted.push_back(keep);
    if (!keep) return nullptr;
    sqlite3_stmt* s = insertProgramme.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(slot.seq) + 1);
    sqlite3_bind_int64(s, 2, *num);
    sqlite3_bind_int64(s, 3, p.start);
    if (p.stop == kNoStop) sqlite3_bind_null(s, 4);
    else sqlite3_bind_int64(s, 4, p.stop);
    bindText(s, 5, p.title);
    bindText(s, 6, p.subTitle);
    bindText(s, 7, p.description);
    const std::string cats = join(p.categories);
    bindText(s, 8, cats);
    bindText(s, 9, p.episodeNum);
    bindText(s, 10, p.icon);
    return sqlite3_step(s) == SQLITE_DONE ? nullptr : kGuideStore;
  }

  bool meta(const char* key, std::int64_t value) {
    sqlite3_stmt* s = setMeta.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, value);
    return sqlite3_step(s) == SQLITE_DONE;
  }

  // Applies the clean-up rule to the written rows, then records the span.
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
    if (!exec(db.get(), "DELETE FROM meta")) return R::failure(kGuideStore);
    if (any && !(meta("first", first) && meta("last", last) && meta("max_duration", longest)))
      return R::failure(kGuideStore);
    if (any && !meta("refreshed_at", options.now)) return R::failure(kGuideStore);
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
  impl->insertChannel = prepare(d, "INSERT INTO channels(id, names, icon) VALUES(?1, '', '')");
  impl->fillChannel = prepare(d, "UPDATE channels SET names = ?1, icon = ?2 WHERE num = ?3");
  impl->insertProgramme = prepare(
      d,
      "INSERT INTO programmes(rowid, channel, start, stop, title, sub_title, description, categories, episode_num, icon)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  impl->updateStop = prepare(d, "UPDATE programmes SET stop = ?1 WHERE rowid = ?2");
  impl->deleteRow = prepare(d, "DELETE FROM programmes WHERE rowid = ?1");
  impl->setMeta = prepare(d, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  if (!impl->insertChannel || !impl->fillChannel || !impl->insertProgramme || !impl->updateStop || !impl->deleteRow ||
      !impl->setMeta)
    return R::failure(kGuideStore);
  impl->parser = std::make_unique<XmltvParser>(*impl, options.limits);
  return std::unique_ptr<GuideImport>(new GuideImport(std::move(impl)));
}

bool GuideImport::feed(const void* data, std::size_t size) { return impl_->parser->feed(data, size); }

std::uint64_t GuideImport::bytesIn() const { return impl_->parser->stats().bytesIn; }

const std::string& GuideImport::detail() const { return impl_->parser->detail(); }

Result<ImportStats> GuideImport::finish() {
  using R = Result<ImportStats>;
  if (!impl_->open) return R::failure(kGuideStore);
  if (!impl_->parser->finish()) {
    exec(impl_->db.get(), "ROLLBACK");
    impl_->open = false;
    return R::failure(impl_->parser->error());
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

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <string_view>
#include <thread>
#include <unordered_map>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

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

// The guide's tables and the programmes' index. A refresh creates the index
// with the tables and keeps it up row by row on its writer thread, beside
// the parse: guides list a channel's programmes together and in time, so
// the entries go to the index's end, and nothing is left to sort once the
// last row is in.
constexpr const char* kTables = R"(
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
)";
constexpr const char* kIndex = "CREATE INDEX IF NOT EXISTS programmes_by_channel_time ON programmes(channel, start);";

// The suffixes of the files SQLite keeps beside a database.
constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

void removeDatabaseFiles(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  for (const char* suffix : kSideFiles) std::filesystem::remove(path + suffix, ec);
}

// The read connection of a stored guide. A rollback journal: the only writes
// to this file are trims on this same connection, and a refresh replaces the
// file whole (GuideStore::beginImport), so readers never wait for a writer.
Result<Db> openReadDb(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return Result<Db>::failure(kGuideStore);
  sqlite3_busy_timeout(db.get(), 10000);
  // Memory-mapped reads spare a copy per page on the window queries; the
  // cache holds the pages a scrolling grid comes back to.
  if (!exec(db.get(),
            "PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL; PRAGMA mmap_size=268435456;"
            " PRAGMA cache_size=-8192;"))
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

// What a store shares with its imports: the read side, which an import's
// commit swaps to the fresh file, and the one-import-at-a-time gate.
struct StoreCore {
  std::string path;
  std::mutex mutex;  // serialises the read connection and its statements
  Db db;             // null after a swap that could not reopen the file
  Stmt window, nowNext, channels, span, trim, begin, commit;

  std::mutex gateMutex;
  std::condition_variable gateOpen;
  bool importing = false;

  // Opens the read connection on `path` and prepares its statements.
  // Called with `mutex` held (or before the store is shared).
  bool openRead() {
    auto opened = openReadDb(path);
    if (!opened) return false;
    db = std::move(opened.value());
    sqlite3* d = db.get();
    // Programmes do not overlap once cleaned, so those overlapping [from, to)
    // start after from - (longest programme): the index range stays small.
    window = prepare(d, std::string("SELECT ") + kProgrammeColumns +
                            " FROM channels c JOIN programmes p ON p.channel = c.num"
                            " WHERE c.id = ?1 AND p.start < ?3 AND p.stop > ?2"
                            " AND p.start >= ?2 - (SELECT coalesce(max(value), 0) FROM meta WHERE key = 'max_duration')"
                            " ORDER BY p.start LIMIT ?4");
    nowNext =
        prepare(d, std::string("SELECT ") + kProgrammeColumns +
                       " FROM channels c JOIN programmes p ON p.channel = c.num"
                       " WHERE c.id = ?1 AND p.stop > ?2"
                       " AND p.start >= ?2 - (SELECT coalesce(max(value), 0) FROM meta WHERE key = 'max_duration')"
                       " ORDER BY p.start LIMIT 2");
    channels = prepare(d, "SELECT id, names, icon FROM channels ORDER BY num");
    span = prepare(d,
                   "SELECT (SELECT value FROM meta WHERE key = 'first'), (SELECT value FROM meta WHERE key = 'last'),"
                   " (SELECT value FROM meta WHERE key = 'refreshed_at')");
    trim = prepare(d, "DELETE FROM programmes WHERE stop <= ?1");
    begin = prepare(d, "BEGIN");
    commit = prepare(d, "COMMIT");
    if (window && nowNext && channels && span && trim && begin && commit) return true;
    closeRead();
    return false;
  }

  void closeRead() {
    window.reset();
    nowNext.reset();
    channels.reset();
    span.reset();
    trim.reset();
    begin.reset();
    commit.reset();
    db.reset();
  }

  // Runs `s` once (BEGIN, COMMIT); true when it is done.
  static bool step(sqlite3_stmt* s) {
    sqlite3_reset(s);
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return done;
  }

  // Puts the complete database at `fresh` in the place of the stored one.
  // Queries wait meanwhile and then read the new guide; the old file's
  // journal files go with it, so none is ever applied to the new one.
  bool swapIn(const std::string& fresh) {
    std::lock_guard lock(mutex);
    closeRead();
    std::error_code ec;
    for (const char* suffix : kSideFiles) std::filesystem::remove(path + suffix, ec);
    std::filesystem::rename(fresh, path, ec);
    const bool moved = !ec;
    if (!moved) removeDatabaseFiles(fresh);
    return openRead() && moved;
  }

  // Waits up to 10 s for the import under way to end.
  bool enterImport() {
    std::unique_lock lock(gateMutex);
    if (!gateOpen.wait_for(lock, std::chrono::seconds(10), [&] { return !importing; })) return false;
    importing = true;
    return true;
  }
  void leaveImport() {
    std::lock_guard lock(gateMutex);
    importing = false;
    gateOpen.notify_all();
  }
};

}  // namespace

Json toJson(const GuideProgramme& p) {
  return Json{{"channel", p.channel},       {"start", p.start},           {"stop", p.stop},
              {"title", p.title},           {"subTitle", p.subTitle},     {"description", p.description},
              {"categories", p.categories}, {"episodeNum", p.episodeNum}, {"icon", p.icon}};
}

// ---- the store ----

struct GuideStore::Impl : StoreCore {};

GuideStore::GuideStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GuideStore::~GuideStore() = default;

Result<std::unique_ptr<GuideStore>> GuideStore::open(const std::string& path) {
  using R = Result<std::unique_ptr<GuideStore>>;
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  {
    auto db = openReadDb(path);
    if (!db) return R::failure(db.error());
    if (!exec(db.value().get(), kTables) || !exec(db.value().get(), kIndex)) return R::failure(kGuideStore);
  }
  // A fresh file left by a refresh that never finished.
  removeDatabaseFiles(path + ".new");
  if (!impl->openRead()) return R::failure(kGuideStore);
  return std::unique_ptr<GuideStore>(new GuideStore(std::move(impl)));
}

Result<std::vector<GuideProgramme>> GuideStore::window(const std::vector<std::string>& channels, std::int64_t from,
                                                       std::int64_t to, std::size_t perChannel) {
  using R = Result<std::vector<GuideProgramme>>;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->db) return R::failure(kGuideStore);
  sqlite3_stmt* s = impl_->window.get();
  std::vector<GuideProgramme> out;
  // One read transaction for all the channels: one lock and one look at the
  // file instead of one per channel, and one consistent answer.
  if (!StoreCore::step(impl_->begin.get())) return R::failure(kGuideStore);
  int rc = SQLITE_DONE;
  for (const auto& ch : channels) {
    sqlite3_reset(s);
    bindText(s, 1, ch);
    sqlite3_bind_int64(s, 2, from);
    sqlite3_bind_int64(s, 3, to);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(perChannel));
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(readProgramme(s));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) break;
  }
  if (!StoreCore::step(impl_->commit.get()) || rc != SQLITE_DONE) return R::failure(kGuideStore);
  return out;
}

Result<std::vector<GuideProgramme>> GuideStore::nowNext(const std::string& channel, std::int64_t now) {
  using R = Result<std::vector<GuideProgramme>>;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->db) return R::failure(kGuideStore);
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
  if (!impl_->db) return R::failure(kGuideStore);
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
  if (!impl_->db) return R::failure(kGuideStore);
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
  if (!impl_->db) return Result<std::size_t>::failure(kGuideStore);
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
// A refresh builds a complete new database beside the stored one (no journal,
// no syncs but the last) and swaps it in when it commits; until then, and
// whenever it fails, the stored guide is untouched and keeps answering.
//
// The feeding thread reads (the reader's worker threads parse parts of a
// large guide beside it) and decides (channel numbers, which rows to write,
// the schedule slots); a writer thread owns the SQLite work.
// They meet in a bounded queue of batches, so parsing and writing overlap and
// memory stays bounded whatever the guide's size. A batch keeps the texts of
// its programmes in one buffer, and batches are reused, so the steady state
// allocates nothing per programme.

namespace {

// Has the kernel start writing a file's dirty pages to disk while the
// import goes on, so the one sync at the commit waits for the last pages
// only. Does nothing where there is no such call (the commit then syncs it
// all).
class Writeback {
 public:
  explicit Writeback(const std::string& path) {
#ifdef __linux__
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#else
    (void)path;
#endif
  }
  ~Writeback() {
#ifdef __linux__
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;
  void start() {
#ifdef __linux__
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

 private:
  int fd_ = -1;
};

struct ChannelOp {
  bool isNew = false;     // an INSERT; else the declaration of a channel first seen in a programme
  std::uint32_t num = 0;  // channel number
  XmltvChannel channel;   // id only when undeclared
};

// The texts of a programme row, in column order.
enum TextField { kTitle, kSubTitle, kDescription, kCategories, kEpisodeNum, kIcon, kTextFields };

struct Batch {
  struct Row {
    std::uint32_t num = 0;  // channel number
    std::uint32_t seq = 0;  // position in the file (rowid - 1)
    std::int64_t start = 0, stop = kNoStop;
    // Field f is text[at[f], at[f + 1]).
    std::array<std::uint32_t, kTextFields + 1> at{};
  };
  std::vector<ChannelOp> channels;  // run before the rows: a row never needs its channel first
  std::vector<Row> rows;
  std::string text;

  static constexpr std::size_t kRows = 1024;
  static constexpr std::size_t kText = 1 << 20;
  bool full() const { return rows.size() >= kRows || text.size() >= kText || channels.size() >= kRows; }
  bool empty() const { return rows.empty() && channels.empty(); }
  void clear() {
    channels.clear();
    rows.clear();
    text.clear();
  }
  std::string_view field(const Row& r, int f) const {
    return std::string_view(text).substr(r.at[f], r.at[f + 1] - r.at[f]);
  }
  void add(std::uint32_t num, std::uint32_t seq, const XmltvProgramme& p) {
    Row r;
    r.num = num;
    r.seq = seq;
    r.start = p.start;
    r.stop = p.stop;
    const auto mark = [&](int f) { r.at[f] = static_cast<std::uint32_t>(text.size()); };
    mark(kTitle);
    text += p.title;
    mark(kSubTitle);
    text += p.subTitle;
    mark(kDescription);
    text += p.description;
    mark(kCategories);
    for (std::size_t i = 0; i < p.categories.size(); ++i) {
      if (i > 0) text += kSep;
      text += p.categories[i];
    }
    mark(kEpisodeNum);
    text += p.episodeNum;
    mark(kIcon);
    text += p.icon;
    mark(kTextFields);
    rows.push_back(r);
  }
};

// Bounded single-producer, single-consumer queue of batches, with the used
// batches coming back for reuse.
class BatchQueue {
 public:
  static constexpr std::size_t kCapacity = 4;
  // False when the consumer has stopped (the batch is dropped).
  bool push(std::unique_ptr<Batch> batch) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return full_.size() < kCapacity || stopped_; });
    if (stopped_) return false;
    full_.push_back(std::move(batch));
    notEmpty_.notify_one();
    return true;
  }
  // Waits for a batch; null once closed and drained.
  std::unique_ptr<Batch> pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !full_.empty() || closed_; });
    if (full_.empty()) return nullptr;
    auto out = std::move(full_.front());
    full_.pop_front();
    notFull_.notify_one();
    return out;
  }
  // A batch for the producer to fill: a used one when there is one.
  std::unique_ptr<Batch> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::make_unique<Batch>();
    auto out = std::move(spare_.back());
    spare_.pop_back();
    return out;
  }
  void giveBack(std::unique_ptr<Batch> batch) {
    batch->clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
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
    full_.clear();
    notFull_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> spare_;
  bool closed_ = false, stopped_ = false;
};

}  // namespace

struct GuideImport::Impl : XmltvSink {
  StoreCore* store = nullptr;  // outlives the import; its gate is held until the import ends
  std::string path;            // the fresh database
  Db db;
  ImportOptions options;
  Stmt insertChannel, fillChannel, insertProgramme, updateStop, deleteRow, setMeta;
  std::unique_ptr<XmltvParser> parser;

  // Feeding thread.
  std::unordered_map<std::string, std::uint32_t> channelNums;  // id -> num (1-based)
  std::string lastId;                                          // the channel of the last lookup
  std::uint32_t lastNum = 0;                                   // its number; 0 before the first
  std::vector<bool> declared;                                  // by num - 1
  std::vector<Slot> slots;                                     // one per programme read
  std::vector<bool> inserted;                                  // by seq: a row is written
  std::unique_ptr<Batch> batch;

  // Writer thread.
  BatchQueue queue;
  std::thread writer;
  std::unique_ptr<Writeback> writeback;  // of the new file, used by the writer thread
  std::atomic<bool> writeFailed{false};

  bool open = false;  // building: neither committed nor given up

  ~Impl() override {
    stopWriter();
    if (open) discard();
    if (store) store->leaveImport();
  }

  // Gives the fresh database up; the stored guide stays as it was.
  void discard() {
    insertChannel.reset();
    fillChannel.reset();
    insertProgramme.reset();
    updateStop.reset();
    deleteRow.reset();
    setMeta.reset();
    db.reset();
    removeDatabaseFiles(path);
    open = false;
  }

  void stopWriter() {
    if (!writer.joinable()) return;
    queue.close();
    writer.join();
  }

  bool send() {
    if (batch->empty()) return true;
    const bool sent = queue.push(std::move(batch));
    batch = queue.take();
    return sent && !writeFailed.load();
  }

  const char* afterAdd() {
    if (batch->full() && !send()) return kGuideStore;
    return writeFailed.load() ? kGuideStore : nullptr;
  }

  // Number of the channel with `id`; a new one is written as a row. Guides
  // list a channel's programmes together, so the last channel is compared
  // before the table is hashed.
  std::uint32_t channelNum(const std::string& id, bool& isNew) {
    isNew = false;
    if (lastNum != 0 && id == lastId) return lastNum;
    if (auto it = channelNums.find(id); it != channelNums.end()) {
      lastId = id;
      lastNum = it->second;
      return lastNum;
    }
    const auto num = static_cast<std::uint32_t>(channelNums.size() + 1);
    channelNums.emplace(id, num);
    declared.push_back(false);
    isNew = true;
    lastId = id;
    lastNum = num;
    return num;
  }

  const char* channel(const XmltvChannel& c) override {
    bool isNew = false;
    const std::uint32_t num = channelNum(c.id, isNew);
    if (declared[num - 1]) return nullptr;  // the first declaration wins
    declared[num - 1] = true;
    batch->channels.push_back(ChannelOp{isNew, num, c});
    return afterAdd();
  }

  const char* programme(const XmltvProgramme& p) override {
    bool isNew = false;
    const std::uint32_t num = channelNum(p.channel, isNew);
    if (isNew) {
      ChannelOp op{true, num, {}};
      op.channel.id = p.channel;
      batch->channels.push_back(std::move(op));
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
    if (keep) batch->add(num, slot.seq, p);
    return afterAdd();
  }

  // Writer thread: runs the batches in order until the queue closes; every
  // few MB of texts the pages SQLite has handed to the file start on their
  // way to disk.
  void writeAll() {
    constexpr std::size_t kWritebackBytes = 8 << 20;
    std::size_t sinceWriteback = 0;
    while (auto b = queue.pop()) {
      if (!write(*b)) {
        writeFailed = true;
        queue.stop();
        return;
      }
      sinceWriteback += b->text.size();
      if (sinceWriteback >= kWritebackBytes && writeback) {
        writeback->start();
        sinceWriteback = 0;
      }
      queue.giveBack(std::move(b));
    }
  }

  bool write(const Batch& b) {
    for (const ChannelOp& op : b.channels) {
      sqlite3_stmt* s = op.isNew ? insertChannel.get() : fillChannel.get();
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, op.num);
      if (op.isNew) bindText(s, 2, op.channel.id);
      const std::string names = join(op.channel.displayNames);
      sqlite3_bind_text(s, 3, names.data(), static_cast<int>(names.size()), SQLITE_TRANSIENT);
      bindText(s, 4, op.channel.icon);
      if (sqlite3_step(s) != SQLITE_DONE) return false;
    }
    sqlite3_stmt* s = insertProgramme.get();
    for (const Batch::Row& r : b.rows) {
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(r.seq) + 1);
      sqlite3_bind_int64(s, 2, r.num);
      sqlite3_bind_int64(s, 3, r.start);
      if (r.stop == kNoStop)
        sqlite3_bind_null(s, 4);
      else
        sqlite3_bind_int64(s, 4, r.stop);
      for (int f = 0; f < kTextFields; ++f) bindText(s, 5 + f, b.field(r, f));
      if (sqlite3_step(s) != SQLITE_DONE) return false;
    }
    return true;
  }

  bool meta(const char* key, std::int64_t value) {
    sqlite3_stmt* s = setMeta.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, value);
    return sqlite3_step(s) == SQLITE_DONE;
  }

  // Applies the clean-up rule to the written rows, records the
  // span, commits and swaps the new guide in. Runs once the writer has
  // stopped.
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
    if (!(meta("first", first) && meta("last", last) && meta("max_duration", longest) &&
          meta("refreshed_at", options.now)))
      return R::failure(kGuideStore);
    if (!exec(db.get(), "COMMIT")) return R::failure(kGuideStore);
    insertChannel.reset();
    fillChannel.reset();
    insertProgramme.reset();
    updateStop.reset();
    deleteRow.reset();
    setMeta.reset();
    db.reset();
    open = false;
    if (!store->swapIn(path)) return R::failure(kGuideStore);
    return st;
  }
};

GuideImport::GuideImport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GuideImport::~GuideImport() = default;

Result<std::unique_ptr<GuideImport>> GuideStore::beginImport(const ImportOptions& options) {
  using R = Result<std::unique_ptr<GuideImport>>;
  if (!impl_->enterImport()) return R::failure(kGuideStore);
  auto impl = std::make_unique<GuideImport::Impl>();
  impl->store = impl_.get();  // from here on the import leaves the gate when it ends
  impl->path = impl_->path + ".new";
  impl->options = options;
  removeDatabaseFiles(impl->path);
  impl->open = true;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(impl->path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  impl->db.reset(raw);
  if (rc != SQLITE_OK) return R::failure(kGuideStore);
  sqlite3* d = impl->db.get();
  // Nobody else reads this file until it is complete, and a failed refresh
  // deletes it: no journal. Without one the only sync is the commit's, so the
  // file is whole on disk before it takes the stored guide's name. The page
  // cache (at most 32 MiB) holds the table's and the index's last pages.
  if (!exec(d,
            "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE;"
            " PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY;") ||
      !exec(d, kTables) || !exec(d, kIndex) || !exec(d, "BEGIN IMMEDIATE"))
    return R::failure(kGuideStore);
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
  impl->batch = impl->queue.take();
  impl->writeback = std::make_unique<Writeback>(impl->path);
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
    impl_->discard();
    return R::failure(parsed ? kGuideStore : impl_->parser->error());
  }
  auto done = impl_->complete();
  if (!done && impl_->open) impl_->discard();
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

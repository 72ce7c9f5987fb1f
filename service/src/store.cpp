// Lock order (SQLite back end): SqliteStore::mutex_ (the main connection)
// before SqliteStore::memoryMutex_ (remembered tokens and touch times). A
// thread holding memoryMutex_ never takes mutex_: touch() releases it first.
// Each Reader::mutex (one read-only connection) is held alone: no reader is
// taken while mutex_ or memoryMutex_ is held, and deviceForToken() returns its
// reader before it takes memoryMutex_.
//
// The PostgreSQL back end (pg_store.cpp) has no such order: a pool mutex held
// only to lend or take back a connection, and the database's own row locks.
#include "store.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "pg_store.h"
#include "sqlite_store.h"

namespace veldra::service {

namespace {

// Least gap between two last_seen_at writes for one device, checked in touch() against lastTouch_.
constexpr std::int64_t kTouchIntervalMs = 60 * 1000;
// A remembered token is read again from the database after this long.
constexpr std::int64_t kTokenRecheckMs = 60 * 1000;
// Remembered tokens; beyond this many the memory starts afresh.
constexpr std::size_t kMaxCachedTokens = 100'000;
// Read-only connections beside the main one.
constexpr int kReadConnections = 4;
// issueToken() keeps this many of a device's tokens, those with the latest expires_at.
constexpr int kLiveTokensPerDevice = 20;
// addReport() keeps this many reports per playlist, those with the highest ids.
constexpr int kReportsPerPlaylist = 50;

// Sealed data made with the key; a different key fails to open it.
constexpr const char* kKeyCheckPlain = "veldra-service-key-check";

// Run on each open of the main connection. WAL lets the read-only connections read while this one
// writes; foreign_keys is set per connection and makes deleting a device or playlist cascade to
// its rows; busy_timeout waits up to 5000 ms for another process's lock before failing.
const char* kPragmas = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
PRAGMA busy_timeout = 5000;
)SQL";

// Numbered schema changes, applied in order at start inside one transaction
// and recorded in schema_migrations. Never edit a released entry: add one.
struct Migration {
  // Rises from one entry to the next; the constructor takes the last entry's version as the newest
  // it knows.
  int version;
  const char* script;
};
// Entries stay in rising version order: the constructor reads the last element as the highest and
// skips each entry at or below the stored version.
const Migration kMigrations[] = {
    {1, R"SQL(
CREATE TABLE IF NOT EXISTS meta (
  name TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  key_hash BLOB NOT NULL,
  self_service INTEGER,
  device_type TEXT, platform TEXT, manufacturer TEXT, model TEXT, os_version TEXT,
  app_version_code INTEGER, app_version_name TEXT,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  hash BLOB PRIMARY KEY,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tokens_by_device ON tokens(device_id);
CREATE TABLE IF NOT EXISTS playlists (
  id TEXT PRIMARY KEY,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('m3u', 'xtream')),
  source BLOB NOT NULL,
  status TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  origin TEXT NOT NULL CHECK (origin IN ('admin', 'device')),
  pin_hash TEXT,
  pin_failures INTEGER NOT NULL DEFAULT 0,
  pin_locked_until INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER,
  provider_expires_at TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS playlists_by_device ON playlists(device_id, created_at);
CREATE TABLE IF NOT EXISTS validation_reports (
  id INTEGER PRIMARY KEY,
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  received_at INTEGER NOT NULL,
  state TEXT NOT NULL,
  provider_expires_at TEXT,
  detail TEXT
);
CREATE INDEX IF NOT EXISTS reports_by_playlist ON validation_reports(playlist_id, id);
)SQL"},
};

// Column 1 is unused (kept so that the column numbers stay put).
constexpr const char* kPlaylistColumns =
    "p.id, NULL, p.name, p.type, p.status, p.is_default, p.pin_hash IS NOT NULL, p.origin, "
    "p.expires_at, p.provider_expires_at, p.created_at";

// Expects a row whose first eleven columns are kPlaylistColumns; later columns, as in source(),
// are left alone here. The stored status is replaced by shownStatus(), so an active playlist with
// expires_at 5000 read at now 5000 comes out "expired".
Playlist readPlaylist(const sql::Stmt& st, std::int64_t now) {
  Playlist p;
  p.id = st.text(0);
  p.name = st.text(2);
  p.type = st.text(3);
  p.status = st.text(4);
  p.isDefault = st.integer(5) != 0;
  p.pinProtected = st.integer(6) != 0;
  p.origin = st.text(7);
  p.expiresAt = st.optInteger(8);
  p.providerExpiresAt = st.optText(9);
  p.createdAt = st.integer(10);
  p.status = shownStatus(p.status, p.expiresAt, now);
  return p;
}

// Unsalted, so one secret always gives one hash: tokens are found by this hash and device keys
// compared with it.
crypto::Bytes hashOf(const std::string& secret) { return crypto::sha256(secret); }

// Binds the seven DeviceInfo fields to parameters first to first+6; an empty optional binds NULL,
// which the coalesce() updates read as keep the stored value.
void bindInfo(sql::Stmt& st, int first, const DeviceInfo& info) {
  st.bind(first, info.deviceType)
      .bind(first + 1, info.platform)
      .bind(first + 2, info.manufacturer)
      .bind(first + 3, info.model)
      .bind(first + 4, info.osVersion)
      .bind(first + 5, info.appVersionCode)
      .bind(first + 6, info.appVersionName);
}

}  // namespace

Failure playlistNotFound(const std::string& what) { return Failure{404, "PLAYLIST_NOT_FOUND", what}; }

Failure deviceNotFound(const std::string& code) {
  return Failure{404, "DEVICE_NOT_FOUND", "No device with the code " + code};
}

// The wait in seconds goes into extra so that the answer can carry it.
Failure pinLocked(std::int64_t retryAfterSeconds) {
  Failure f{423, "PIN_LOCKED", "Too many wrong PINs; try again later"};
  f.extra["retryAfterSeconds"] = retryAfterSeconds;
  return f;
}

// Eight random bytes give a sixteen-character hex id.
std::string newPlaylistId() { return crypto::hex(crypto::randomBytes(8)); }

// Only these two prefixes pick PostgreSQL; anything else is taken as a SQLite file path.
bool isPostgresUri(std::string_view location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& location, const crypto::Key& key, StoreOptions options) {
  // Both back ends call options_.clock() for every timestamp, so a missing clock is refused before
  // either is built.
  if (!options.clock) throw std::invalid_argument("store needs a clock");
  if (isPostgresUri(location)) return std::make_unique<PgStore>(location, key, std::move(options));
  return std::make_unique<SqliteStore>(location, key, std::move(options));
}

Store::Store(const crypto::Key& key, StoreOptions options) : key_(key), options_(std::move(options)) {}

crypto::Bytes Store::makeKeyCheck() const { return crypto::seal(key_, kKeyCheckPlain, "key_check"); }

// Throws when the sealed check fails to open or opens to other text, so a store given the wrong
// key stops at start instead of failing later on every playlist source.
void Store::verifyKey(const crypto::Bytes& sealedCheck) const {
  const auto opened = crypto::open(key_, sealedCheck, "key_check");
  if (!opened || *opened != kKeyCheckPlain) {
    throw std::runtime_error("the key is not the key this database was made with");
  }
}

// Only "active" is ever replaced. Example: expiresAt 1000 with now 999 stays "active", and with
// now 1000 becomes "expired"; "disabled" or a missing expiry pass through as stored.
std::string shownStatus(const std::string& status, const std::optional<std::int64_t>& expiresAt, std::int64_t now) {
  if (status == "active" && expiresAt && *expiresAt <= now) return "expired";
  return status;
}

SqliteStore::SqliteStore(const std::string& path, const crypto::Key& key, StoreOptions options)
    : Store(key, std::move(options)), db_(path) {
  db_.execScript(kPragmas);
  db_.execScript(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
  {
    // BEGIN IMMEDIATE: a second process starting at once waits, then finds
    // the migrations applied.
    sql::Transaction tx(db_);
    // coalesce() gives 0 on a fresh file, so every migration runs.
    auto current = db_.prepare("SELECT coalesce(max(version), 0) FROM schema_migrations");
    current.step();
    const std::int64_t version = current.integer(0);
    // The Stmt lives to the end of the block, so it is rewound here to end its read before the
    // schema scripts run.
    current.reset();
    // std::end(...)[-1] is the last element of the array.
    const int known = std::end(kMigrations)[-1].version;
    // A file already migrated past what this program knows is left untouched.
    if (version > known) {
      throw std::runtime_error("the database has schema version " + std::to_string(version) +
                               ", newer than this program knows (" + std::to_string(known) +
                               "); run a newer veldra-service");
    }
    for (const auto& m : kMigrations) {
      if (m.version <= version) continue;
      // Script and version row share the transaction, so a failure in either leaves neither
      // behind.
      db_.execScript(m.script);
      db_.prepare("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)")
          .bind(1, m.version)
          .bind(2, options_.clock())
          .run();
    }
    tx.commit();
  }
  // The first start on a file stores a key check; each later start verifies against it.
  auto get = db_.prepare("SELECT value FROM meta WHERE name = 'key_check'");
  if (get.step()) {
    verifyKey(get.blob(0));
  } else {
    db_.prepare("INSERT INTO meta (name, value) VALUES ('key_check', ?)").bind(1, makeKeyCheck()).run();
  }
  // get stays in scope while the readers open, so its read is ended here.
  get.reset();
  for (int i = 0; i < kReadConnections; ++i) readers_.push_back(std::make_unique<Reader>(path));
}

// Only the fields of the source's type are sealed, and any type other than "m3u" is written as
// xtream. The playlist id goes into the seal's third argument, and openSource() passes the same
// text back.
crypto::Bytes Store::sealSource(const Source& source, const std::string& playlistId) const {
  Json j = source.type == "m3u" ? Json{{"type", "m3u"}, {"m3uUrl", source.m3uUrl}}
                                : Json{{"type", "xtream"},
                                       {"serverUrl", source.serverUrl},
                                       {"username", source.username},
                                       {"password", source.password}};
  return crypto::seal(key_, j.dump(), "playlist:" + playlistId);
}

// Gives nullopt when opening fails or the text is not a JSON object; parse() is called with
// exceptions off, so bad JSON yields a discarded value that is_object() rejects. Missing fields
// become empty strings, and any type other than "m3u" fills the xtream fields.
std::optional<Source> Store::openSource(const crypto::Bytes& blob, const std::string& playlistId) const {
  const auto plain = crypto::open(key_, blob, "playlist:" + playlistId);
  if (!plain) return std::nullopt;
  const Json j = Json::parse(*plain, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Source s;
  s.type = j.value("type", "");
  if (s.type == "m3u") {
    s.m3uUrl = j.value("m3uUrl", "");
  } else {
    s.serverUrl = j.value("serverUrl", "");
    s.username = j.value("username", "");
    s.password = j.value("password", "");
  }
  return s;
}

SqliteStore::Reader::Reader(const std::string& path) : db(path) {
  // query_only makes SQLite refuse writes on this connection; busy_timeout matches the main
  // connection's wait.
  db.execScript("PRAGMA busy_timeout = 5000; PRAGMA query_only = 1;");
}

// The shared counter spreads the starting point over calls. Example with four readers and counter
// 6: it tries readers 2, 3, 0 and 1 without blocking, then waits on reader 2 if all are busy.
SqliteStore::ReaderLease SqliteStore::reader() {
  // A free connection if there is one, else wait for one in turn.
  const unsigned first = nextReader_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    Reader& r = *readers_[(first + i) % readers_.size()];
    std::unique_lock lock(r.mutex, std::try_to_lock);
    if (lock.owns_lock()) return ReaderLease{std::move(lock), r.db};
  }
  Reader& r = *readers_[first % readers_.size()];
  return ReaderLease{std::unique_lock(r.mutex), r.db};
}

// memoryMutex_ is let go before mutex_ is taken, as the lock order needs. Example: lastTouch_
// 10000 and now 50000 gives 40000 < 60000, so nothing is written; a device not seen before reads 0
// and is written.
void SqliteStore::touch(std::int64_t deviceId, std::int64_t now) {
  {
    std::lock_guard memory(memoryMutex_);
    auto& last = lastTouch_[deviceId];
    if (now - last < kTouchIntervalMs) return;
    // The time is recorded before the write, so concurrent calls for the same device send only one
    // update.
    last = now;
  }
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET last_seen_at = ? WHERE id = ?").bind(1, now).bind(2, deviceId).run();
}

// Caller holds mutex_ and an open Transaction. Expired tokens go first, then the new one is stored
// by hash only, then the set is cut to the newest kLiveTokensPerDevice; the raw token exists only
// in the returned grant.
TokenGrant SqliteStore::issueToken(std::int64_t deviceId, bool created, std::vector<crypto::Digest>& deleted) {
  const auto collect = [&deleted](sql::Stmt& del) {
    while (del.step()) {
      const auto hash = del.blob(0);
      crypto::Digest d{};
      // Rows whose hash has another length cannot be keys of tokenCache_ and are skipped.
      if (hash.size() != d.size()) continue;
      std::memcpy(d.data(), hash.data(), d.size());
      deleted.push_back(d);
    }
  };
  const std::int64_t now = options_.clock();
  const std::string token = crypto::base64url(crypto::randomBytes(32));
  // The lifetime is in seconds and times are in ms: with a lifetime of 3600 the token expires at
  // now + 3600000.
  const std::int64_t expiresAt = now + options_.tokenLifetimeSeconds * 1000;
  {
    auto expired = db_.prepare("DELETE FROM tokens WHERE device_id = ? AND expires_at <= ? RETURNING hash");
    expired.bind(1, deviceId).bind(2, now);
    collect(expired);
  }
  db_.prepare("INSERT INTO tokens (hash, device_id, expires_at) VALUES (?, ?, ?)")
      .bind(1, hashOf(token))
      .bind(2, deviceId)
      .bind(3, expiresAt)
      .run();
  // A device that keeps signing in without its old tokens expiring keeps only
  // its newest few.
  {
    // ?1 is bound once and used twice; RETURNING hands each removed hash to collect().
    auto oldest = db_.prepare(
        "DELETE FROM tokens WHERE device_id = ?1 AND hash NOT IN "
        "(SELECT hash FROM tokens WHERE device_id = ?1 ORDER BY expires_at DESC LIMIT ?2) RETURNING hash");
    oldest.bind(1, deviceId).bind(2, kLiveTokensPerDevice);
    collect(oldest);
  }
  {
    // memoryMutex_ inside mutex_ is the allowed order; recording now here keeps touch() from
    // writing last_seen_at again for a minute.
    std::lock_guard memory(memoryMutex_);
    lastTouch_[deviceId] = now;
  }
  db_.prepare("UPDATE devices SET last_seen_at = ? WHERE id = ?").bind(1, now).bind(2, deviceId).run();
  return TokenGrant{token, expiresAt, created};
}

// The key is hashed before the lock. A known code with the matching key keeps its row, refreshes
// its info and gets a new token; a known code with another key gets 409; an unknown code is
// inserted with created_at and last_seen_at both now (?10 used twice).
Result<TokenGrant, Failure> SqliteStore::registerDevice(const std::string& code, const std::string& key,
                                                        const DeviceInfo& info) {
  const auto keyHash = hashOf(key);
  std::lock_guard lock(mutex_);
  sql::Transaction tx(db_);
  const std::int64_t now = options_.clock();
  auto find = db_.prepare("SELECT id, key_hash FROM devices WHERE code = ?");
  find.bind(1, code);
  std::int64_t deviceId = 0;
  bool created = false;
  if (find.step()) {
    if (!crypto::equalConstantTime(find.blob(1), keyHash)) {
      // Returning here destroys tx uncommitted, which rolls it back.
      return Failure{409, "DEVICE_CODE_TAKEN", "This device code is held by another device"};
    }
    deviceId = find.integer(0);
    auto update = db_.prepare(
        "UPDATE devices SET device_type = coalesce(?1, device_type), platform = coalesce(?2, platform), "
        "manufacturer = coalesce(?3, manufacturer), model = coalesce(?4, model), "
        "os_version = coalesce(?5, os_version), app_version_code = coalesce(?6, app_version_code), "
        "app_version_name = coalesce(?7, app_version_name) WHERE id = ?8");
    bindInfo(update, 1, info);
    update.bind(8, deviceId).run();
  } else {
    auto insert = db_.prepare(
        "INSERT INTO devices (code, key_hash, device_type, platform, manufacturer, model, os_version, "
        "app_version_code, app_version_name, created_at, last_seen_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10) RETURNING id");
    insert.bind(1, code).bind(2, keyHash);
    bindInfo(insert, 3, info);
    insert.bind(10, now);
    // The first step yields the RETURNING row with the new id; run() then steps to the end so the
    // statement completes.
    insert.step();
    deviceId = insert.integer(0);
    insert.run();
    created = true;
  }
  // find is still in scope, so its read is ended before the token writes.
  find.reset();
  std::vector<crypto::Digest> deleted;
  auto grant = issueToken(deviceId, created, deleted);
  tx.commit();
  // Cached hashes are dropped only after the commit; deviceForToken() relies on this order.
  forgetTokens(deleted);
  return grant;
}

// The lookup runs on the main connection under mutex_ without a transaction; only the token writes
// take one.
Result<TokenGrant, Failure> SqliteStore::authenticate(const std::string& code, const std::string& key) {
  const auto keyHash = hashOf(key);
  std::lock_guard lock(mutex_);
  auto find = db_.prepare("SELECT id, key_hash FROM devices WHERE code = ?");
  find.bind(1, code);
  // Unknown code and wrong key answer alike, so that codes cannot be probed.
  if (!find.step() || !crypto::equalConstantTime(find.blob(1), keyHash)) {
    return Failure{401, "INVALID_DEVICE_CREDENTIALS", "Unknown device code or wrong device key"};
  }
  const std::int64_t deviceId = find.integer(0);
  find.reset();
  sql::Transaction tx(db_);
  std::vector<crypto::Digest> deleted;
  auto grant = issueToken(deviceId, false, deleted);
  tx.commit();
  forgetTokens(deleted);
  return grant;
}

// Takes the first sizeof(std::size_t) bytes of the digest as the hash value.
std::size_t SqliteStore::DigestHash::operator()(const crypto::Digest& d) const {
  // The bytes of a SHA-256 hash are already uniformly spread.
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

void SqliteStore::forgetTokens(const std::vector<crypto::Digest>& deleted) {
  std::lock_guard memory(memoryMutex_);
  // Counted even when nothing was deleted, so any read in deviceForToken() that overlaps this call
  // is not remembered.
  ++forgetCount_;
  for (const auto& d : deleted) tokenCache_.erase(d);
}

// A remembered token read less than kTokenRecheckMs ago answers without the database. Otherwise
// the hash is looked up on a read-only connection: not found gives 401 and drops any stale entry;
// found is remembered unless forgetTokens() ran meanwhile. Expiry is then checked on either path,
// and the device is touched.
Result<std::int64_t, Failure> SqliteStore::deviceForToken(std::string_view token) {
  const crypto::Digest hash = crypto::sha256Digest(token);
  const std::int64_t now = options_.clock();
  std::optional<CachedToken> known;
  std::uint64_t forgetsBefore = 0;
  {
    std::lock_guard memory(memoryMutex_);
    forgetsBefore = forgetCount_;
    const auto it = tokenCache_.find(hash);
    // now >= readAt makes a clock that went backwards force a fresh read instead of trusting the
    // entry.
    if (it != tokenCache_.end() && now >= it->second.readAt && now - it->second.readAt < kTokenRecheckMs) {
      known = it->second;
    }
  }
  // The reader lease ends with its block, before memoryMutex_ is taken, as the lock order needs.
  if (!known) {
    {
      auto lease = reader();
      auto find = lease.db.prepare("SELECT device_id, expires_at FROM tokens WHERE hash = ?");
      find.bind(1, sql::Blob(hash.begin(), hash.end()));
      if (find.step()) known = CachedToken{find.integer(0), find.integer(1), now};
    }
    std::lock_guard memory(memoryMutex_);
    if (!known) {
      // An entry may remain from an earlier read that is now too old; it is dropped along with the
      // refusal.
      tokenCache_.erase(hash);
      return Failure{401, "UNAUTHENTICATED", "Sign in first"};
    }
    // A deletion committed after the read began may have removed this token:
    // then it is used this once but not remembered. (Deletions are forgotten
    // only after their commit, so a read that still saw the token began
    // before that forgetTokens() call.)
    if (forgetCount_ == forgetsBefore) {
      // When full, the whole cache is cleared rather than evicting single entries.
      if (tokenCache_.size() >= kMaxCachedTokens) tokenCache_.clear();
      tokenCache_.insert_or_assign(hash, *known);
    }
  }
  // An expired token may still be remembered; it is refused on every call from memory until its
  // entry is rechecked.
  if (known->expiresAt <= now) return Failure{401, "TOKEN_EXPIRED", "The access token has expired"};
  touch(known->deviceId, now);
  return known->deviceId;
}

// Runs on a read-only connection without mutex_. An unknown id answers 401, since the id comes
// from a token whose device may be gone.
Result<Device, Failure> SqliteStore::device(std::int64_t deviceId) {
  auto lease = reader();
  auto st = lease.db.prepare(
      "SELECT d.id, d.code, d.self_service, d.device_type, d.platform, d.manufacturer, d.model, "
      "d.os_version, d.app_version_code, d.app_version_name, d.created_at, d.last_seen_at, "
      "(SELECT count(*) FROM playlists p WHERE p.device_id = d.id) FROM devices d WHERE d.id = ?");
  st.bind(1, deviceId);
  if (!st.step()) return Failure{401, "UNAUTHENTICATED", "Unknown device"};
  Device d;
  d.id = st.integer(0);
  d.code = st.text(1);
  // A NULL self_service leaves selfService empty, so the effective value falls back to
  // options_.selfServiceDefault.
  if (!st.isNull(2)) d.selfService = st.integer(2) != 0;
  d.selfServiceEffective = d.selfService.value_or(options_.selfServiceDefault);
  d.info.deviceType = st.optText(3);
  d.info.platform = st.optText(4);
  d.info.manufacturer = st.optText(5);
  d.info.model = st.optText(6);
  d.info.osVersion = st.optText(7);
  d.info.appVersionCode = st.optInteger(8);
  d.info.appVersionName = st.optText(9);
  d.createdAt = st.integer(10);
  d.lastSeenAt = st.integer(11);
  d.playlistCount = st.integer(12);
  return d;
}

// Same coalesce() rule as registerDevice(), and last_seen_at is set too; lastTouch_ is left as it
// was.
void SqliteStore::updateInfo(std::int64_t deviceId, const DeviceInfo& info) {
  std::lock_guard lock(mutex_);
  auto update = db_.prepare(
      "UPDATE devices SET device_type = coalesce(?1, device_type), platform = coalesce(?2, platform), "
      "manufacturer = coalesce(?3, manufacturer), model = coalesce(?4, model), "
      "os_version = coalesce(?5, os_version), app_version_code = coalesce(?6, app_version_code), "
      "app_version_name = coalesce(?7, app_version_name), last_seen_at = ?8 WHERE id = ?9");
  bindInfo(update, 1, info);
  update.bind(8, options_.clock()).bind(9, deviceId).run();
}

// Built once, so every call passes the same text and hits each reader's statement cache; rowid
// orders playlists created in the same millisecond.
std::vector<Playlist> SqliteStore::playlists(std::int64_t deviceId) {
  static const std::string kSql = std::string("SELECT ") + kPlaylistColumns +
                                  " FROM playlists p WHERE p.device_id = ? ORDER BY p.created_at, p.rowid";
  auto lease = reader();
  auto st = lease.db.prepare(kSql);
  st.bind(1, deviceId);
  std::vector<Playlist> out;
  const std::int64_t now = options_.clock();
  while (st.step()) out.push_back(readPlaylist(st, now));
  return out;
}

// Two phases under mutex_, with the slow PIN check between them. Phase one refuses missing,
// expired, disabled or locked playlists and returns an unprotected source at once; phase two
// rereads the counters, since they may have changed, and records the result in a transaction.
Result<Source, Failure> SqliteStore::source(std::int64_t deviceId, const std::string& playlistId,
                                            const std::optional<std::string>& pin) {
  std::string pinHash;
  {
    std::lock_guard lock(mutex_);
    // Columns 11, 12 and 13 follow the eleven kPlaylistColumns.
    auto st = db_.prepare(std::string("SELECT ") + kPlaylistColumns +
                          ", p.pin_hash, p.pin_locked_until, p.source"
                          " FROM playlists p"
                          " WHERE p.id = ? AND p.device_id = ?");
    st.bind(1, playlistId).bind(2, deviceId);
    if (!st.step()) return playlistNotFound("No such playlist");
    const std::int64_t now = options_.clock();
    const Playlist p = readPlaylist(st, now);
    if (p.status == "expired") return Failure{403, "PLAYLIST_EXPIRED", "This playlist has expired"};
    if (p.status != "active") return Failure{403, "PLAYLIST_DISABLED", "This playlist is disabled"};
    if (!p.pinProtected) {
      auto opened = openSource(st.blob(13), playlistId);
      if (!opened) return Failure{500, "INTERNAL", "The playlist source cannot be read"};
      return *opened;
    }
    const std::int64_t lockedUntil = st.integer(12);
    // Rounds up to whole seconds: 1500 ms left gives (1500 + 999) / 1000 = 2.
    if (lockedUntil > now) return pinLocked((lockedUntil - now + 999) / 1000);
    if (!pin) return Failure{403, "PIN_REQUIRED", "This playlist needs its PIN"};
    // The hash is copied out because the statement is lent back when the lock is released.
    pinHash = st.text(11);
  }

  // The slow hash runs without the lock so that other requests go on.
  const bool right = crypto::verifyPin(*pin, pinHash);

  std::lock_guard lock(mutex_);
  sql::Transaction tx(db_);
  auto st = db_.prepare("SELECT pin_failures, pin_locked_until, source FROM playlists WHERE id = ? AND device_id = ?");
  st.bind(1, playlistId).bind(2, deviceId);
  if (!st.step()) return playlistNotFound("No such playlist");
  const std::int64_t now = options_.clock();
  const std::int64_t lockedUntil = st.integer(1);
  // Another request may have locked it while this PIN was being checked.
  if (lockedUntil > now) {
    return pinLocked((lockedUntil - now + 999) / 1000);
  }
  // A right PIN clears both the failure count and any run-out lock.
  if (right) {
    auto opened = openSource(st.blob(2), playlistId);
    // The source blob has been copied, so the read can end before the update.
    st.reset();
    db_.prepare("UPDATE playlists SET pin_failures = 0, pin_locked_until = 0 WHERE id = ?").bind(1, playlistId).run();
    tx.commit();
    if (!opened) return Failure{500, "INTERNAL", "The playlist source cannot be read"};
    return *opened;
  }
  // A lock that has run out starts a fresh count.
  const std::int64_t failures = (lockedUntil > 0 ? 0 : st.integer(0)) + 1;
  st.reset();
  // Reaching the limit sets the lock and zeroes the count, so a nonzero pin_locked_until marks a
  // lock set since the last right PIN.
  if (failures >= options_.pinMaxAttempts) {
    const std::int64_t until = now + options_.pinLockSeconds * 1000;
    db_.prepare("UPDATE playlists SET pin_failures = 0, pin_locked_until = ? WHERE id = ?")
        .bind(1, until)
        .bind(2, playlistId)
        .run();
    tx.commit();
    return pinLocked(options_.pinLockSeconds);
  }
  db_.prepare("UPDATE playlists SET pin_failures = ?, pin_locked_until = 0 WHERE id = ?")
      .bind(1, failures)
      .bind(2, playlistId)
      .run();
  tx.commit();
  Failure f{403, "PIN_INVALID", "Wrong PIN"};
  f.extra["attemptsRemaining"] = options_.pinMaxAttempts - failures;
  return f;
}

// Caller holds mutex_. Making this playlist the default clears the device's other defaults in the
// same transaction. The source is sealed with the new id, and the row is read back after the
// commit so the answer shows the stored values and the shown status.
Result<Playlist, Failure> SqliteStore::insertPlaylist(std::int64_t deviceId, const NewPlaylist& playlist,
                                                      const std::string& origin, std::optional<std::string> pinHash) {
  sql::Transaction tx(db_);
  const std::int64_t now = options_.clock();
  const std::string id = newPlaylistId();
  if (playlist.isDefault) {
    db_.prepare("UPDATE playlists SET is_default = 0 WHERE device_id = ?").bind(1, deviceId).run();
  }
  db_.prepare(
         "INSERT INTO playlists (id, device_id, name, type, source, status, is_default, origin, pin_hash, "
         "expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, deviceId)
      .bind(3, playlist.name)
      .bind(4, playlist.source.type)
      .bind(5, sealSource(playlist.source, id))
      .bind(6, playlist.status)
      .bind(7, playlist.isDefault ? 1 : 0)
      .bind(8, origin)
      .bind(9, pinHash)
      .bind(10, playlist.expiresAt)
      .bind(11, now)
      .run();
  tx.commit();
  auto loaded = loadPlaylist(id);
  if (!loaded) return Failure{500, "INTERNAL", "The playlist was not stored"};
  return *loaded;
}

std::optional<Playlist> SqliteStore::loadPlaylist(const std::string& playlistId) {
  auto st = db_.prepare(std::string("SELECT ") + kPlaylistColumns + " FROM playlists p WHERE p.id = ?");
  st.bind(1, playlistId);
  if (!st.step()) return std::nullopt;
  return readPlaylist(st, options_.clock());
}

std::optional<std::int64_t> SqliteStore::deviceIdForCode(const std::string& code) {
  auto st = db_.prepare("SELECT id FROM devices WHERE code = ?");
  st.bind(1, code);
  if (!st.step()) return std::nullopt;
  return st.integer(0);
}

// Device-made playlists carry no PIN, are never default, never expire and start active, whatever
// the request held. The permission and count checks run under the same mutex_ as the insert.
Result<Playlist, Failure> SqliteStore::createPlaylist(std::int64_t deviceId, const NewPlaylist& playlist) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT self_service, (SELECT count(*) FROM playlists WHERE device_id = ?1) FROM devices WHERE id = ?1");
  st.bind(1, deviceId);
  if (!st.step()) return Failure{401, "UNAUTHENTICATED", "Unknown device"};
  // A NULL self_service follows options_.selfServiceDefault.
  const bool allowed = st.isNull(0) ? options_.selfServiceDefault : st.integer(0) != 0;
  const std::int64_t count = st.integer(1);
  st.reset();
  if (!allowed) {
    return Failure{403, "SELF_SERVICE_DISABLED", "Adding playlists from this device is disabled"};
  }
  if (count >= options_.maxPlaylistsPerDevice) {
    return Failure{409, "PLAYLIST_LIMIT", "This device has the most playlists it may have"};
  }
  NewPlaylist plain = playlist;
  plain.pin.reset();
  plain.isDefault = false;
  plain.expiresAt.reset();
  plain.status = "active";
  return insertPlaylist(deviceId, plain, "device", std::nullopt);
}

// Only the device that owns the playlist may report on it. The report, any provider expiry and the
// trim to kReportsPerPlaylist share one transaction.
Result<std::int64_t, Failure> SqliteStore::addReport(std::int64_t deviceId, const std::string& playlistId,
                                                     const std::string& state,
                                                     const std::optional<std::string>& providerExpiresAt,
                                                     const std::optional<std::string>& detail) {
  std::lock_guard lock(mutex_);
  auto owned = db_.prepare("SELECT 1 FROM playlists WHERE id = ? AND device_id = ?");
  owned.bind(1, playlistId).bind(2, deviceId);
  if (!owned.step()) return playlistNotFound("No such playlist");
  owned.reset();
  sql::Transaction tx(db_);
  auto insert = db_.prepare(
      "INSERT INTO validation_reports (playlist_id, received_at, state, provider_expires_at, detail) "
      "VALUES (?, ?, ?, ?, ?) RETURNING id");
  insert.bind(1, playlistId).bind(2, options_.clock()).bind(3, state).bind(4, providerExpiresAt).bind(5, detail);
  insert.step();
  const std::int64_t id = insert.integer(0);
  // The first step read the RETURNING id; run() steps to the end so the insert completes.
  insert.run();
  // Without a provider expiry the playlist keeps its earlier value.
  if (providerExpiresAt) {
    db_.prepare("UPDATE playlists SET provider_expires_at = ? WHERE id = ?")
        .bind(1, *providerExpiresAt)
        .bind(2, playlistId)
        .run();
  }
  db_.prepare(
         "DELETE FROM validation_reports WHERE playlist_id = ?1 AND id NOT IN "
         "(SELECT id FROM validation_reports WHERE playlist_id = ?1 ORDER BY id DESC LIMIT ?2)")
      .bind(1, playlistId)
      .bind(2, kReportsPerPlaylist)
      .run();
  tx.commit();
  return id;
}

// Ids are gathered under mutex_, then each device() takes a read-only connection after mutex_ is
// released, as the lock order needs; a device deleted in between is skipped.
std::vector<Device> SqliteStore::devices() {
  std::vector<std::int64_t> ids;
  {
    std::lock_guard lock(mutex_);
    auto st = db_.prepare("SELECT id FROM devices ORDER BY created_at, id");
    while (st.step()) ids.push_back(st.integer(0));
  }
  std::vector<Device> out;
  for (const auto id : ids) {
    auto d = device(id);
    if (d.ok()) out.push_back(std::move(d.value()));
  }
  return out;
}

// mutex_ is released before playlists() takes a read-only connection.
Result<std::vector<Playlist>, Failure> SqliteStore::devicePlaylists(const std::string& code) {
  std::optional<std::int64_t> id;
  {
    std::lock_guard lock(mutex_);
    id = deviceIdForCode(code);
  }
  if (!id) return deviceNotFound(code);
  return playlists(*id);
}

// The slow PIN hash runs before mutex_ is taken.
Result<Playlist, Failure> SqliteStore::addPlaylist(const std::string& code, const NewPlaylist& playlist) {
  std::optional<std::string> pinHash;
  if (playlist.pin) pinHash = crypto::hashPin(*playlist.pin, options_.pinHashIterations);
  std::lock_guard lock(mutex_);
  const auto id = deviceIdForCode(code);
  if (!id) return deviceNotFound(code);
  return insertPlaylist(*id, playlist, "admin", pinHash);
}

Result<Playlist, Failure> SqliteStore::changePlaylist(const std::string& playlistId, const PlaylistChange& change) {
  // Outer optional empty: PIN unchanged; inner nullopt: PIN removed, stored as NULL; otherwise the
  // hash of the new PIN.
  std::optional<std::optional<std::string>> pinHash;
  if (change.pin) {
    pinHash = *change.pin ? std::optional<std::string>(crypto::hashPin(**change.pin, options_.pinHashIterations))
                          : std::nullopt;
  }
  std::lock_guard lock(mutex_);
  auto find = db_.prepare("SELECT device_id FROM playlists WHERE id = ?");
  find.bind(1, playlistId);
  if (!find.step()) return playlistNotFound("No playlist with the id " + playlistId);
  const std::int64_t deviceId = find.integer(0);
  find.reset();
  // Each requested field is its own update, all in one transaction, so the change applies whole or
  // not at all.
  sql::Transaction tx(db_);
  if (change.name) {
    db_.prepare("UPDATE playlists SET name = ? WHERE id = ?").bind(1, *change.name).bind(2, playlistId).run();
  }
  if (change.source) {
    db_.prepare("UPDATE playlists SET type = ?, source = ? WHERE id = ?")
        .bind(1, change.source->type)
        .bind(2, sealSource(*change.source, playlistId))
        .bind(3, playlistId)
        .run();
  }
  // Setting or removing a PIN also clears the failure count and any lock.
  if (pinHash) {
    db_.prepare("UPDATE playlists SET pin_hash = ?, pin_failures = 0, pin_locked_until = 0 WHERE id = ?")
        .bind(1, *pinHash)
        .bind(2, playlistId)
        .run();
  }
  if (change.isDefault) {
    // Marking default clears the device's other defaults first; unmarking touches only this
    // playlist.
    if (*change.isDefault) {
      db_.prepare("UPDATE playlists SET is_default = 0 WHERE device_id = ?").bind(1, deviceId).run();
    }
    db_.prepare("UPDATE playlists SET is_default = ? WHERE id = ?")
        .bind(1, *change.isDefault ? 1 : 0)
        .bind(2, playlistId)
        .run();
  }
  if (change.expiresAt) {
    db_.prepare("UPDATE playlists SET expires_at = ? WHERE id = ?")
        .bind(1, *change.expiresAt)
        .bind(2, playlistId)
        .run();
  }
  if (change.status) {
    db_.prepare("UPDATE playlists SET status = ? WHERE id = ?").bind(1, *change.status).bind(2, playlistId).run();
  }
  tx.commit();
  auto loaded = loadPlaylist(playlistId);
  if (!loaded) return Failure{500, "INTERNAL", "The playlist vanished"};
  return *loaded;
}

Result<Done, Failure> SqliteStore::removePlaylist(const std::string& playlistId) {
  std::lock_guard lock(mutex_);
  db_.prepare("DELETE FROM playlists WHERE id = ?").bind(1, playlistId).run();
  // Zero changed rows means no playlist had this id.
  if (db_.changes() == 0) return playlistNotFound("No playlist with the id " + playlistId);
  return Done{};
}

Result<Done, Failure> SqliteStore::setSelfService(const std::string& code, std::optional<bool> enabled) {
  std::lock_guard lock(mutex_);
  // A NULL value means the device follows options_.selfServiceDefault.
  auto st = db_.prepare("UPDATE devices SET self_service = ? WHERE code = ?");
  if (enabled) {
    st.bind(1, *enabled ? 1 : 0);
  } else {
    st.bindNull(1);
  }
  st.bind(2, code).run();
  if (db_.changes() == 0) return deviceNotFound(code);
  return Done{};
}

Result<std::vector<Report>, Failure> SqliteStore::reports(const std::string& code, int limit) {
  std::lock_guard lock(mutex_);
  // An empty code means reports from all devices; a code matching no device gives 404 rather than
  // an empty list.
  if (!code.empty() && !deviceIdForCode(code)) return deviceNotFound(code);
  auto st = db_.prepare(
      "SELECT r.id, r.playlist_id, p.name, d.code, r.received_at, r.state, r.provider_expires_at, r.detail "
      "FROM validation_reports r JOIN playlists p ON p.id = r.playlist_id JOIN devices d ON d.id = p.device_id "
      "WHERE ?1 = '' OR d.code = ?1 ORDER BY r.id DESC LIMIT ?2");
  st.bind(1, code).bind(2, limit);
  std::vector<Report> out;
  while (st.step()) {
    Report r;
    r.id = st.integer(0);
    r.playlistId = st.text(1);
    r.playlistName = st.text(2);
    r.deviceCode = st.text(3);
    r.receivedAt = st.integer(4);
    r.state = st.text(5);
    r.providerExpiresAt = st.optText(6);
    r.detail = st.optText(7);
    out.push_back(std::move(r));
  }
  return out;
}

RowCounts SqliteStore::counts() {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT (SELECT count(*) FROM devices), (SELECT count(*) FROM tokens), (SELECT count(*) FROM playlists), "
      "(SELECT count(*) FROM validation_reports)");
  st.step();
  return RowCounts{st.integer(0), st.integer(1), st.integer(2), st.integer(3)};
}

// A deferred BEGIN on the main connection under mutex_ keeps all four reads on one view of the
// file. End commits when the function leaves by any path, including an exception.
Snapshot SqliteStore::exportAll() {
  std::lock_guard lock(mutex_);
  // One read transaction, so that the four tables agree with each other.
  db_.execScript("BEGIN");
  struct End {
    sql::Database& db;
    ~End() {
      try {
        db.execScript("COMMIT");
      } catch (const sql::SqlError&) {
        // A read-only transaction has nothing to lose.
      }
    }
  } end{db_};
  Snapshot out;
  {
    auto st = db_.prepare(
        "SELECT id, code, key_hash, self_service, device_type, platform, manufacturer, model, os_version, "
        "app_version_code, app_version_name, created_at, last_seen_at FROM devices ORDER BY id");
    while (st.step()) {
      DeviceRow d;
      d.id = st.integer(0);
      d.code = st.text(1);
      d.keyHash = st.blob(2);
      if (!st.isNull(3)) d.selfService = st.integer(3) != 0;
      d.info.deviceType = st.optText(4);
      d.info.platform = st.optText(5);
      d.info.manufacturer = st.optText(6);
      d.info.model = st.optText(7);
      d.info.osVersion = st.optText(8);
      d.info.appVersionCode = st.optInteger(9);
      d.info.appVersionName = st.optText(10);
      d.createdAt = st.integer(11);
      d.lastSeenAt = st.integer(12);
      out.devices.push_back(std::move(d));
    }
  }
  {
    // Tokens are read in no set order; the other tables are ordered.
    auto st = db_.prepare("SELECT hash, device_id, expires_at FROM tokens");
    while (st.step()) out.tokens.push_back(TokenRow{st.blob(0), st.integer(1), st.integer(2)});
  }
  {
    auto st = db_.prepare(
        "SELECT id, device_id, name, type, source, status, is_default, origin, pin_hash, pin_failures, "
        "pin_locked_until, expires_at, provider_expires_at, created_at FROM playlists ORDER BY created_at, rowid");
    while (st.step()) {
      PlaylistRow p;
      p.id = st.text(0);
      p.deviceId = st.integer(1);
      p.name = st.text(2);
      p.type = st.text(3);
      p.source = st.blob(4);
      p.status = st.text(5);
      p.isDefault = st.integer(6) != 0;
      p.origin = st.text(7);
      p.pinHash = st.optText(8);
      p.pinFailures = st.integer(9);
      p.pinLockedUntil = st.integer(10);
      p.expiresAt = st.optInteger(11);
      p.providerExpiresAt = st.optText(12);
      p.createdAt = st.integer(13);
      out.playlists.push_back(std::move(p));
    }
  }
  {
    auto st = db_.prepare(
        "SELECT id, playlist_id, received_at, state, provider_expires_at, detail FROM validation_reports ORDER BY id");
    while (st.step()) {
      out.reports.push_back(
          ReportRow{st.integer(0), st.text(1), st.integer(2), st.text(3), st.optText(4), st.optText(5)});
    }
  }
  return out;
}

// Refuses unless the file has no devices and no playlists. Rows keep their ids and go in
// parent-first order (devices, tokens, playlists, reports) so that each foreign key finds its row;
// any failing insert throws and tx rolls everything back.
Result<Done, Failure> SqliteStore::importAll(const Snapshot& snapshot) {
  std::lock_guard lock(mutex_);
  sql::Transaction tx(db_);
  {
    auto st = db_.prepare("SELECT (SELECT count(*) FROM devices) + (SELECT count(*) FROM playlists)");
    st.step();
    // Returning here leaves tx uncommitted, so it rolls back.
    if (st.integer(0) != 0) return Failure{409, "NOT_EMPTY", "the target database already has devices or playlists"};
  }
  for (const auto& d : snapshot.devices) {
    auto st = db_.prepare(
        "INSERT INTO devices (id, code, key_hash, self_service, device_type, platform, manufacturer, model, "
        "os_version, app_version_code, app_version_name, created_at, last_seen_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    st.bind(1, d.id).bind(2, d.code).bind(3, d.keyHash);
    if (d.selfService) {
      st.bind(4, *d.selfService ? 1 : 0);
    } else {
      st.bindNull(4);
    }
    bindInfo(st, 5, d.info);
    st.bind(12, d.createdAt).bind(13, d.lastSeenAt).run();
  }
  for (const auto& t : snapshot.tokens) {
    db_.prepare("INSERT INTO tokens (hash, device_id, expires_at) VALUES (?, ?, ?)")
        .bind(1, t.hash)
        .bind(2, t.deviceId)
        .bind(3, t.expiresAt)
        .run();
  }
  for (const auto& p : snapshot.playlists) {
    db_.prepare(
           "INSERT INTO playlists (id, device_id, name, type, source, status, is_default, origin, pin_hash, "
           "pin_failures, pin_locked_until, expires_at, provider_expires_at, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, p.id)
        .bind(2, p.deviceId)
        .bind(3, p.name)
        .bind(4, p.type)
        .bind(5, p.source)
        .bind(6, p.status)
        .bind(7, p.isDefault ? 1 : 0)
        .bind(8, p.origin)
        .bind(9, p.pinHash)
        .bind(10, p.pinFailures)
        .bind(11, p.pinLockedUntil)
        .bind(12, p.expiresAt)
        .bind(13, p.providerExpiresAt)
        .bind(14, p.createdAt)
        .run();
  }
  for (const auto& r : snapshot.reports) {
    db_.prepare(
           "INSERT INTO validation_reports (id, playlist_id, received_at, state, provider_expires_at, detail) "
           "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, r.id)
        .bind(2, r.playlistId)
        .bind(3, r.receivedAt)
        .bind(4, r.state)
        .bind(5, r.providerExpiresAt)
        .bind(6, r.detail)
        .run();
  }
  tx.commit();
  return Done{};
}

// Formats ms since the epoch as UTC text with milliseconds. floor<days> rounds negative times
// down, so -1 ms falls on the day before the epoch at 23:59:59.999.
std::string isoTime(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(ms)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  const int y = static_cast<int>(ymd.year());
  // Years that need no four digits or a sign take the slower snprintf path.
  if (y < 0 || y > 9999) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", y, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return buf;
  }
  // Called for every date of every answer: digits placed by hand.
  std::string out = "0000-00-00T00:00:00.000Z";
  const auto put = [&out](std::size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
      out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, y, 4);
  put(5, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
  put(8, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
  put(11, static_cast<int>(hms.hours().count()), 2);
  put(14, static_cast<int>(hms.minutes().count()), 2);
  put(17, static_cast<int>(hms.seconds().count()), 2);
  put(20, static_cast<int>(hms.subseconds().count()), 3);
  return out;
}

// Accepts a date alone, read as midnight UTC, or a date with THH:MM, an optional :SS and, after
// seconds, an optional .mmm, ending in Z. Missing parts stay 0; anything else gives nullopt.
std::optional<std::int64_t> parseIsoTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  if (!digits(0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' ||
      !digits(8, 2, d)) {
    return std::nullopt;
  }
  std::size_t pos = 10;
  // Text after the date must start a time part; a date followed by anything else is refused.
  if (pos < text.size()) {
    if (text[pos] != 'T' || !digits(pos + 1, 2, h) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(pos + 4, 2, mi)) {
      return std::nullopt;
    }
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!digits(pos + 1, 2, s)) return std::nullopt;
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        if (!digits(pos + 1, 3, ms)) return std::nullopt;
        pos += 4;
      }
    }
    // Exactly one Z must end the text: a missing Z or trailing characters are refused.
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ymd.ok() refuses days a month lacks; milliseconds need no check, as three digits cannot pass
  // 999.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace veldra::service

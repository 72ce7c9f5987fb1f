// The SQLite back end: one database file used by one service instance (and
// the admin command line, which may change it while the server runs). One
// mutex serialises use of the main connection (PIN hashing runs outside it),
// and the most frequent reads go to a few read-only connections of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sqlite.h"
#include "store.h"

namespace veldra::service {

class SqliteStore final : public Store {
 public:
  // Opens or creates the file; see openStore().
  SqliteStore(const std::string& path, const crypto::Key& key, StoreOptions options);

  Result<TokenGrant, Failure> registerDevice(const std::string& code, const std::string& key,
                                             const DeviceInfo& info) override;
  Result<TokenGrant, Failure> authenticate(const std::string& code, const std::string& key) override;
  // Tokens found are remembered (hash, device, expiry), so that a device's
  // further requests need no database read; expiry is checked on every call.
  // Tokens this store deletes are forgotten at once; a token deleted by
  // another process on the same file (the admin command line) is noticed
  // within a minute.
  Result<std::int64_t, Failure> deviceForToken(std::string_view token) override;
  Result<Device, Failure> device(std::int64_t deviceId) override;
  void updateInfo(std::int64_t deviceId, const DeviceInfo& info) override;
  std::vector<Playlist> playlists(std::int64_t deviceId) override;
  Result<Source, Failure> source(std::int64_t deviceId, const std::string& playlistId,
                                 const std::optional<std::string>& pin) override;
  Result<Playlist, Failure> createPlaylist(std::int64_t deviceId, const NewPlaylist& playlist) override;
  Result<std::int64_t, Failure> addReport(std::int64_t deviceId, const std::string& playlistId,
                                          const std::string& state, const std::optional<std::string>& providerExpiresAt,
                                          const std::optional<std::string>& detail) override;
  std::vector<Device> devices() override;
  Result<std::vector<Playlist>, Failure> devicePlaylists(const std::string& code) override;
  Result<Playlist, Failure> addPlaylist(const std::string& code, const NewPlaylist& playlist) override;
  Result<Playlist, Failure> changePlaylist(const std::string& playlistId, const PlaylistChange& change) override;
  Result<Done, Failure> removePlaylist(const std::string& playlistId) override;
  Result<Done, Failure> setSelfService(const std::string& code, std::optional<bool> enabled) override;
  Result<std::vector<Report>, Failure> reports(const std::string& code, int limit) override;
  bool reachable() override { return true; }
  Snapshot exportAll() override;
  Result<Done, Failure> importAll(const Snapshot& snapshot) override;
  RowCounts counts() override;

 private:
  Result<Playlist, Failure> insertPlaylist(std::int64_t deviceId, const NewPlaylist& playlist,
                                           const std::string& origin, std::optional<std::string> pinHash);
  std::optional<Playlist> loadPlaylist(const std::string& playlistId);
  std::optional<std::int64_t> deviceIdForCode(const std::string& code);
  // Inside a transaction on db_: a new token; the hashes of the tokens it
  // replaces are added to `deleted`, for forgetTokens() after the commit.
  TokenGrant issueToken(std::int64_t deviceId, bool created, std::vector<crypto::Digest>& deleted);
  void forgetTokens(const std::vector<crypto::Digest>& deleted);
  void touch(std::int64_t deviceId, std::int64_t now);

  // A read-only connection for the frequent reads (a device's playlists and
  // status, tokens not yet remembered). Each is used by one thread at a time;
  // with several, a thread descheduled while reading holds up only its own
  // connection instead of every request. Everything else uses db_ under mutex_.
  struct Reader {
    explicit Reader(const std::string& path);
    std::mutex mutex;
    sql::Database db;
  };
  struct ReaderLease {
    std::unique_lock<std::mutex> lock;
    sql::Database& db;
  };
  ReaderLease reader();

  struct CachedToken {
    std::int64_t deviceId;
    std::int64_t expiresAt;  // ms since 1970 UTC
    std::int64_t readAt;     // when it was read from the database
  };
  struct DigestHash {
    std::size_t operator()(const crypto::Digest& d) const;
  };

  std::mutex mutex_;
  sql::Database db_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<unsigned> nextReader_{0};

  // Guards the three members below; never held while taking mutex_ (mutex_
  // may be held while taking it).
  std::mutex memoryMutex_;
  // Last time last_seen_at was written per device, so that busy devices cost
  // one write a minute rather than one per request.
  std::unordered_map<std::int64_t, std::int64_t> lastTouch_;
  std::unordered_map<crypto::Digest, CachedToken, DigestHash> tokenCache_;
  // Counts forgetTokens() calls: a token read from the database is only
  // remembered when no deletion was committed and forgotten since the read began.
  std::uint64_t forgetCount_ = 0;
};

}  // namespace veldra::service

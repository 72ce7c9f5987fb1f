// The PostgreSQL back end: any number of service instances share one
// database and behave as one service. Nothing an instance keeps outlives the
// database's truth: every token is looked up on every request, PIN counts and
// lock-outs are read and written under the playlist's row lock, and a device
// code's registration relies on the unique index. Connections come from a
// pool of StoreOptions::poolSize; a lost connection is dropped and replaced
// on a later call, so the instance recovers by itself after a database restart.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pg.h"
#include "store.h"

namespace veldra::service {

class PgStore final : public Store {
 public:
  // Connects once (throws StoreUnavailable when it cannot), applies the
  // migrations and checks the key; see openStore().
  PgStore(const std::string& uri, const crypto::Key& key, StoreOptions options);

  Result<TokenGrant, Failure> registerDevice(const std::string& code, const std::string& key,
                                             const DeviceInfo& info) override;
  Result<TokenGrant, Failure> authenticate(const std::string& code, const std::string& key) override;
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
  bool reachable() override;
  Snapshot exportAll() override;
  Result<Done, Failure> importAll(const Snapshot& snapshot) override;
  RowCounts counts() override;

 private:
  // A pooled connection, returned on destruction (dropped when broken).
  class Lease {
   public:
    Lease(PgStore& store, std::unique_ptr<pg::Connection> c) : store_(store), c_(std::move(c)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    pg::Connection& operator*() { return *c_; }
    pg::Connection* operator->() { return c_.get(); }

   private:
    PgStore& store_;
    std::unique_ptr<pg::Connection> c_;
  };
  // Waits for a free connection, or opens one while fewer than poolSize are
  // open. Throws StoreUnavailable when a new connection cannot be made.
  Lease connection();

  // On a connection inside a transaction.
  TokenGrant issueToken(pg::Connection& c, std::int64_t deviceId, bool created);
  Result<Playlist, Failure> insertPlaylist(pg::Connection& c, std::int64_t deviceId, const NewPlaylist& playlist,
                                           const std::string& origin, const std::optional<std::string>& pinHash);
  std::optional<Playlist> loadPlaylist(pg::Connection& c, const std::string& playlistId);
  std::optional<std::int64_t> deviceIdForCode(pg::Connection& c, const std::string& code);
  void touch(std::int64_t deviceId, std::int64_t now);

  std::string uri_;
  std::mutex poolMutex_;  // guards idle_ and open_
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<pg::Connection>> idle_;
  int open_ = 0;  // connections lent out or idle

  // Last time this instance wrote last_seen_at per device: a write throttle
  // only (answers never depend on it). Guarded by touchMutex_.
  std::mutex touchMutex_;
  std::unordered_map<std::int64_t, std::int64_t> lastTouch_;
};

}  // namespace veldra::service

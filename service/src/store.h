// The service's data: devices, tokens, playlists, PIN attempts and validation
// reports in one SQLite database. Thread-safe: every public method may be
// called from any thread; one mutex serialises use of the main connection
// (PIN hashing runs outside it), and the most frequent reads go to a few
// read-only connections of their own. Every statement is prepared with bound
// values.
//
// Secrets at rest: device keys and tokens only as SHA-256 hashes (both are
// 256-bit random values), PINs only as salted PBKDF2 hashes, playlist sources
// (addresses, user names, passwords) only sealed with AES-256-GCM.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "sqlite.h"

namespace veldra::service {

using Json = nlohmann::ordered_json;

// A refusal as the client sees it: HTTP status, error code, English message
// and further fields of the error record (attemptsRemaining, ...).
struct Failure {
  int status = 500;
  std::string code;
  std::string message;
  Json extra = Json::object();
};

template <typename T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}        // NOLINT(implicit)
  Expected(Failure failure) : v_(std::move(failure)) {}  // NOLINT(implicit)
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

struct Done {};

// Optional device facts sent at registration and by updateInfo.
struct DeviceInfo {
  std::optional<std::string> deviceType, platform, manufacturer, model, osVersion, appVersionName;
  std::optional<std::int64_t> appVersionCode;
};

struct Device {
  std::int64_t id = 0;
  std::string code;
  std::optional<bool> selfService;  // empty: the configured default
  bool selfServiceEffective = false;
  DeviceInfo info;
  std::int64_t createdAt = 0;   // ms since 1970 UTC
  std::int64_t lastSeenAt = 0;  // ms since 1970 UTC
  std::int64_t playlistCount = 0;
};

struct TokenGrant {
  std::string token;      // handed out once, stored only as a hash
  std::int64_t expiresAt;  // ms since 1970 UTC
  bool created;            // a new device was registered
};

// { type "m3u", m3uUrl } or { type "xtream", serverUrl, username, password }.
struct Source {
  std::string type;
  std::string m3uUrl;
  std::string serverUrl, username, password;
};

struct Playlist {
  std::string id;
  std::string name;
  std::string type;    // "m3u" or "xtream"
  std::string status;  // as shown: "expired" once expiresAt has passed
  bool isDefault = false;
  bool pinProtected = false;
  std::string origin;  // "admin" or "device"
  std::optional<std::int64_t> expiresAt;  // ms since 1970 UTC
  std::optional<std::string> providerExpiresAt;
  std::int64_t createdAt = 0;
};

struct NewPlaylist {
  std::string name;
  Source source;
  std::optional<std::string> pin;
  bool isDefault = false;
  std::optional<std::int64_t> expiresAt;
  std::string status = "active";
};

// Only the set fields change. For pin and expiresAt an inner empty value
// removes the PIN or the expiry.
struct PlaylistChange {
  std::optional<std::string> name;
  std::optional<Source> source;
  std::optional<std::optional<std::string>> pin;
  std::optional<bool> isDefault;
  std::optional<std::optional<std::int64_t>> expiresAt;
  std::optional<std::string> status;
};

struct Report {
  std::int64_t id = 0;
  std::string playlistId, playlistName, deviceCode;
  std::int64_t receivedAt = 0;
  std::string state;
  std::optional<std::string> providerExpiresAt, detail;
};

struct StoreOptions {
  std::int64_t tokenLifetimeSeconds = 7 * 24 * 3600;
  bool selfServiceDefault = false;
  int pinMaxAttempts = 5;
  std::int64_t pinLockSeconds = 900;
  int pinHashIterations = 120000;
  int maxPlaylistsPerDevice = 100;
  std::function<std::int64_t()> clock;  // ms since 1970 UTC; required
};

class Store {
 public:
  // Opens or creates the database and checks that `key` is the key its
  // sealed data was made with. Throws std::runtime_error (or SqlError) when
  // the file cannot be used.
  Store(const std::string& path, const crypto::Key& key, StoreOptions options);

  // Device endpoints.
  Expected<TokenGrant> registerDevice(const std::string& code, const std::string& key,
                                      const DeviceInfo& info);
  Expected<TokenGrant> authenticate(const std::string& code, const std::string& key);
  // The device id of a live token; 401 TOKEN_EXPIRED or UNAUTHENTICATED.
  // Tokens found are remembered (hash, device, expiry), so that a device's
  // further requests need no database read; expiry is checked on every call.
  // Tokens this store deletes are forgotten at once; a token deleted by
  // another process on the same database is noticed within a minute.
  Expected<std::int64_t> deviceForToken(std::string_view token);
  Expected<Device> device(std::int64_t deviceId);
  void updateInfo(std::int64_t deviceId, const DeviceInfo& info);
  std::vector<Playlist> playlists(std::int64_t deviceId);
  Expected<Source> source(std::int64_t deviceId, const std::string& playlistId,
                          const std::optional<std::string>& pin);
  // Self-service creation (origin "device").
  Expected<Playlist> createPlaylist(std::int64_t deviceId, const NewPlaylist& playlist);
  Expected<std::int64_t> addReport(std::int64_t deviceId, const std::string& playlistId,
                                   const std::string& state,
                                   const std::optional<std::string>& providerExpiresAt,
                                   const std::optional<std::string>& detail);

  // Operator actions (origin "admin"); failures carry status 404 or 400.
  std::vector<Device> devices();
  Expected<std::vector<Playlist>> devicePlaylists(const std::string& code);
  Expected<Playlist> addPlaylist(const std::string& code, const NewPlaylist& playlist);
  Expected<Playlist> changePlaylist(const std::string& playlistId, const PlaylistChange& change);
  Expected<Done> removePlaylist(const std::string& playlistId);
  Expected<Done> setSelfService(const std::string& code, std::optional<bool> enabled);
  // Newest first; all devices when `code` is empty.
  Expected<std::vector<Report>> reports(const std::string& code, int limit);

  std::int64_t now() const { return options_.clock(); }

 private:
  crypto::Bytes sealSource(const Source& source, const std::string& playlistId) const;
  std::optional<Source> openSource(const crypto::Bytes& blob, const std::string& playlistId) const;
  Expected<Playlist> insertPlaylist(std::int64_t deviceId, const NewPlaylist& playlist,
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

  crypto::Key key_;
  StoreOptions options_;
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

// "2025-01-01T00:00:00.000Z" for ms since 1970 UTC.
std::string isoTime(std::int64_t ms);
// Accepts "YYYY-MM-DD" (midnight UTC) and "YYYY-MM-DDTHH:MM[:SS[.fff]]Z".
std::optional<std::int64_t> parseIsoTime(const std::string& text);

}  // namespace veldra::service

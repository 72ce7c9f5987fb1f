// The service's data: devices, tokens, playlists, PIN attempts and validation
// reports, behind one interface with two back ends: an SQLite file (one
// instance; the default and always the embedded service) and a PostgreSQL
// database (any number of instances sharing it). Both keep the same rules and
// answer with the same failures. Thread-safe: every public method may be
// called from any thread. Every statement is prepared with bound values.
//
// Secrets at rest: device keys and tokens only as SHA-256 hashes (both are
// 256-bit random values), PINs only as salted PBKDF2 hashes, playlist sources
// (addresses, user names, passwords) only sealed with AES-256-GCM.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <veldra/result.h>

#include "crypto.h"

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
  std::string token;       // handed out once, stored only as a hash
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
  std::string origin;                     // "admin" or "device"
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
  int poolSize = 8;                     // PostgreSQL connections per instance (>= 1)
};

// Thrown by a store whose database cannot be reached (down, restarting,
// connection lost). The server answers 503 UNAVAILABLE; the store reconnects
// by itself on a later call.
class StoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every row as stored, for copying a service from one back end to another.
// Secrets stay as they are at rest (hashes, sealed sources).
struct DeviceRow {
  std::int64_t id = 0;
  std::string code;
  std::vector<std::uint8_t> keyHash;
  std::optional<bool> selfService;
  DeviceInfo info;
  std::int64_t createdAt = 0, lastSeenAt = 0;
};
struct TokenRow {
  std::vector<std::uint8_t> hash;
  std::int64_t deviceId = 0;
  std::int64_t expiresAt = 0;
};
struct PlaylistRow {
  std::string id;
  std::int64_t deviceId = 0;
  std::string name, type;
  std::vector<std::uint8_t> source;  // sealed with the store's key
  std::string status;
  bool isDefault = false;
  std::string origin;
  std::optional<std::string> pinHash;
  std::int64_t pinFailures = 0, pinLockedUntil = 0;
  std::optional<std::int64_t> expiresAt;
  std::optional<std::string> providerExpiresAt;
  std::int64_t createdAt = 0;
};
struct ReportRow {
  std::int64_t id = 0;
  std::string playlistId;
  std::int64_t receivedAt = 0;
  std::string state;
  std::optional<std::string> providerExpiresAt, detail;
};
struct Snapshot {
  std::vector<DeviceRow> devices;
  std::vector<TokenRow> tokens;
  std::vector<PlaylistRow> playlists;
  std::vector<ReportRow> reports;
};
struct RowCounts {
  std::int64_t devices = 0, tokens = 0, playlists = 0, reports = 0;
  bool operator==(const RowCounts&) const = default;
};

class Store {
 public:
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Device endpoints.
  virtual Result<TokenGrant, Failure> registerDevice(const std::string& code, const std::string& key,
                                                     const DeviceInfo& info) = 0;
  virtual Result<TokenGrant, Failure> authenticate(const std::string& code, const std::string& key) = 0;
  // The device id of a live token; 401 TOKEN_EXPIRED or UNAUTHENTICATED.
  virtual Result<std::int64_t, Failure> deviceForToken(std::string_view token) = 0;
  virtual Result<Device, Failure> device(std::int64_t deviceId) = 0;
  virtual void updateInfo(std::int64_t deviceId, const DeviceInfo& info) = 0;
  virtual std::vector<Playlist> playlists(std::int64_t deviceId) = 0;
  virtual Result<Source, Failure> source(std::int64_t deviceId, const std::string& playlistId,
                                         const std::optional<std::string>& pin) = 0;
  // Self-service creation (origin "device").
  virtual Result<Playlist, Failure> createPlaylist(std::int64_t deviceId, const NewPlaylist& playlist) = 0;
  virtual Result<std::int64_t, Failure> addReport(std::int64_t deviceId, const std::string& playlistId,
                                                  const std::string& state,
                                                  const std::optional<std::string>& providerExpiresAt,
                                                  const std::optional<std::string>& detail) = 0;

  // Operator actions (origin "admin"); failures carry status 404 or 400.
  virtual std::vector<Device> devices() = 0;
  virtual Result<std::vector<Playlist>, Failure> devicePlaylists(const std::string& code) = 0;
  virtual Result<Playlist, Failure> addPlaylist(const std::string& code, const NewPlaylist& playlist) = 0;
  virtual Result<Playlist, Failure> changePlaylist(const std::string& playlistId, const PlaylistChange& change) = 0;
  virtual Result<Done, Failure> removePlaylist(const std::string& playlistId) = 0;
  virtual Result<Done, Failure> setSelfService(const std::string& code, std::optional<bool> enabled) = 0;
  // Newest first; all devices when `code` is empty.
  virtual Result<std::vector<Report>, Failure> reports(const std::string& code, int limit) = 0;

  // Whether the database answers now (for load balancers' health checks).
  virtual bool reachable() = 0;

  // Copying between back ends. importAll() needs an empty store opened with
  // the same key and writes everything in one transaction.
  virtual Snapshot exportAll() = 0;
  virtual Result<Done, Failure> importAll(const Snapshot& snapshot) = 0;
  virtual RowCounts counts() = 0;

  std::int64_t now() const { return options_.clock(); }

 protected:
  Store(const crypto::Key& key, StoreOptions options);

  crypto::Bytes sealSource(const Source& source, const std::string& playlistId) const;
  std::optional<Source> openSource(const crypto::Bytes& blob, const std::string& playlistId) const;
  // Throws when `sealedCheck` was not made with this store's key.
  void verifyKey(const crypto::Bytes& sealedCheck) const;
  crypto::Bytes makeKeyCheck() const;

  crypto::Key key_;
  StoreOptions options_;
};

// True for "postgresql://..." and "postgres://..." (libpq connection URIs).
bool isPostgresUri(std::string_view location);

// Opens the store at `location`: a PostgreSQL URI or an SQLite file path
// (created when missing). Applies the schema migrations this program knows,
// refuses a schema newer than them, and refuses a key that is not the one
// the database's sealed data was made with. Throws std::runtime_error (or
// StoreUnavailable) when the database cannot be used.
std::unique_ptr<Store> openStore(const std::string& location, const crypto::Key& key, StoreOptions options);

// Failures shared by both back ends.
Failure playlistNotFound(const std::string& what);
Failure deviceNotFound(const std::string& code);
Failure pinLocked(std::int64_t retryAfterSeconds);
std::string newPlaylistId();
// The status as shown: "expired" for an active playlist whose expiry has passed.
std::string shownStatus(const std::string& status, const std::optional<std::int64_t>& expiresAt, std::int64_t now);

// "2025-01-01T00:00:00.000Z" for ms since 1970 UTC.
std::string isoTime(std::int64_t ms);
// Accepts "YYYY-MM-DD" (midnight UTC) and "YYYY-MM-DDTHH:MM[:SS[.fff]]Z".
std::optional<std::int64_t> parseIsoTime(const std::string& text);

}  // namespace veldra::service

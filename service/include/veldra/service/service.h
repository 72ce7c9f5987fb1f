// The playlist service: an HTTP JSON API under the path prefix "/v1" that
// registers devices, issues bearer tokens and hands each device its playlists
// (with PIN protection, self-service creation and validation reports).
//
// Two uses share this header:
//  - the standalone `veldra-service serve` command (many devices, operator run);
//  - the desktop host, which starts it in-process on 127.0.0.1 with a free port:
//
//      auto started = veldra::service::Server::start(
//          veldra::service::embeddedConfig(dataFolder));
//      if (!started) { /* started.error() says why, in English */ }
//      page base address: started.value()->baseUrl()   // "http://127.0.0.1:41234/v1"
//      ... the server runs on its own threads; destroying it stops it.
//
// No Qt, no globals: every Server owns its database connection, its key and its
// listening socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <veldra/result.h>

namespace veldra::service {

// How wrong PINs are counted. After `maxAttempts` wrong PINs in a row the
// playlist's source is refused for `lockSeconds`; a right PIN resets the count.
struct PinPolicy {
  int maxAttempts = 5;             // >= 1
  std::int64_t lockSeconds = 900;  // >= 1
  int hashIterations = 120000;     // PBKDF2-HMAC-SHA256 rounds for new PINs
};

struct Config {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 0;  // 0: the system picks a free port
  // An SQLite file, created when missing, or a PostgreSQL connection URI
  // ("postgresql://..." or "postgres://...", libpq's form, for example
  // "postgresql://veldra@/veldra?host=/run/postgresql") that several
  // instances may share.
  std::filesystem::path databasePath;
  int databasePoolSize = 8;  // PostgreSQL connections per instance, >= 1
  // 32-byte AES-256-GCM key for playlist sources, kept as 64 hex digits.
  // SQLite: empty means databasePath with ".key" appended, created (mode
  // 0600) when missing. PostgreSQL: required (unless keyHex is set) and never
  // created, since every instance must use the same key.
  std::filesystem::path keyFile;
  // The key itself as 64 hex digits (from the operator's secret store, for
  // example an environment variable); when set, keyFile is not read.
  std::string keyHex;
  std::int64_t tokenLifetimeSeconds = 7 * 24 * 3600;
  int contentRefreshHours = 24;
  bool selfServiceDefault = false;  // per-device setting overrides it
  PinPolicy pin;
  std::size_t maxRequestBytes = 64 * 1024;  // larger bodies get 413
  int maxPlaylistsPerDevice = 100;          // self-service creation limit
  // Both set: serve HTTPS with this PEM certificate chain and private key.
  std::filesystem::path tlsCertFile;
  std::filesystem::path tlsKeyFile;
  int workerThreads = 16;  // requests handled at once (plain HTTP; with TLS, open connections)
  // Plain HTTP: a request must arrive whole within this time of its first
  // byte, else 408 and close.
  int requestTimeoutSeconds = 5;
  // Plain HTTP: open connections allowed in all and from one client address;
  // one more is answered 503 and closed.
  int maxConnections = 1000;
  int maxConnectionsPerClient = 64;
  bool accessLog = false;  // one line per request: method, path and status
  // Milliseconds since 1970-01-01 UTC. Empty: the system clock. Tests inject
  // their own to expire tokens and PIN locks without waiting.
  std::function<std::int64_t()> clock;
  // Receives one log line at a time (no trailing newline), from any thread.
  // Never given keys, tokens, PINs, passwords or playlist addresses.
  // Empty: standard error.
  std::function<void(std::string_view)> log;
};

// The configuration of the service embedded in the desktop host: loopback
// only, a free port, "service.db" and "service.key" in `dataFolder` (created
// when missing), self-service on, few threads.
Config embeddedConfig(const std::filesystem::path& dataFolder);

class Server {
 public:
  // Opens (or creates) the database and the key, binds the socket and starts
  // serving on threads of its own. Never throws; failures come back as text.
  static Result<std::unique_ptr<Server>> start(Config config);

  ~Server();  // stops, as stop() does
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // "http://HOST:PORT/v1" (https with TLS): the base address for the client.
  std::string baseUrl() const;
  // Stops accepting, lets running requests finish and joins the threads.
  // Idempotent; call from any thread but the server's own.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veldra::service

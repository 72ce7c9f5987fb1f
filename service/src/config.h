// Reading the service's JSON configuration file. Keys (all optional):
//   "listen": "HOST:PORT", "database": path or PostgreSQL URI, "keyFile": path,
//   "tokenLifetimeSeconds", "contentRefreshHours", "selfServiceDefault",
//   "pin": { "maxAttempts", "lockSeconds", "hashIterations" },
//   "databasePool", "maxRequestBytes", "maxPlaylistsPerDevice", "workerThreads", "accessLog",
//   "requestTimeoutSeconds", "maxConnections", "maxConnectionsPerClient",
//   "tls": { "certificate": path, "privateKey": path }.
// Relative paths are taken from the configuration file's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "crypto.h"
#include "veldra/service/service.h"

namespace veldra::service {

// Applies the file's settings to `config`; on failure returns why and leaves
// `config` partly changed.
std::optional<std::string> applyConfigFile(const std::filesystem::path& file, Config& config);

// "HOST:PORT" or "[IPv6]:PORT"; PORT 0 picks a free port.
std::optional<std::string> applyListen(const std::string& text, Config& config);

// The environment variable that may carry the source key (64 hex digits).
inline constexpr const char* kKeyEnvironment = "VELDRA_SERVICE_KEY";

// The playlist sources' key: config.keyHex when set; else for PostgreSQL the
// existing config.keyFile (required, never created); else for SQLite the key
// file, created when missing. On failure nullopt with `error` set.
std::optional<crypto::Key> loadSourceKey(const Config& config, bool postgres, std::string& error);

}  // namespace veldra::service

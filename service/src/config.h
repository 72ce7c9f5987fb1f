// Reading the service's JSON configuration file. Keys (all optional):
//   "listen": "HOST:PORT", "database": path, "keyFile": path,
//   "tokenLifetimeSeconds", "contentRefreshHours", "selfServiceDefault",
//   "pin": { "maxAttempts", "lockSeconds", "hashIterations" },
//   "maxRequestBytes", "maxPlaylistsPerDevice", "workerThreads", "accessLog",
//   "requestTimeoutSeconds", "maxConnections", "maxConnectionsPerClient",
//   "tls": { "certificate": path, "privateKey": path }.
// Relative paths are taken from the configuration file's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "veldra/service/service.h"

namespace veldra::service {

// Applies the file's settings to `config`; on failure returns why and leaves
// `config` partly changed.
std::optional<std::string> applyConfigFile(const std::filesystem::path& file, Config& config);

// "HOST:PORT" or "[IPv6]:PORT"; PORT 0 picks a free port.
std::optional<std::string> applyListen(const std::string& text, Config& config);

}  // namespace veldra::service

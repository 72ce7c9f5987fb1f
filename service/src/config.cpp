/*
 * Reads the service configuration from a JSON file into Config, checking each key's type and
 * range, and loads the source key. applyConfigFile stops at the first bad key and returns its
 * message. Keys missing from the file leave the existing Config values in place, so callers can
 * apply their own options afterwards. Relative paths are resolved against the configuration file's
 * directory.
 */
#include "config.h"

#include <cstdlib>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "store.h"

namespace veldra::service {

namespace {

using nlohmann::json;

// Reads the value as a 64-bit integer and checks it against min and max widened to 64 bits before
// narrowing to T. For example, workerThreads 2000 is reported as out of range rather than being
// cut down to fit.
template <typename T>
std::optional<std::string> number(const json& j, const char* key, T& out, T min, T max) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (!it->is_number_integer()) return std::string(key) + " must be a whole number";
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(min) || v > static_cast<std::int64_t>(max)) {
    return std::string(key) + " is out of range";
  }
  out = static_cast<T>(v);
  return std::nullopt;
}

std::optional<std::string> flag(const json& j, const char* key, bool& out) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (!it->is_boolean()) return std::string(key) + " must be true or false";
  out = it->get<bool>();
  return std::nullopt;
}

// A relative path is joined to base, e.g. "data/s.db" in /srv/app/config.json becomes
// /srv/app/data/s.db. Absolute paths and PostgreSQL URIs are kept as written. An empty string is
// an error.
std::optional<std::string> path(const json& j, const char* key, const std::filesystem::path& base,
                                std::filesystem::path& out) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (!it->is_string() || it->get_ref<const std::string&>().empty()) return std::string(key) + " must be a path";
  const std::filesystem::path p(it->get<std::string>());
  out = p.is_absolute() || isPostgresUri(it->get_ref<const std::string&>()) ? p : base / p;
  return std::nullopt;
}

}  // namespace

// Splits at the last colon so IPv6 hosts work, and strips one pair of brackets: "[::1]:8080" gives
// host ::1 and port 8080. Port 0 is accepted. The five-digit limit keeps std::stoi from
// overflowing before the 65535 check. A leading colon, which would leave no host, is rejected.
std::optional<std::string> applyListen(const std::string& text, Config& config) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return "listen address must be HOST:PORT";
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    return "listen port must be a number from 0 to 65535";
  }
  config.listenHost = host;
  config.listenPort = static_cast<std::uint16_t>(std::stoi(port));
  return std::nullopt;
}

std::optional<std::string> applyConfigFile(const std::filesystem::path& file, Config& config) {
  std::ifstream in(file);
  if (!in) return "cannot read configuration file " + file.string();
  std::stringstream text;
  text << in.rdbuf();
  // Parsing with exceptions off yields a discarded value on malformed text, which fails is_object.
  // Broken JSON and non-object JSON therefore give the same message.
  const json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return "configuration file " + file.string() + " is not a JSON object";
  const auto base = file.parent_path();
  std::optional<std::string> e;
  if (const auto it = j.find("listen"); it != j.end()) {
    if (!it->is_string()) return "listen must be a text";
    if ((e = applyListen(it->get<std::string>(), config))) return e;
  }
  // Keys are checked in this order and the first error wins. Values accepted before that error
  // have already been written into config.
  if ((e = path(j, "database", base, config.databasePath)) || (e = path(j, "keyFile", base, config.keyFile)) ||
      (e = number(j, "tokenLifetimeSeconds", config.tokenLifetimeSeconds, std::int64_t{1},
                  std::int64_t{10} * 365 * 24 * 3600)) ||
      (e = number(j, "contentRefreshHours", config.contentRefreshHours, 1, 24 * 365)) ||
      (e = flag(j, "selfServiceDefault", config.selfServiceDefault)) ||
      (e = number(j, "maxRequestBytes", config.maxRequestBytes, std::size_t{1024}, std::size_t{16} << 20)) ||
      (e = number(j, "maxPlaylistsPerDevice", config.maxPlaylistsPerDevice, 1, 100000)) ||
      (e = number(j, "databasePool", config.databasePoolSize, 1, 1000)) ||
      (e = number(j, "workerThreads", config.workerThreads, 1, 1024)) ||
      (e = number(j, "requestTimeoutSeconds", config.requestTimeoutSeconds, 1, 300)) ||
      (e = number(j, "maxConnections", config.maxConnections, 1, 100000)) ||
      (e = number(j, "maxConnectionsPerClient", config.maxConnectionsPerClient, 1, 100000)) ||
      (e = flag(j, "accessLog", config.accessLog))) {
    return e;
  }
  if (const auto it = j.find("pin"); it != j.end()) {
    if (!it->is_object()) return "pin must be an object";
    if ((e = number(*it, "maxAttempts", config.pin.maxAttempts, 1, 1000)) ||
        (e = number(*it, "lockSeconds", config.pin.lockSeconds, std::int64_t{1}, std::int64_t{30} * 24 * 3600)) ||
        (e = number(*it, "hashIterations", config.pin.hashIterations, 1000, 10000000))) {
      return e;
    }
  }
  if (const auto it = j.find("tls"); it != j.end()) {
    if (!it->is_object()) return "tls must be an object";
    if ((e = path(*it, "certificate", base, config.tlsCertFile)) ||
        (e = path(*it, "privateKey", base, config.tlsKeyFile))) {
      return e;
    }
  }
  return std::nullopt;
}

// A key in the environment is used for either kind of database and must parse as 64 hex digits.
// Otherwise PostgreSQL needs a key file and uses crypto::loadKey on it, while SQLite goes through
// crypto::loadOrCreateKey.
std::optional<crypto::Key> loadSourceKey(const Config& config, bool postgres, std::string& error) {
  if (!config.keyHex.empty()) {
    auto key = crypto::parseKey(config.keyHex);
    if (!key) error = "the source key given in the environment is not 64 hex digits";
    return key;
  }
  if (postgres) {
    if (config.keyFile.empty()) {
      error = "a PostgreSQL database needs the source key: --key-file FILE or VELDRA_SERVICE_KEY";
      return std::nullopt;
    }
    return crypto::loadKey(config.keyFile, error);
  }
  return crypto::loadOrCreateKey(config.keyFile, error);
}

}  // namespace veldra::service

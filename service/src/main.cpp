// veldra-service: `serve` runs the playlist service until SIGINT or SIGTERM;
// `admin` changes its database from the command line.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "admin.h"
#include "config.h"
#include "veldra/service/service.h"

namespace {

const char* const kUsage = R"(usage:
  veldra-service serve [options]      run the service
  veldra-service admin ...            change its database (veldra-service admin --help)

serve options (they override the configuration file):
  --config FILE                JSON configuration (see README.md)
  --listen HOST:PORT           default 127.0.0.1:8470; port 0 picks a free port
  --db FILE|URI                SQLite database file, or a PostgreSQL URI (postgresql://...)
                               shared by several instances (required here or in the configuration)
  --db-pool N                  PostgreSQL connections per instance (default 8)
  --key-file FILE              source encryption key; default for SQLite: the database path + ".key"
                               (created when missing); required for PostgreSQL unless the
                               environment variable VELDRA_SERVICE_KEY holds the key (64 hex digits)
  --self-service on|off        whether devices may add playlists (default off)
  --token-lifetime SECONDS     default 604800
  --content-refresh-hours N    default 24
  --pin-attempts N             wrong PINs before the lock (default 5)
  --pin-lock-seconds N         length of the lock (default 900)
  --max-request-bytes N        default 65536
  --threads N                  worker threads: requests handled at once (default 16)
  --tls-cert FILE --tls-key FILE   serve HTTPS
  --access-log                 log one line per request
)";

// Exit status 2 marks a usage error, apart from 1 for a server that fails to start.
int usage(const std::string& problem) {
  std::cerr << "veldra-service: " << problem << "\n\n" << kUsage;
  return 2;
}

// Digits only, so signs and spaces fail; twelve at most keeps stoll far from overflow before the
// range check, e.g. "0" fails a minimum of 1.
bool number(const std::string& text, long long min, long long max, long long& out) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return out >= min && out <= max;
}

int serve(const std::vector<std::string>& args) {
  veldra::service::Config config;
  // Set before the configuration file is read, so a port from the file still wins over this
  // default.
  config.listenPort = 8470;
  // The configuration file goes first so that the other options override it.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // Scans every pair for --config and applies the file before the other options; the main loop
    // below then skips it together with its value.
    if (args[i] == "--config") {
      if (const auto e = veldra::service::applyConfigFile(args[i + 1], config)) return usage(*e);
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& o = args[i];
    // The only option without a value.
    if (o == "--access-log") {
      config.accessLog = true;
      continue;
    }
    // Every other option takes the next argument as its value; one left without it is refused
    // here.
    if (i + 1 >= args.size()) return usage("unknown option or missing value: " + o);
    const std::string v = args[++i];
    long long n = 0;
    if (o == "--config") {
      continue;
    } else if (o == "--listen") {
      if (const auto e = veldra::service::applyListen(v, config)) return usage(*e);
    } else if (o == "--db") {
      config.databasePath = v;
    } else if (o == "--db-pool" && number(v, 1, 1000, n)) {
      config.databasePoolSize = static_cast<int>(n);
    } else if (o == "--key-file") {
      config.keyFile = v;
    } else if (o == "--self-service" && (v == "on" || v == "off")) {
      config.selfServiceDefault = v == "on";
    } else if (o == "--token-lifetime" && number(v, 1, 10LL * 365 * 24 * 3600, n)) {
      config.tokenLifetimeSeconds = n;
    } else if (o == "--content-refresh-hours" && number(v, 1, 24 * 365, n)) {
      config.contentRefreshHours = static_cast<int>(n);
    } else if (o == "--pin-attempts" && number(v, 1, 1000, n)) {
      config.pin.maxAttempts = static_cast<int>(n);
    } else if (o == "--pin-lock-seconds" && number(v, 1, 30LL * 24 * 3600, n)) {
      config.pin.lockSeconds = n;
    } else if (o == "--max-request-bytes" && number(v, 1024, 16LL << 20, n)) {
      config.maxRequestBytes = static_cast<std::size_t>(n);
    } else if (o == "--threads" && number(v, 1, 1024, n)) {
      config.workerThreads = static_cast<int>(n);
    } else if (o == "--tls-cert") {
      config.tlsCertFile = v;
    } else if (o == "--tls-key") {
      config.tlsKeyFile = v;
    } else {
      return usage("bad option or value: " + o + " " + v);
    }
  }
  // Checked after both the file and the options, since either may give the database.
  if (config.databasePath.empty()) return usage("--db FILE is required");
  // The environment variable is only recorded here, beside keyFile.
  if (const char* hex = std::getenv(veldra::service::kKeyEnvironment)) config.keyHex = hex;

  // Block the stop signals before any thread starts so that only sigwait
  // below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Without the mask, the default action of either signal would end the process before stop()
  // runs.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto started = veldra::service::Server::start(config);
  if (!started) {
    std::cerr << "veldra-service: " << started.error() << '\n';
    return 1;
  }
  // endl flushes, so a script reading stdout sees the address, e.g. the port chosen for port 0, at
  // once.
  std::cout << "listening on " << started.value()->baseUrl() << std::endl;
  int received = 0;
  // Blocks the main thread until the first stop signal; which one arrived is not used.
  sigwait(&stopSignals, &received);
  started.value()->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // No arguments is a usage error (2); an explicit --help prints the same text and succeeds.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  // The command is removed so that serve and runAdmin see only their own arguments.
  args.erase(args.begin());
  if (command == "serve") return serve(args);
  if (command == "admin") {
    // admin --help is answered here; every other admin argument list, empty included, goes to
    // runAdmin.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::cout << veldra::service::kAdminUsage;
      return 0;
    }
    return veldra::service::runAdmin(args, std::cin, std::cout, std::cerr);
  }
  return usage("unknown command " + command);
}

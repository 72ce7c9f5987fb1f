#include "admin.h"

#include <chrono>
#include <iomanip>
#include <istream>
#include <map>
#include <ostream>
#include <set>

#include "config.h"
#include "crypto.h"
#include "store.h"
#include "validate.h"

namespace veldra::service {

const char* const kAdminUsage = R"(usage: veldra-service admin [--config FILE] --db FILE [--key-file FILE] COMMAND ...

commands:
  devices                         list the registered devices
  playlists CODE                  list a device's playlists (never their credentials)
  add CODE --name NAME SOURCE [--pin PIN | --pin-stdin] [--default]
          [--expires DATE] [--status active|disabled]
                                  give a device a playlist; prints its id
  change ID [--name NAME] [SOURCE] [--pin PIN | --pin-stdin | --no-pin]
          [--default | --no-default] [--expires DATE | --no-expiry]
          [--status active|disabled|expired]
  remove ID                       delete a playlist
  self-service CODE on|off|default
                                  allow or refuse adding playlists from the device
  reports [CODE] [--limit N]      recent validation reports, newest first (default 20)

SOURCE is --m3u URL, or --xtream SERVER_URL --user NAME (--password PASS | --password-stdin).
DATE is YYYY-MM-DD (midnight UTC) or YYYY-MM-DDTHH:MM[:SS]Z. A PIN is 4 to 8 digits.
--password-stdin and --pin-stdin read one line each from standard input (password first),
which keeps secrets out of the process list and the shell history.
)";

namespace {

struct Usage {
  std::string message;
};

// Options of one command: flags without a value and options with one.
class Options {
 public:
  Options(const std::vector<std::string>& words, std::size_t from, const std::set<std::string>& flags,
          const std::set<std::string>& valued) {
    for (std::size_t i = from; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (flags.count(w)) {
        flags_.insert(w);
      } else if (valued.count(w)) {
        if (i + 1 >= words.size()) throw Usage{w + " needs a value"};
        values_[w] = words[++i];
      } else if (w.rfind("--", 0) == 0) {
        throw Usage{"unknown option " + w};
      } else {
        positional_.push_back(w);
      }
    }
  }
  bool has(const std::string& flag) const { return flags_.count(flag) > 0; }
  std::optional<std::string> value(const std::string& option) const {
    const auto it = values_.find(option);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::set<std::string> flags_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

struct Refused {
  std::string message;
};

std::string readLine(std::istream& in, const char* what) {
  std::string line;
  if (!std::getline(in, line)) throw Refused{std::string("no ") + what + " on standard input"};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<Source> readSource(const Options& o, std::istream& in) {
  const auto m3u = o.value("--m3u");
  const auto xtream = o.value("--xtream");
  if (m3u && xtream) throw Usage{"give --m3u or --xtream, not both"};
  if (m3u) {
    if (!validate::httpAddress(*m3u)) throw Refused{"--m3u must be an http:// or https:// address without user:password@"};
    Source s;
    s.type = "m3u";
    s.m3uUrl = *m3u;
    return s;
  }
  if (!xtream) {
    if (o.value("--user") || o.value("--password") || o.has("--password-stdin")) {
      throw Usage{"--user and --password go with --xtream"};
    }
    return std::nullopt;
  }
  if (!validate::httpAddress(*xtream)) throw Refused{"--xtream must be an http:// or https:// address"};
  const auto user = o.value("--user");
  if (!user || !validate::plainText(*user, 256)) throw Refused{"--xtream needs --user NAME"};
  std::string password;
  if (o.has("--password-stdin")) {
    password = readLine(in, "password");
  } else if (const auto p = o.value("--password")) {
    password = *p;
  } else {
    throw Usage{"--xtream needs --password PASS or --password-stdin"};
  }
  if (!validate::plainText(password, 256)) throw Refused{"the password must be 1 to 256 printable characters"};
  Source s;
  s.type = "xtream";
  s.serverUrl = *xtream;
  s.username = *user;
  s.password = password;
  return s;
}

std::optional<std::string> readPin(const Options& o, std::istream& in) {
  std::optional<std::string> pin;
  if (o.has("--pin-stdin")) {
    pin = readLine(in, "PIN");
  } else {
    pin = o.value("--pin");
  }
  if (pin && !validate::pin(*pin)) throw Refused{"a PIN is 4 to 8 digits"};
  return pin;
}

std::optional<std::int64_t> readExpiry(const std::string& text) {
  const auto t = parseIsoTime(text);
  if (!t) throw Refused{"cannot read the date " + text + " (use YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ)"};
  return t;
}

std::string orDash(const std::optional<std::string>& s) { return s && !s->empty() ? *s : "-"; }

void printPlaylists(std::ostream& out, const std::vector<Playlist>& list) {
  out << std::left << std::setw(18) << "ID" << std::setw(8) << "TYPE" << std::setw(10) << "STATUS" << std::setw(9)
      << "DEFAULT" << std::setw(5) << "PIN" << std::setw(8) << "SOURCE" << std::setw(26) << "EXPIRES" << std::setw(26)
      << "PROVIDER EXPIRES"
      << "NAME\n";
  for (const auto& p : list) {
    out << std::left << std::setw(18) << p.id << std::setw(8) << p.type << std::setw(10) << p.status << std::setw(9)
        << (p.isDefault ? "yes" : "no") << std::setw(5) << (p.pinProtected ? "yes" : "no") << std::setw(8) << p.origin
        << std::setw(26) << (p.expiresAt ? isoTime(*p.expiresAt) : "-") << std::setw(26) << orDash(p.providerExpiresAt)
        << p.name << '\n';
  }
}

template <typename T>
T check(Expected<T> r) {
  if (!r.ok()) throw Refused{r.failure().message};
  return std::move(r.value());
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Config config;
  std::size_t i = 0;
  std::optional<std::filesystem::path> db, keyFile, configFile;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--db" || w == "--key-file" || w == "--config") {
      if (i + 1 >= args.size()) throw Usage{w + " needs a value"};
      (w == "--db" ? db : w == "--key-file" ? keyFile : configFile) = args[++i];
    } else {
      break;
    }
  }
  if (configFile) {
    if (const auto e = applyConfigFile(*configFile, config)) throw Refused{*e};
  }
  if (db) config.databasePath = *db;
  if (keyFile) config.keyFile = *keyFile;
  if (config.databasePath.empty()) throw Usage{"--db FILE is required"};
  if (config.keyFile.empty()) config.keyFile = config.databasePath.string() + ".key";
  if (i >= args.size()) throw Usage{"no command given"};
  const std::string command = args[i++];

  std::error_code ec;
  if (!std::filesystem::exists(config.databasePath, ec)) {
    throw Refused{"no database at " + config.databasePath.string() + " (start the server once to create it)"};
  }
  // The key is made by the server with the database; one made here could
  // never open the database's sealed sources.
  if (!std::filesystem::exists(config.keyFile, ec)) throw Refused{"no key file at " + config.keyFile.string()};
  std::string error;
  const auto key = crypto::loadOrCreateKey(config.keyFile, error);
  if (!key) throw Refused{error};
  StoreOptions options;
  options.selfServiceDefault = config.selfServiceDefault;
  options.pinHashIterations = config.pin.hashIterations;
  options.clock = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  Store store(config.databasePath.string(), *key, options);

  const std::set<std::string> sourceValued{"--name", "--m3u", "--xtream", "--user", "--password", "--pin",
                                           "--expires", "--status"};
  if (command == "devices") {
    Options o(args, i, {}, {});
    if (!o.positional().empty()) throw Usage{"devices takes no arguments"};
    out << std::left << std::setw(12) << "CODE" << std::setw(26) << "REGISTERED" << std::setw(26) << "LAST SEEN"
        << std::setw(14) << "SELF-SERVICE" << std::setw(11) << "PLAYLISTS" << std::setw(10) << "PLATFORM"
        << "APP\n";
    for (const auto& d : store.devices()) {
      const std::string self = d.selfService ? (*d.selfService ? "on" : "off")
                                             : std::string("default(") + (d.selfServiceEffective ? "on" : "off") + ")";
      out << std::left << std::setw(12) << d.code << std::setw(26) << isoTime(d.createdAt) << std::setw(26)
          << isoTime(d.lastSeenAt) << std::setw(14) << self << std::setw(11) << d.playlistCount << std::setw(10)
          << orDash(d.info.platform) << orDash(d.info.appVersionName) << '\n';
    }
    return 0;
  }
  if (command == "playlists") {
    Options o(args, i, {}, {});
    if (o.positional().size() != 1) throw Usage{"playlists needs a device code"};
    printPlaylists(out, check(store.devicePlaylists(o.positional()[0])));
    return 0;
  }
  if (command == "add") {
    Options o(args, i, {"--default", "--pin-stdin", "--password-stdin"}, sourceValued);
    if (o.positional().size() != 1) throw Usage{"add needs a device code"};
    NewPlaylist p;
    const auto name = o.value("--name");
    if (!name) throw Usage{"add needs --name NAME"};
    if (!validate::displayName(*name)) throw Refused{"the name must not be blank (at most 200 bytes)"};
    p.name = *name;
    const auto source = readSource(o, in);
    if (!source) throw Usage{"add needs --m3u URL or --xtream SERVER_URL"};
    p.source = *source;
    p.pin = readPin(o, in);
    p.isDefault = o.has("--default");
    if (const auto e = o.value("--expires")) p.expiresAt = readExpiry(*e);
    if (const auto s = o.value("--status")) {
      if (*s != "active" && *s != "disabled") throw Refused{"--status is active or disabled"};
      p.status = *s;
    }
    const auto created = check(store.addPlaylist(o.positional()[0], p));
    out << created.id << '\n';
    return 0;
  }
  if (command == "change") {
    Options o(args, i,
              {"--default", "--no-default", "--pin-stdin", "--password-stdin", "--no-pin", "--no-expiry"},
              sourceValued);
    if (o.positional().size() != 1) throw Usage{"change needs a playlist id"};
    PlaylistChange c;
    if (const auto name = o.value("--name")) {
      if (!validate::displayName(*name)) throw Refused{"the name must not be blank (at most 200 bytes)"};
      c.name = *name;
    }
    c.source = readSource(o, in);
    if (o.has("--no-pin")) {
      if (o.has("--pin-stdin") || o.value("--pin")) throw Usage{"--no-pin goes alone"};
      c.pin = std::optional<std::string>();
    } else if (auto pin = readPin(o, in)) {
      c.pin = pin;
    }
    if (o.has("--default") && o.has("--no-default")) throw Usage{"--default or --no-default, not both"};
    if (o.has("--default")) c.isDefault = true;
    if (o.has("--no-default")) c.isDefault = false;
    if (o.has("--no-expiry")) {
      if (o.value("--expires")) throw Usage{"--expires or --no-expiry, not both"};
      c.expiresAt = std::optional<std::int64_t>();
    } else if (const auto e = o.value("--expires")) {
      c.expiresAt = readExpiry(*e);
    }
    if (const auto s = o.value("--status")) {
      if (*s != "active" && *s != "disabled" && *s != "expired") {
        throw Refused{"--status is active, disabled or expired"};
      }
      c.status = *s;
    }
    const auto changed = check(store.changePlaylist(o.positional()[0], c));
    printPlaylists(out, {changed});
    return 0;
  }
  if (command == "remove") {
    Options o(args, i, {}, {});
    if (o.positional().size() != 1) throw Usage{"remove needs a playlist id"};
    check(store.removePlaylist(o.positional()[0]));
    out << "removed " << o.positional()[0] << '\n';
    return 0;
  }
  if (command == "self-service") {
    Options o(args, i, {}, {});
    if (o.positional().size() != 2) throw Usage{"self-service needs a device code and on, off or default"};
    const std::string& v = o.positional()[1];
    std::optional<bool> setting;
    if (v == "on") {
      setting = true;
    } else if (v == "off") {
      setting = false;
    } else if (v != "default") {
      throw Usage{"self-service takes on, off or default"};
    }
    check(store.setSelfService(o.positional()[0], setting));
    out << "self-service for " << o.positional()[0] << ": " << v << '\n';
    return 0;
  }
  if (command == "reports") {
    Options o(args, i, {}, {"--limit"});
    if (o.positional().size() > 1) throw Usage{"reports takes at most a device code"};
    int limit = 20;
    if (const auto l = o.value("--limit")) {
      if (l->empty() || l->size() > 6 || l->find_first_not_of("0123456789") != std::string::npos) {
        throw Usage{"--limit needs a number"};
      }
      limit = std::stoi(*l);
    }
    const auto list = check(store.reports(o.positional().empty() ? "" : o.positional()[0], limit));
    out << std::left << std::setw(26) << "RECEIVED" << std::setw(12) << "DEVICE" << std::setw(18) << "PLAYLIST"
        << std::setw(13) << "STATE" << std::setw(26) << "PROVIDER EXPIRES"
        << "DETAIL\n";
    for (const auto& r : list) {
      out << std::left << std::setw(26) << isoTime(r.receivedAt) << std::setw(12) << r.deviceCode << std::setw(18)
          << r.playlistId << std::setw(13) << r.state << std::setw(26) << orDash(r.providerExpiresAt)
          << orDash(r.detail) << '\n';
    }
    return 0;
  }
  throw Usage{"unknown command " + command};
}

}  // namespace

int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  try {
    return run(args, in, out);
  } catch (const Usage& u) {
    err << "veldra-service admin: " << u.message << "\n\n" << kAdminUsage;
    return 2;
  } catch (const Refused& r) {
    err << "veldra-service admin: " << r.message << '\n';
    return 1;
  } catch (const std::exception& e) {
    err << "veldra-service admin: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace veldra::service

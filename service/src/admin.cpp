/*
 * Parses the operator's admin command line and runs one command against the service's store. run
 * reads the leading --db, --key-file and --config options and layers them over a configuration
 * file. It then finds the command in kCommands and, unless that command opens its own stores,
 * loads the source key and opens the store before calling the handler with a Call. Each handler
 * parses its own words with Options, builds its request from checked values and reports through
 * Outcome: nullopt on success, or a Problem carrying the exit code and message. runAdmin turns
 * exceptions into refusals and prints the message, adding the full usage text after usage errors.
 */
#include "admin.h"

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <variant>

#include "config.h"
#include "crypto.h"
#include "store.h"
#include "validate.h"

namespace veldra::service {

// runAdmin prints this after the message of every usage error (exit code 2). That message may
// already end with the command's own usage line, which run appends.
const char* const kAdminUsage =
    R"(usage: veldra-service admin [--config FILE] --db FILE|URI [--key-file FILE] COMMAND ...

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
  migrate --from FILE.db --to URI [--key-file FILE]
                                  copy an SQLite service into an empty PostgreSQL database
                                  (the key defaults to FILE.db.key; every instance then
                                  needs that key) and verify the row counts

SOURCE is --m3u URL, or --xtream SERVER_URL --user NAME (--password PASS | --password-stdin).
DATE is YYYY-MM-DD (midnight UTC) or YYYY-MM-DDTHH:MM[:SS]Z. A PIN is 4 to 8 digits.
--password-stdin and --pin-stdin read one line each from standard input (password first),
which keeps secrets out of the process list and the shell history.
)";

namespace {

// Why a command did not run: exit code 2 for a usage error (the usage text
// follows the message), 1 for a refusal (unknown device, bad value, no
// database).
struct Problem {
  // Only 1 and 2 are produced here, by refused and usageError. runAdmin returns the value
  // unchanged as the process exit code.
  int exitCode;
  std::string message;
};

Problem usageError(std::string message) { return Problem{2, std::move(message)}; }
Problem refused(std::string message) { return Problem{1, std::move(message)}; }

// Holds either the value a step produced or the Problem that stopped it. The value is always
// alternative 0, which VELDRA_TRY relies on when it unwraps with std::get<0>.
template <typename T>
using Got = std::variant<T, Problem>;

// Null when g holds a value, so one call serves both as the test and as access to the problem.
template <typename T>
const Problem* problemOf(const Got<T>& g) {
  return std::get_if<Problem>(&g);
}

// Options of one command: flags without a value and options with one.
class Options {
 public:
  // Scans the words from index `from` on. A word in flags is recorded. A word in valued takes the
  // next word as its value, even if that word starts with --. Any other word starting with -- is a
  // usage error, and everything else is positional, in order. A repeated valued option keeps its
  // last value, so `--name a --name b` gives b.
  static Got<Options> parse(const std::vector<std::string>& words, std::size_t from, const std::set<std::string>& flags,
                            const std::set<std::string>& valued) {
    Options o;
    for (std::size_t i = from; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (flags.count(w)) {
        o.flags_.insert(w);
      } else if (valued.count(w)) {
        // A valued option given as the last word has nothing to take.
        if (i + 1 >= words.size()) return usageError(w + " needs a value");
        o.values_[w] = words[++i];
      } else if (w.rfind("--", 0) == 0) {
        return usageError("unknown option " + w);
      } else {
        o.positional_.push_back(w);
      }
    }
    return o;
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

// Reads one line for a secret and drops a trailing carriage return, so a CRLF-terminated line
// gives the same text. End of input is a refusal (exit 1), not a usage error. An empty line is
// returned as is and left to the caller's validation.
Got<std::string> readLine(std::istream& in, const char* what) {
  std::string line;
  if (!std::getline(in, line)) return refused(std::string("no ") + what + " on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Returns an empty optional when neither --m3u nor --xtream is given, which lets change keep the
// stored source while add rejects it. --user, --password or --password-stdin without --xtream are
// usage errors rather than being ignored. For Xtream, --password-stdin takes precedence over
// --password when both are given.
Got<std::optional<Source>> readSource(const Options& o, std::istream& in) {
  const auto m3u = o.value("--m3u");
  const auto xtream = o.value("--xtream");
  if (m3u && xtream) return usageError("give --m3u or --xtream, not both");
  if (m3u) {
    if (!validate::httpAddress(*m3u))
      return refused("--m3u must be an http:// or https:// address without user:password@");
    Source s;
    s.type = "m3u";
    s.m3uUrl = *m3u;
    return std::optional<Source>(s);
  }
  if (!xtream) {
    if (o.value("--user") || o.value("--password") || o.has("--password-stdin")) {
      return usageError("--user and --password go with --xtream");
    }
    return std::optional<Source>();
  }
  if (!validate::httpAddress(*xtream)) return refused("--xtream must be an http:// or https:// address");
  const auto user = o.value("--user");
  if (!user || !validate::plainText(*user, 256)) return refused("--xtream needs --user NAME");
  std::string password;
  if (o.has("--password-stdin")) {
    auto line = readLine(in, "password");
    if (const auto* p = problemOf(line)) return *p;
    password = std::get<std::string>(line);
  } else if (const auto p = o.value("--password")) {
    password = *p;
  } else {
    return usageError("--xtream needs --password PASS or --password-stdin");
  }
  if (!validate::plainText(password, 256)) return refused("the password must be 1 to 256 printable characters");
  Source s;
  s.type = "xtream";
  s.serverUrl = *xtream;
  s.username = *user;
  s.password = password;
  return std::optional<Source>(s);
}

// --pin-stdin takes precedence over --pin, and nullopt means no PIN was given. Both add and change
// call this after readSource, so a password line on standard input is always consumed before the
// PIN line, matching the order in the usage text.
Got<std::optional<std::string>> readPin(const Options& o, std::istream& in) {
  std::optional<std::string> pin;
  if (o.has("--pin-stdin")) {
    auto line = readLine(in, "PIN");
    if (const auto* p = problemOf(line)) return *p;
    pin = std::get<std::string>(line);
  } else {
    pin = o.value("--pin");
  }
  if (pin && !validate::pin(*pin)) return refused("a PIN is 4 to 8 digits");
  return pin;
}

// The parsed time is stored unchanged as the expiry, and isoTime prints it back in the playlist
// listing.
Got<std::int64_t> readExpiry(const std::string& text) {
  const auto t = parseIsoTime(text);
  if (!t) return refused("cannot read the date " + text + " (use YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ)");
  return *t;
}

// A missing value and an empty value both print as -.
std::string orDash(const std::optional<std::string>& s) { return s && !s->empty() ? *s : "-"; }

// Prints left-aligned fixed-width columns. A value longer than its width is not cut; it pushes the
// rest of its row to the right. The name comes last with no width, so it can be any length. The
// PIN column shows only pinProtected, never a PIN.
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

// What a command handler gets: its words (from `first` on), the open store
// (null for commands that open their own) and the streams.
struct Call {
  const std::vector<std::string>& args;
  // Index of the first word after the command name; the handler's Options::parse starts there.
  std::size_t first;
  // Null when the command's opensStore is false. Only handlers registered with opensStore true
  // read it.
  Store* store;
  const Config& config;
  std::istream& in;
  std::ostream& out;
};

// nullopt: done (exit code 0).
using Outcome = std::optional<Problem>;

// Valued options shared by add and change. Each handler checks --status itself: add allows active
// or disabled, while change also allows expired.
const std::set<std::string> kSourceValued{"--name",     "--m3u", "--xtream",  "--user",
                                          "--password", "--pin", "--expires", "--status"};

// Unwraps a Got<T> into `var`, or returns its problem from the handler.
#define VELDRA_TRY(var, expr)                              \
  auto var##_got = (expr);                                 \
  if (const auto* why = problemOf(var##_got)) return *why; \
  auto& var = std::get<0>(var##_got)

// The SELF-SERVICE column shows on or off when the device has its own setting. Otherwise it shows
// the effective value in brackets, e.g. a device without a setting whose selfServiceEffective is
// true shows default(on).
Outcome listDevices(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {}, {}));
  if (!o.positional().empty()) return usageError("devices takes no arguments");
  c.out << std::left << std::setw(12) << "CODE" << std::setw(26) << "REGISTERED" << std::setw(26) << "LAST SEEN"
        << std::setw(14) << "SELF-SERVICE" << std::setw(11) << "PLAYLISTS" << std::setw(10) << "PLATFORM"
        << "APP\n";
  for (const auto& d : c.store->devices()) {
    const std::string self = d.selfService ? (*d.selfService ? "on" : "off")
                                           : std::string("default(") + (d.selfServiceEffective ? "on" : "off") + ")";
    c.out << std::left << std::setw(12) << d.code << std::setw(26) << isoTime(d.createdAt) << std::setw(26)
          << isoTime(d.lastSeenAt) << std::setw(14) << self << std::setw(11) << d.playlistCount << std::setw(10)
          << orDash(d.info.platform) << orDash(d.info.appVersionName) << '\n';
  }
  return std::nullopt;
}

Outcome listPlaylists(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {}, {}));
  // Exactly one positional word, the device code. The store's error for that code is passed on as
  // a refusal.
  if (o.positional().size() != 1) return usageError("playlists needs a device code");
  const auto list = c.store->devicePlaylists(o.positional()[0]);
  if (!list.ok()) return refused(list.error().message);
  printPlaylists(c.out, list.value());
  return std::nullopt;
}

// Checks run in a fixed order (name, source, PIN, expiry, status), and the first failure ends the
// command before the store is called. The new playlist's id is the only output, so a script can
// capture it. Without --status, p.status keeps whatever NewPlaylist starts with.
Outcome addPlaylist(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {"--default", "--pin-stdin", "--password-stdin"}, kSourceValued));
  if (o.positional().size() != 1) return usageError("add needs a device code");
  NewPlaylist p;
  const auto name = o.value("--name");
  if (!name) return usageError("add needs --name NAME");
  if (!validate::displayName(*name)) return refused("the name must not be blank (at most 200 bytes)");
  p.name = *name;
  VELDRA_TRY(source, readSource(o, c.in));
  // readSource gives no source when neither --m3u nor --xtream was used. Unlike change, add
  // requires one.
  if (!source) return usageError("add needs --m3u URL or --xtream SERVER_URL");
  p.source = *source;
  VELDRA_TRY(pin, readPin(o, c.in));
  p.pin = pin;
  p.isDefault = o.has("--default");
  if (const auto e = o.value("--expires")) {
    VELDRA_TRY(expiry, readExpiry(*e));
    p.expiresAt = expiry;
  }
  if (const auto s = o.value("--status")) {
    if (*s != "active" && *s != "disabled") return refused("--status is active or disabled");
    p.status = *s;
  }
  const auto created = c.store->addPlaylist(o.positional()[0], p);
  if (!created.ok()) return refused(created.error().message);
  c.out << created.value().id << '\n';
  return std::nullopt;
}

// Builds a PlaylistChange in which an unset field means "leave as is". The clearing flags --no-pin
// and --no-expiry instead engage the field with an empty optional. The changed playlist is printed
// as a one-row table.
Outcome changePlaylist(const Call& c) {
  VELDRA_TRY(o,
             Options::parse(c.args, c.first,
                            {"--default", "--no-default", "--pin-stdin", "--password-stdin", "--no-pin", "--no-expiry"},
                            kSourceValued));
  if (o.positional().size() != 1) return usageError("change needs a playlist id");
  PlaylistChange change;
  if (const auto name = o.value("--name")) {
    if (!validate::displayName(*name)) return refused("the name must not be blank (at most 200 bytes)");
    change.name = *name;
  }
  VELDRA_TRY(source, readSource(o, c.in));
  change.source = source;
  if (o.has("--no-pin")) {
    // --no-pin with --pin or --pin-stdin is rejected before any PIN line is read from standard
    // input.
    if (o.has("--pin-stdin") || o.value("--pin")) return usageError("--no-pin goes alone");
    // An engaged but empty optional, which asks to remove the PIN, unlike leaving change.pin
    // unset.
    change.pin = std::optional<std::string>();
  } else {
    VELDRA_TRY(pin, readPin(o, c.in));
    // With no PIN option, readPin gives nullopt and change.pin stays unset.
    if (pin) change.pin = pin;
  }
  // The pair is rejected up front, because otherwise the later assignment would silently win.
  if (o.has("--default") && o.has("--no-default")) return usageError("--default or --no-default, not both");
  if (o.has("--default")) change.isDefault = true;
  if (o.has("--no-default")) change.isDefault = false;
  if (o.has("--no-expiry")) {
    if (o.value("--expires")) return usageError("--expires or --no-expiry, not both");
    // As with --no-pin, an engaged empty optional clears the expiry, unlike an unset field.
    change.expiresAt = std::optional<std::int64_t>();
  } else if (const auto e = o.value("--expires")) {
    VELDRA_TRY(expiry, readExpiry(*e));
    change.expiresAt = expiry;
  }
  if (const auto s = o.value("--status")) {
    if (*s != "active" && *s != "disabled" && *s != "expired") {
      return refused("--status is active, disabled or expired");
    }
    change.status = *s;
  }
  const auto changed = c.store->changePlaylist(o.positional()[0], change);
  if (!changed.ok()) return refused(changed.error().message);
  printPlaylists(c.out, {changed.value()});
  return std::nullopt;
}

Outcome removePlaylist(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {}, {}));
  if (o.positional().size() != 1) return usageError("remove needs a playlist id");
  const auto removed = c.store->removePlaylist(o.positional()[0]);
  if (!removed.ok()) return refused(removed.error().message);
  // Printed only after the store reports success; an unknown id is a refusal with the store's
  // message.
  c.out << "removed " << o.positional()[0] << '\n';
  return std::nullopt;
}

Outcome selfService(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {}, {}));
  if (o.positional().size() != 2) return usageError("self-service needs a device code and on, off or default");
  const std::string& v = o.positional()[1];
  // on, off and default map to true, false and nullopt. nullopt clears the device's own setting,
  // which listDevices then shows as default(on) or default(off).
  static const std::map<std::string, std::optional<bool>> kSettings{
      {"on", true}, {"off", false}, {"default", std::nullopt}};
  const auto setting = kSettings.find(v);
  if (setting == kSettings.end()) return usageError("self-service takes on, off or default");
  const auto set = c.store->setSelfService(o.positional()[0], setting->second);
  if (!set.ok()) return refused(set.error().message);
  // Echoes the word the operator typed, not the stored value.
  c.out << "self-service for " << o.positional()[0] << ": " << v << '\n';
  return std::nullopt;
}

Outcome listReports(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {}, {"--limit"}));
  if (o.positional().size() > 1) return usageError("reports takes at most a device code");
  // Used when --limit is absent.
  int limit = 20;
  if (const auto l = o.value("--limit")) {
    // 1 to 6 digits only, so the value is at most 999999 and std::stoi cannot overflow. A sign is
    // refused, and 0 is accepted and passed on.
    if (l->empty() || l->size() > 6 || l->find_first_not_of("0123456789") != std::string::npos) {
      return usageError("--limit needs a number");
    }
    limit = std::stoi(*l);
  }
  // Without a device code, the store receives an empty string as the code.
  const auto list = c.store->reports(o.positional().empty() ? "" : o.positional()[0], limit);
  if (!list.ok()) return refused(list.error().message);
  c.out << std::left << std::setw(26) << "RECEIVED" << std::setw(12) << "DEVICE" << std::setw(18) << "PLAYLIST"
        << std::setw(13) << "STATE" << std::setw(26) << "PROVIDER EXPIRES"
        << "DETAIL\n";
  for (const auto& r : list.value()) {
    c.out << std::left << std::setw(26) << isoTime(r.receivedAt) << std::setw(12) << r.deviceCode << std::setw(18)
          << r.playlistId << std::setw(13) << r.state << std::setw(26) << orDash(r.providerExpiresAt)
          << orDash(r.detail) << '\n';
  }
  return std::nullopt;
}

// Declared ahead because migrate, defined above it, opens its stores with the same options as run.
StoreOptions storeOptions(const Config& config);

// Copies an SQLite service into an empty PostgreSQL database as it is at
// rest (hashes stay hashes, sealed sources stay sealed with the same key),
// in one transaction, then compares the row counts of both.
Outcome migrate(const Call& c) {
  VELDRA_TRY(o, Options::parse(c.args, c.first, {}, {"--from", "--to", "--key-file"}));
  if (!o.positional().empty()) return usageError("migrate takes no further arguments");
  const auto from = o.value("--from");
  const auto to = o.value("--to");
  if (!from || !to) return usageError("migrate needs --from FILE.db and --to postgresql://...");
  // The source must not be a PostgreSQL URI and the target must be one, so `--from a.db --to a.db`
  // is a usage error.
  if (isPostgresUri(*from) || !isPostgresUri(*to)) {
    return usageError("migrate copies an SQLite file (--from) into PostgreSQL (--to postgresql://...)");
  }
  std::error_code ec;
  if (!std::filesystem::exists(*from, ec)) return refused("no database at " + *from);
  Config config = c.config;
  // The key file is --key-file if given, else the configured key file, else the SQLite file's name
  // plus .key; e.g. `--from data.db` alone gives data.db.key. A key in the environment, read next,
  // overrides the file.
  config.keyFile = o.value("--key-file").value_or(config.keyFile.empty() ? *from + ".key" : config.keyFile.string());
  if (const char* hex = std::getenv(kKeyEnvironment)) config.keyHex = hex;
  std::string error;
  // Both branches only load or parse a key and never go through loadOrCreateKey. A missing key
  // therefore ends the migration instead of producing a new key that could not open the sealed
  // sources.
  const auto key = config.keyHex.empty() ? crypto::loadKey(config.keyFile, error) : loadSourceKey(config, true, error);
  if (!key) return refused(error);

  // Both stores get the same key, so sealed sources are copied as they are and the target opens
  // them with that key.
  const auto source = openStore(*from, *key, storeOptions(config));
  const auto target = openStore(*to, *key, storeOptions(config));
  const Snapshot rows = source->exportAll();
  const auto imported = target->importAll(rows);
  if (!imported.ok()) return refused(imported.error().message);
  // The expected counts come from the snapshot that was read, and they are compared with what the
  // target reports after the import. A row lost or added on the way makes the command fail with
  // both lines printed.
  const RowCounts expected{
      static_cast<std::int64_t>(rows.devices.size()), static_cast<std::int64_t>(rows.tokens.size()),
      static_cast<std::int64_t>(rows.playlists.size()), static_cast<std::int64_t>(rows.reports.size())};
  const RowCounts copied = target->counts();
  const auto line = [](const RowCounts& n) {
    return std::to_string(n.devices) + " devices, " + std::to_string(n.tokens) + " tokens, " +
           std::to_string(n.playlists) + " playlists, " + std::to_string(n.reports) + " validation reports";
  };
  if (!(copied == expected)) {
    return refused("the copy does not match: read " + line(expected) + ", the target has " + line(copied));
  }
  c.out << "copied " << line(copied) << '\n';
  return std::nullopt;
}

#undef VELDRA_TRY

struct Command {
  // Matched exactly against the word after the global options.
  const char* name;
  const char* usage;  // shown after the name in usage errors
  bool opensStore;    // false: the handler opens what it needs itself
  Outcome (*handler)(const Call&);
};

// run searches this table in order. Every name is distinct, so at most one entry matches.
const Command kCommands[] = {
    {"devices", "", true, listDevices},
    {"playlists", "CODE", true, listPlaylists},
    {"add", "CODE --name NAME SOURCE [...]", true, addPlaylist},
    {"change", "ID [...]", true, changePlaylist},
    {"remove", "ID", true, removePlaylist},
    {"self-service", "CODE on|off|default", true, selfService},
    {"reports", "[CODE] [--limit N]", true, listReports},
    {"migrate", "--from FILE.db --to postgresql://... [--key-file FILE]", false, migrate},
};

// Milliseconds since the Unix epoch, handed to the store as its clock.
std::int64_t systemClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The self-service default and PIN hash iterations come from the same configuration fields the
// config file sets. The connection pool is fixed at two.
StoreOptions storeOptions(const Config& config) {
  StoreOptions options;
  options.selfServiceDefault = config.selfServiceDefault;
  options.pinHashIterations = config.pin.hashIterations;
  options.poolSize = 2;
  options.clock = systemClock;
  return options;
}

// The global options before the command, the command, and its handler run
// against the configured store.
Outcome run(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Config config;
  std::size_t i = 0;
  std::optional<std::filesystem::path> db, keyFile, configFile;
  // Only --db, --key-file and --config may come before the command, in any order. The first other
  // word ends the loop and is taken as the command name. A repeated option keeps its last value.
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w != "--db" && w != "--key-file" && w != "--config") break;
    if (i + 1 >= args.size()) return usageError(w + " needs a value");
    (w == "--db" ? db : w == "--key-file" ? keyFile : configFile) = args[++i];
  }
  // The config file is applied first, so --db and --key-file override it wherever they were
  // written.
  if (configFile) {
    if (const auto e = applyConfigFile(*configFile, config)) return refused(*e);
  }
  if (db) config.databasePath = *db;
  if (keyFile) config.keyFile = *keyFile;
  // i now points at the command name; after the increment it points at the command's first
  // argument, which becomes Call::first.
  if (i >= args.size()) return usageError("no command given");
  const std::string name = args[i++];
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (name == c.name) command = &c;
  }
  if (!command) return usageError("unknown command " + name);
  // A usage error inside a command names that command's own form.
  const auto withUsage = [command](Outcome o) {
    if (o && o->exitCode == 2)
      o->message += std::string("\nusage: veldra-service admin ") + command->name + " " + command->usage;
    return o;
  };
  // Commands that open their own stores skip the --db requirement, the key loading and the
  // database check below, and receive a null store.
  if (!command->opensStore) return withUsage(command->handler(Call{args, i, nullptr, config, in, out}));

  if (config.databasePath.empty()) return usageError("--db FILE is required");
  // A hex key in the environment is then preferred over any key file by loadSourceKey.
  if (const char* hex = std::getenv(kKeyEnvironment)) config.keyHex = hex;
  const bool postgres = isPostgresUri(config.databasePath.string());
  if (!postgres) {
    // For SQLite the key file defaults to the database path plus .key. A PostgreSQL URI gets no
    // default, so it needs --key-file or the environment key, or loadSourceKey refuses.
    if (config.keyFile.empty()) config.keyFile = config.databasePath.string() + ".key";
    std::error_code ec;
    // Only an SQLite file can be checked for existence here; a PostgreSQL URI is left to
    // openStore.
    if (!std::filesystem::exists(config.databasePath, ec)) {
      return refused("no database at " + config.databasePath.string() + " (start the server once to create it)");
    }
  }
  // The key is made by the server with the database (or given by the
  // operator); one made here could never open the database's sealed sources.
  std::string error;
  // SQLite without an environment key uses crypto::loadKey only. Every other case goes through
  // loadSourceKey, which for PostgreSQL also uses crypto::loadKey or parses the environment key.
  const auto key = config.keyHex.empty() && !postgres ? crypto::loadKey(config.keyFile, error)
                                                      : loadSourceKey(config, postgres, error);
  if (!key) return refused(error);
  // store lives until run returns, so the raw pointer in Call stays valid for the whole handler
  // call.
  const auto store = openStore(config.databasePath.string(), *key, storeOptions(config));
  return withUsage(command->handler(Call{args, i, store.get(), config, in, out}));
}

}  // namespace

int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Outcome outcome;
  // Exceptions from opening or using the database, in run or in any handler, are caught here.
  try {
    outcome = run(args, in, out);
  } catch (const std::exception& e) {
    // The database could not be opened or used.
    outcome = refused(e.what());
  }
  // Nothing is written to err on success.
  if (!outcome) return 0;
  err << "veldra-service admin: " << outcome->message << '\n';
  // Usage errors also print the full usage text after a blank line.
  if (outcome->exitCode == 2) err << '\n' << kAdminUsage;
  return outcome->exitCode;
}

}  // namespace veldra::service

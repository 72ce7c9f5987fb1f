// The HTTP side: routes under "/v1", the response envelope
// { ok, data, error { code, message, ... } } and the checks on request bodies.
// Handlers run on the HTTP library's worker threads; all shared state is in
// the Store, which is thread-safe.
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "config.h"
#include "connections.h"
#include "crypto.h"
#include "framing.h"
#include "json_text.h"
#include "store.h"
#include "validate.h"
#include "veldra/service/service.h"

namespace veldra::service {

namespace {

constexpr int kMaxJsonDepth = 16;
constexpr std::uint64_t kMaxStoredInteger = static_cast<std::uint64_t>(INT64_MAX);

// Whether the request's Content-Type is application/json (parameters such as
// charset allowed).
bool jsonContentType(const httplib::Request& req) {
  // A request without a Content-Type header counts as not JSON, so a request that carries a body
  // and has no such header is refused with a 415 by the pre-routing handler.
  const auto found = req.headers.find("Content-Type");
  if (found == req.headers.end()) return false;
  // Only the part before the first ';' is kept, then trailing blanks are cut and the letters
  // lowered: "Application/JSON ; charset=utf-8" becomes "application/json", which matches.
  std::string type = found->second.substr(0, found->second.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/json";
}

// Compact output with no indentation; text that is not valid UTF-8 is replaced while dumping
// rather than making dump throw in the middle of an answer.
std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void sendData(httplib::Response& res, int status, const Json& data) {
  res.status = status;
  // Builds the whole envelope as a Json tree; used for the less frequent answers, while
  // sendDataText writes the text directly.
  res.set_content(dumpJson(Json{{"ok", true}, {"data", data}}), "application/json");
}

// Sends { "ok": true, "data": ... } with the data written by `write` into
// the text directly (for the answers sent most often).
template <typename Write>
void sendDataText(httplib::Response& res, int status, Write write) {
  JsonText text;
  text.beginObject().key("ok").boolean(true).key("data");
  // `write` must emit exactly one JSON value, because the enclosing object is closed right after
  // it.
  write(text);
  text.endObject();
  res.status = status;
  res.body = text.take();
  // The body is assigned directly rather than through set_content, so the media type has to be set
  // as a header here.
  res.set_header("Content-Type", "application/json");
}

void sendFailure(httplib::Response& res, const Failure& f) {
  Json error{{"code", f.code}, {"message", f.message}};
  // Members of f.extra are copied in after code and message, so an extra key with either name
  // replaces the value set on the line above.
  for (const auto& [k, v] : f.extra.items()) error[k] = v;
  res.status = f.status;
  // On failure "data" is always present and null, so clients can read both fields without checking
  // whether they exist.
  res.set_content(dumpJson(Json{{"ok", false}, {"data", nullptr}, {"error", error}}), "application/json");
}

Failure invalid(const std::string& field, const std::string& message) {
  // Every validation failure is a 400 that names the offending field in error.field, for example
  // {"field": "name"}.
  Failure f{400, "VALIDATION_FAILED", message};
  f.extra["field"] = field;
  return f;
}

// Deepest nesting of arrays and objects, strings skipped. Bounds the work of
// parsing and freeing hostile bodies such as "[[[[...".
int nestingDepth(const std::string& body) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  // Brackets inside strings do not count, and an escaped quote does not end a string: for the body
  // ["[[\"{"] the result is 1.
  for (const char c : body) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // The deepest level reached is returned, not the level at the end: "[][]" gives 1 and "[[]]"
  // gives 2.
  return deepest;
}

// The body as a JSON object. An empty body counts as {}.
Result<Json, Failure> parseBody(const httplib::Request& req) {
  // A body that is empty or holds only spaces, tabs and line breaks parses as {}, so a POST
  // without fields reaches its handler and fails there on the first missing field.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  // The depth is checked before parsing, so a body of 17 or more nested brackets is never handed
  // to the parser at all.
  if (nestingDepth(req.body) > kMaxJsonDepth) {
    return Failure{400, "INVALID_JSON", "The request body is nested too deeply"};
  }
  // With exceptions turned off, malformed text gives a discarded value instead of a throw; the
  // test on the next line detects it.
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded()) return Failure{400, "INVALID_JSON", "The request body is not valid JSON"};
  if (!j.is_object()) return Failure{400, "INVALID_JSON", "The request body must be a JSON object"};
  return j;
}

// Reads an optional text field: absent and null give nothing; any other
// non-text value, or a text failing `check`, is a failure.
template <typename Check>
std::optional<Failure> optionalText(const Json& body, const char* field, std::optional<std::string>& out, Check check) {
  const auto it = body.find(field);
  // Absent and null behave the same: `out` is left exactly as it was, so a default set by the
  // caller survives.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return invalid(field, std::string(field) + " must be a text");
  const auto& s = it->get_ref<const std::string&>();
  // The failure message names the field but never echoes the value that was refused.
  if (!check(s)) return invalid(field, std::string(field) + " is not acceptable");
  // `out` is written only after the check has passed, so a failed field leaves the caller's
  // variable untouched.
  out = s;
  return std::nullopt;
}

std::optional<Failure> requiredText(const Json& body, const char* field, std::string& out,
                                    bool (*check)(std::string_view)) {
  std::optional<std::string> v;
  // requiredText is optionalText with one more rule: absence or null becomes "<field> is missing".
  if (auto f = optionalText(body, field, v, check)) return f;
  if (!v) return invalid(field, std::string(field) + " is missing");
  out = *v;
  return std::nullopt;
}

// The limits: shortText means plain text up to 128, credential means plain text up to 256, and
// anyText only caps the length at 64 with no character check.
bool shortText(std::string_view s) { return validate::plainText(s, 128); }
bool anyText(std::string_view s) { return s.size() <= 64; }
bool credential(std::string_view s) { return validate::plainText(s, 256); }

Result<DeviceInfo, Failure> readInfo(const Json& body) {
  DeviceInfo info;
  // Each pair links a JSON field name to the DeviceInfo member it fills; fields that are absent or
  // null leave their member empty.
  for (auto [field, slot] : {std::pair{"deviceType", &info.deviceType},
                             {"platform", &info.platform},
                             {"manufacturer", &info.manufacturer},
                             {"model", &info.model},
                             {"osVersion", &info.osVersion},
                             {"appVersionName", &info.appVersionName}}) {
    // Fields are checked in the listed order and the first bad one is the failure reported.
    if (auto f = optionalText(body, field, *slot, shortText)) return *f;
  }
  const auto it = body.find("appVersionCode");
  if (it != body.end() && !it->is_null()) {
    // The column holds a signed 64-bit number; a larger one would wrap.
    const bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= kMaxStoredInteger
                                               : it->is_number_integer() && it->get<std::int64_t>() >= 0;
    if (!fits) {
      return invalid("appVersionCode",
                     "appVersionCode must be a whole number from 0 to " + std::to_string(kMaxStoredInteger));
    }
    // Reading the value as int64 is exact here, because `fits` has just limited it to the range 0
    // through INT64_MAX.
    info.appVersionCode = it->get<std::int64_t>();
  }
  return info;
}

void write(JsonText& t, const Playlist& p) {
  t.beginObject()
      .key("id")
      .str(p.id)
      .key("name")
      .str(p.name)
      .key("type")
      .str(p.type)
      .key("status")
      .str(p.status)
      .key("isDefault")
      .boolean(p.isDefault)
      .key("pinProtected")
      .boolean(p.pinProtected)
      .key("source")
      .str(p.origin)
      .key("expiresAt");
  // expiresAt is a stored time formatted with isoTime, while providerExpiresAt below is passed
  // through as the text that was stored; both are null when absent.
  if (p.expiresAt) {
    t.str(isoTime(*p.expiresAt));
  } else {
    t.null();
  }
  t.key("providerExpiresAt");
  if (p.providerExpiresAt) {
    t.str(*p.providerExpiresAt);
  } else {
    t.null();
  }
  t.key("createdAt").str(isoTime(p.createdAt)).endObject();
}

Json toJson(const Source& s) {
  // Any type other than "m3u" is written in the xtream form with server, username and password.
  if (s.type == "m3u") return Json{{"type", "m3u"}, {"m3uUrl", s.m3uUrl}};
  return Json{{"type", "xtream"}, {"serverUrl", s.serverUrl}, {"username", s.username}, {"password", s.password}};
}

void write(JsonText& t, const TokenGrant& g, std::int64_t now, const std::string& code) {
  t.beginObject()
      .key("accessToken")
      .str(g.token)
      .key("tokenType")
      .str("Bearer")
      .key("expiresAt")
      .str(isoTime(g.expiresAt))
      .key("expiresIn")
      .integer((g.expiresAt - now) / 1000)
      .key("deviceCode")
      .str(code)
      .endObject();
}

Result<NewPlaylist, Failure> readNewPlaylist(const Json& body) {
  NewPlaylist p;
  std::string type;
  // The type is read first because it decides which source fields are required; only "m3u" and
  // "xtream" pass.
  if (auto f = requiredText(body, "type", type, [](std::string_view s) { return s == "m3u" || s == "xtream"; })) {
    return *f;
  }
  if (auto f = requiredText(body, "name", p.name, validate::displayName)) return *f;
  p.source.type = type;
  if (type == "m3u") {
    if (auto f = requiredText(body, "m3uUrl", p.source.m3uUrl, validate::httpAddress)) return *f;
  } else {
    if (auto f = requiredText(body, "serverUrl", p.source.serverUrl, validate::httpAddress)) return *f;
    if (auto f = requiredText(body, "username", p.source.username, credential)) return *f;
    if (auto f = requiredText(body, "password", p.source.password, credential)) return *f;
  }
  return p;
}

// The database and its companion files (write-ahead log, shared memory)
// hold PIN hashes and encrypted sources: the owner's alone. A missing
// database is created empty with mode 0600 (SQLite gives its companion files
// the database's mode); existing files readable by others are tightened, with
// a warning. Returns why it failed, if it did.
template <typename Log>
std::optional<std::string> ownerOnlyDatabase(const std::filesystem::path& database, Log log) {
#ifndef _WIN32
  // O_CREAT with mode 0600 creates an empty database when none exists, and the umask can only
  // narrow that mode. An existing file is opened without truncation and its mode is unchanged by
  // the call.
  const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create database " + database.string() + ": " + std::strerror(errno);
  ::close(fd);
  // The empty suffix stands for the database itself; the others are the companion files, each of
  // which may or may not exist.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = database.string() + suffix;
    struct stat st {};
    // A file that is missing (stat fails) or already has no group or other bits is skipped without
    // a warning.
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) continue;
    // Masking with 0700 keeps the owner's bits and drops group and other: 0644 becomes 0600.
    if (::chmod(file.c_str(), st.st_mode & 0700) != 0) {
      return "cannot make " + file + " private: " + std::strerror(errno);
    }
    log("warning: " + file + " was readable by other users; made it private to its owner (mode 0600)");
  }
#else
  (void)database;
  (void)log;
#endif
  // On Windows nothing is created or checked, and success is reported.
  return std::nullopt;
}

std::int64_t systemClock() {
  using namespace std::chrono;
  // Milliseconds since the Unix epoch; this is the default clock for Config when none is given.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct Server::Impl {
  Config config;
  std::unique_ptr<Store> store;
  std::unique_ptr<httplib::Server> http;
  // Not owning: it points at the same object that `http` owns, and it stays null for TLS, so each
  // `plain` use is guarded.
  PlainServer* plain = nullptr;  // `http` when serving plain HTTP
  std::thread thread;
  // Set by the listening thread once listen_after_bind returns, including when it fails; stop()
  // polls it from another thread, hence the atomic.
  std::atomic<bool> finished{false};  // the accept loop has returned
  std::uint16_t port = 0;
  std::mutex stopMutex;
  // Guarded by stopMutex, so stop() does its work once however many times it is called, and a
  // destructor after an explicit stop() does nothing.
  bool stopped = false;

  // Every logged line is escaped: paths and values from requests must not
  // be able to start a line of their own.
  void log(std::string_view line) const { config.log(escapeForLog(line)); }

  // The device of the request's bearer token, or the 401 to answer.
  Result<std::int64_t, Failure> authorise(const httplib::Request& req) const {
    constexpr std::string_view kBearer = "Bearer ";
    const auto found = req.headers.find("Authorization");
    const std::string_view header = found == req.headers.end() ? std::string_view() : found->second;
    // The scheme must be exactly "Bearer " followed by at least one character: "Bearer " on its
    // own, "bearer x" or a missing header all get the 401.
    if (header.size() <= kBearer.size() || header.substr(0, kBearer.size()) != kBearer) {
      return Failure{401, "UNAUTHENTICATED", "Sign in first"};
    }
    // Everything after the prefix is passed unchanged as the token; the store decides between a
    // device id and its own failure.
    return store->deviceForToken(header.substr(kBearer.size()));
  }

  // Wraps a handler that needs a signed-in device.
  template <typename F>
  httplib::Server::Handler authed(F f) {
    // Captures `this`, so the Impl must outlive the server's handlers; `f` runs only once the
    // store has accepted the token.
    return [this, f](const httplib::Request& req, httplib::Response& res) {
      const auto device = authorise(req);
      if (!device.ok()) return sendFailure(res, device.error());
      f(device.value(), req, res);
    };
  }

  void routes() {
    edgeRoutes();
    healthRoutes();
    deviceRoutes();
    playlistRoutes();
  }
  void edgeRoutes();
  void healthRoutes();
  void deviceRoutes();
  void playlistRoutes();
};

// What every request passes through: the body's media type, the envelope on
// the library's own answers, internal errors and the access log.
void Server::Impl::edgeRoutes() {
  auto& s = *http;

  // Bodies are JSON and say so. A web page can send text/plain or form posts
  // to a loopback service without asking first (no CORS pre-flight); it
  // cannot send application/json that way. No CORS headers are ever sent.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // A GET without a body passes; POST, PUT and PATCH must declare JSON even when the body is
    // empty, and so must any other method that sends a body.
    const bool hasBody = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    // Unhandled lets routing continue to the matching handler; Handled ends the request with the
    // 415 already written.
    if (!hasBody || jsonContentType(req)) return httplib::Server::HandlerResponse::Unhandled;
    sendFailure(res, Failure{415, "UNSUPPORTED_MEDIA_TYPE", "Request bodies must be application/json"});
    return httplib::Server::HandlerResponse::Handled;
  });

  // Answers the library makes itself (unknown path, body too large, bad
  // request line) carry the envelope too; answers with a body are ours.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // A body already set means a handler's own sendFailure produced this status, so it is left
    // alone.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404:
        sendFailure(res, Failure{404, "NOT_FOUND", "No such endpoint"});
        break;
      case 413:
        sendFailure(res, Failure{413, "PAYLOAD_TOO_LARGE", "The request body is too large"});
        break;
      case 400:
        sendFailure(res, Failure{400, "BAD_REQUEST", "Malformed request"});
        break;
      default: {
        const int status = res.status;
        // Any other status gets a generic code built from its number, for example 405 becomes
        // "HTTP_405".
        sendFailure(res, Failure{status, "HTTP_" + std::to_string(status), "Request failed"});
      }
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  s.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      // Rethrowing is the only way to learn the exception's type: a lost database becomes a 503,
      // and everything else a 500.
      std::rethrow_exception(ep);
    } catch (const StoreUnavailable& e) {
      log("database unavailable on " + req.method + " " + req.path + ": " + e.what());
      return sendFailure(res, Failure{503, "UNAVAILABLE", "The service is unavailable; try again shortly"});
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // The exception text goes only to the log; the client sees a fixed "Internal error".
    log("internal error on " + req.method + " " + req.path + ": " + what);
    sendFailure(res, Failure{500, "INTERNAL", "Internal error"});
  });

  if (config.accessLog) {
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      // One line per answered request with the method, path and final status.
      log(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }
}

void Server::Impl::healthRoutes() {
  // For load balancers: up only while the database answers.
  http->Get("/v1/health", [this](const httplib::Request&, httplib::Response& res) {
    // The database is asked on every probe, so the health answer follows its state with no
    // caching.
    if (!store->reachable()) {
      return sendFailure(res, Failure{503, "UNAVAILABLE", "The database cannot be reached"});
    }
    sendData(res, 200, Json{{"status", "up"}});
  });
}

// Registration, sign-in and the device's own record.
void Server::Impl::deviceRoutes() {
  auto& s = *http;

  s.Post("/v1/device/register", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = parseBody(req);
    if (!body.ok()) return sendFailure(res, body.error());
    std::string code, key;
    // Registration applies the strict code and key formats, while sign-in below only caps lengths;
    // a code malformed for registration therefore still reaches the store when signing in.
    if (auto f = requiredText(body.value(), "deviceCode", code, validate::deviceCode)) return sendFailure(res, *f);
    if (auto f = requiredText(body.value(), "deviceKey", key, validate::deviceKey)) return sendFailure(res, *f);
    const auto info = readInfo(body.value());
    if (!info.ok()) return sendFailure(res, info.error());
    const auto grant = store->registerDevice(code, key, info.value());
    if (!grant.ok()) return sendFailure(res, grant.error());
    // `created` tells a first registration (201, logged) from a repeated one for the same code
    // (200).
    if (grant.value().created) log("registered device " + code);
    // expiresIn is computed against the store's clock at sending time.
    sendDataText(res, grant.value().created ? 201 : 200,
                 [&](JsonText& t) { write(t, grant.value(), store->now(), code); });
  });

  s.Post("/v1/device/auth", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = parseBody(req);
    if (!body.ok()) return sendFailure(res, body.error());
    std::string code, key;
    if (auto f = requiredText(body.value(), "deviceCode", code, anyText)) return sendFailure(res, *f);
    // The key is limited to 256 bytes with no check on its characters.
    if (auto f = requiredText(body.value(), "deviceKey", key, [](std::string_view k) { return k.size() <= 256; })) {
      return sendFailure(res, *f);
    }
    const auto grant = store->authenticate(code, key);
    if (!grant.ok()) return sendFailure(res, grant.error());
    sendDataText(res, 200, [&](JsonText& t) { write(t, grant.value(), store->now(), code); });
  });

  s.Get("/v1/device/status", authed([this](std::int64_t id, const httplib::Request&, httplib::Response& res) {
          const auto d = store->device(id);
          if (!d.ok()) return sendFailure(res, d.error());
          const Device& dev = d.value();
          sendData(res, 200,
                   Json{{"deviceCode", dev.code},
                        {"contentRefreshHours", config.contentRefreshHours},
                        {"features", Json{{"playlistSelfService", dev.selfServiceEffective}}},
                        {"playlistCount", dev.playlistCount},
                        {"registeredAt", isoTime(dev.createdAt)},
                        {"lastSeenAt", isoTime(dev.lastSeenAt)}});
        }));

  s.Patch("/v1/device/info", authed([this](std::int64_t id, const httplib::Request& req, httplib::Response& res) {
            const auto body = parseBody(req);
            if (!body.ok()) return sendFailure(res, body.error());
            const auto info = readInfo(body.value());
            if (!info.ok()) return sendFailure(res, info.error());
            store->updateInfo(id, info.value());
            // Answers an empty object on success; how the store handles absent fields is left to
            // updateInfo.
            sendData(res, 200, Json::object());
          }));
}

// The device's playlists: listing, self-service creation, sources and
// loading reports.
void Server::Impl::playlistRoutes() {
  auto& s = *http;

  s.Get("/v1/device/playlists", authed([this](std::int64_t id, const httplib::Request&, httplib::Response& res) {
          const auto playlists = store->playlists(id);
          sendDataText(res, 200, [&](JsonText& t) {
            t.beginObject().key("playlists").beginArray();
            // Playlists are written in the order the store returns them.
            for (const auto& p : playlists) write(t, p);
            t.endArray().endObject();
          });
        }));

  s.Post("/v1/device/playlists", authed([this](std::int64_t id, const httplib::Request& req, httplib::Response& res) {
           const auto body = parseBody(req);
           if (!body.ok()) return sendFailure(res, body.error());
           const auto newPlaylist = readNewPlaylist(body.value());
           if (!newPlaylist.ok()) return sendFailure(res, newPlaylist.error());
           const auto created = store->createPlaylist(id, newPlaylist.value());
           if (!created.ok()) return sendFailure(res, created.error());
           sendDataText(res, 201, [&](JsonText& t) { write(t, created.value()); });
         }));

  // The single path segment captured by ([^/]+) is the playlist id, read as req.matches[1] and
  // passed to the store unvalidated.
  s.Post(R"(/v1/device/playlists/([^/]+)/source)",
         authed([this](std::int64_t id, const httplib::Request& req, httplib::Response& res) {
           const auto body = parseBody(req);
           if (!body.ok()) return sendFailure(res, body.error());
           std::optional<std::string> pin;
           if (auto f = optionalText(body.value(), "pin", pin, anyText)) return sendFailure(res, *f);
           // An empty PIN counts as no PIN at all, so "" and a missing pin reach the store the
           // same way.
           if (pin && pin->empty()) pin.reset();
           const auto source = store->source(id, req.matches[1], pin);
           if (!source.ok()) return sendFailure(res, source.error());
           sendData(res, 200, toJson(source.value()));
         }));

  s.Post(R"(/v1/device/playlists/([^/]+)/validation)",
         authed([this](std::int64_t id, const httplib::Request& req, httplib::Response& res) {
           const auto body = parseBody(req);
           if (!body.ok()) return sendFailure(res, body.error());
           std::string state;
           std::optional<std::string> expires, detail;
           if (auto f = requiredText(body.value(), "state", state, validate::loadState)) return sendFailure(res, *f);
           if (auto f = optionalText(body.value(), "providerExpiresAt", expires,
                                     [](std::string_view v) { return parseIsoTime(std::string(v)).has_value(); })) {
             return sendFailure(res, *f);
           }
           if (auto f = optionalText(body.value(), "detail", detail, validate::reportDetail)) {
             return sendFailure(res, *f);
           }
           const auto report = store->addReport(id, req.matches[1], state, expires, detail);
           if (!report.ok()) return sendFailure(res, report.error());
           // receivedAt is the clock reading at answer time, taken after the store call.
           sendData(res, 201, Json{{"id", report.value()}, {"receivedAt", isoTime(store->now())}});
         }));
}

Config embeddedConfig(const std::filesystem::path& dataFolder) {
  Config c;
  c.listenHost = "127.0.0.1";
  // Port 0 makes start() bind any free port; port() tells which one was chosen.
  c.listenPort = 0;
  // Database and key sit side by side in the data folder, so start() creates the folder owner-only
  // when it is missing.
  c.databasePath = dataFolder / "service.db";
  c.keyFile = dataFolder / "service.key";
  c.selfServiceDefault = true;
  c.workerThreads = 8;
  return c;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::baseUrl() const {
  const bool tls = !impl_->config.tlsCertFile.empty();
  std::string host = impl_->config.listenHost;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port) + "/v1";
}

void Server::stop() {
  std::lock_guard lock(impl_->stopMutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Idle keep-alive connections end now rather than at their timeout.
  if (impl_->plain) impl_->plain->beginStop();
  // The library's stop() does nothing until its accept loop runs: wait for
  // the loop (or its failure) so that an early stop cannot hang the join.
  while (impl_->thread.joinable() && !impl_->finished) {
    // Polls every millisecond until the accept loop is running or has ended; a failed listen sets
    // `finished` and so ends the wait without calling stop().
    if (impl_->http->is_running()) {
      impl_->http->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joined before finish(), so no new connection can be accepted while the workers drain.
  if (impl_->thread.joinable()) impl_->thread.join();
  // Requests already received are answered, then the threads end.
  if (impl_->plain) impl_->plain->finish();
}

Result<std::unique_ptr<Server>> Server::start(Config config) {
  using Started = Result<std::unique_ptr<Server>>;
  auto impl = std::make_unique<Impl>();
  // Defaults are filled in before `config` is copied into impl, so the store and the handlers see
  // the same clock and log.
  if (!config.clock) config.clock = systemClock;
  if (!config.log) {
    config.log = [](std::string_view line) {
      // A function-local static mutex keeps lines written from different worker threads from
      // interleaving.
      static std::mutex m;
      std::lock_guard lock(m);
      std::cerr << "veldra-service: " << line << '\n';
    };
  }
  // Every setting is checked before any file, folder or connection is touched, so a bad config
  // leaves nothing behind.
  if (config.databasePath.empty()) return Started::failure("no database path given");
  const bool postgres = isPostgresUri(config.databasePath.string());
  // A SQLite key file defaults to the database path plus ".key", for example service.db gives
  // service.db.key; PostgreSQL gets no default.
  if (config.keyFile.empty() && !postgres) config.keyFile = config.databasePath.string() + ".key";
  if (config.databasePoolSize < 1) return Started::failure("the database pool needs at least one connection");
  if (config.pin.maxAttempts < 1 || config.pin.lockSeconds < 1 || config.pin.hashIterations < 1) {
    return Started::failure("the PIN policy needs at least one attempt, one second and one hash round");
  }
  if (config.tokenLifetimeSeconds < 1) return Started::failure("the token lifetime must be at least one second");
  if (config.workerThreads < 1) return Started::failure("at least one worker thread is needed");
  if (config.tlsCertFile.empty() != config.tlsKeyFile.empty()) {
    return Started::failure("TLS needs both a certificate file and a key file");
  }
  impl->config = config;

  std::error_code ec;
  // A data folder made here is the owner's alone.
  const auto folder = config.databasePath.parent_path();
  // The folder is created only when missing, and it is made owner-only only when this call created
  // it; an existing folder keeps its mode.
  if (!postgres && !folder.empty() && !std::filesystem::exists(folder, ec)) {
    if (std::filesystem::create_directories(folder, ec)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
  }

  // A database without its key file cannot be read: refuse before writing
  // anything, rather than leave a new key beside it that can never open it.
  const bool hasDatabase = !postgres && std::filesystem::exists(config.databasePath, ec) &&
                           std::filesystem::file_size(config.databasePath, ec) > 0;
  // Only a non-empty existing file counts as a database, so an empty file left by a failed start
  // does not block a new key.
  if (hasDatabase && !std::filesystem::exists(config.keyFile, ec)) {
    return Started::failure("the database " + config.databasePath.string() + " exists but its key file " +
                            config.keyFile.string() + " is missing; restore the key file from the backup");
  }
  std::string error;
  // loadSourceKey fills `error` when it returns nothing; that text becomes the start failure.
  const auto key = loadSourceKey(config, postgres, error);
  if (!key) return Started::failure(error);
  // The file permissions are checked for SQLite only; warnings go through impl->log, so they are
  // escaped like every other line.
  if (auto failed = postgres ? std::nullopt : ownerOnlyDatabase(config.databasePath, [&](std::string_view line) {
        impl->log(line);
      })) {
    return Started::failure(*failed);
  }
  try {
    StoreOptions options;
    options.tokenLifetimeSeconds = config.tokenLifetimeSeconds;
    options.selfServiceDefault = config.selfServiceDefault;
    options.pinMaxAttempts = config.pin.maxAttempts;
    options.pinLockSeconds = config.pin.lockSeconds;
    options.pinHashIterations = config.pin.hashIterations;
    options.maxPlaylistsPerDevice = config.maxPlaylistsPerDevice;
    options.clock = config.clock;
    options.poolSize = config.databasePoolSize;
    // Any exception while opening, migrating or checking the key ends up in the catch below.
    impl->store = openStore(config.databasePath.string(), *key, options);
  } catch (const std::exception& e) {
    // The address may carry a password: only its kind is named.
    return Started::failure(std::string("cannot open the ") + (postgres ? "PostgreSQL" : "SQLite") + " database " +
                            (postgres ? std::string() : config.databasePath.string() + " ") + "(" + e.what() + ")");
  }

  const auto threads = static_cast<std::size_t>(config.workerThreads);
  if (!config.tlsCertFile.empty()) {
    impl->http = std::make_unique<httplib::SSLServer>(config.tlsCertFile.c_str(), config.tlsKeyFile.c_str());
    if (!impl->http->is_valid()) return Started::failure("cannot load the TLS certificate or key");
    // With TLS the library's own thread pool serves requests; the plain server below gets the same
    // count through EdgeLimits.
    impl->http->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  } else {
    EdgeLimits limits;
    limits.framing.maxBodyBytes = config.maxRequestBytes;
    limits.requestTimeoutMs = config.requestTimeoutSeconds * 1000;
    // Zero or negative limits in the config are raised to one connection.
    limits.maxConnections = static_cast<std::size_t>(std::max(config.maxConnections, 1));
    limits.maxConnectionsPerClient = static_cast<std::size_t>(std::max(config.maxConnectionsPerClient, 1));
    limits.workerThreads = threads;
    auto plain = std::make_unique<PlainServer>(limits);
    impl->plain = plain.get();
    impl->http = std::move(plain);
  }
  impl->http->set_payload_max_length(config.maxRequestBytes);
  // A connection serves up to 10000 requests, and is closed after 5 idle seconds.
  impl->http->set_keep_alive_max_count(10000);
  impl->http->set_keep_alive_timeout(5);
  impl->http->set_tcp_nodelay(true);
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second process bind the same port and take our requests.
  impl->http->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  impl->routes();

  int port = config.listenPort;
  // With port 0 the library picks a free port and returns it; on failure it returns a value that
  // is not positive, as does a fixed port that cannot be bound.
  if (port == 0) {
    port = impl->http->bind_to_any_port(config.listenHost);
  } else if (!impl->http->bind_to_port(config.listenHost, port)) {
    port = -1;
  }
  if (port <= 0) {
    return Started::failure("cannot listen on " + config.listenHost + ":" + std::to_string(config.listenPort));
  }
  impl->port = static_cast<std::uint16_t>(port);
  // Applies only to the plain server; with TLS the library's default backlog stays.
  if (impl->plain) impl->plain->widenBacklog(1024);
  // The thread holds a raw Impl pointer; this is sound because Impl lives inside Server, whose
  // destructor runs stop() and joins the thread before Impl goes away.
  impl->thread = std::thread([i = impl.get()] {
    i->http->listen_after_bind();
    // Set whether listening ended normally or failed, so the wait loop in stop() always ends.
    i->finished = true;
  });
  impl->log("listening on " + config.listenHost + ":" + std::to_string(port));
  // The port is already bound when start() returns, so baseUrl() is usable at once even if the
  // accept loop is not yet running.
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace veldra::service

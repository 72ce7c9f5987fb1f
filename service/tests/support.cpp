/*
 * Runs a real server in-process for each test over a fresh database and drives it over loopback
 * HTTP, with helpers for the admin command line and for inspecting the stored data directly.
 * SetUp() picks the back end, fills `config_` and starts the server; startServer() and
 * stopServer() can then be called in any order the test needs, because the database path, key file
 * and clock stay in `config_` and the fixture. send() is the single path through which post() and
 * get() reach the server, and it checks the JSON envelope of every answer it receives.
 */
#include "support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sqlite3.h>

#include "admin.h"
#include "crypto.h"
#include "test_postgres.h"

namespace veldra::service::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veldra-service-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` holds the created folder's name
  // once it succeeds.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload is used so the destructor never throws; a folder that cannot be
  // removed is left behind.
  std::filesystem::remove_all(path_, ec);
}

std::string deviceCode(int n) {
  // The alphabet has 32 characters, so each one encodes exactly five bits.
  static const char* kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string c = "VLD-";
  // Takes six five-bit groups of n, highest first: n=1 gives "VLD-000001" and n=33 gives
  // "VLD-000011". Only the low 30 bits count, so n and n + 2^30 give the same code.
  for (int k = 5; k >= 0; --k) c += kAlphabet[(n >> (5 * k)) & 31];
  return c;
}

std::string deviceKey(int n) {
  std::string k = "key-" + std::to_string(n) + "-";
  while (k.size() < 43) k += static_cast<char>('a' + k.size() % 26);
  return k;
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

void PrintTo(Backend backend, std::ostream* os) { *os << (backend == Backend::Sqlite ? "Sqlite" : "Postgres"); }

void ServiceFixture::SetUp() {
  now_ = 1'800'000'000'000;  // 2027-01-15, fixed so that expiry tests are exact
  config_.databasePath = dir_.path() / "service.db";
  if (backend() == Backend::Postgres) {
    auto* pg = TestPostgres::shared();
    ASSERT_TRUE(pg);
    // The PostgreSQL database URI replaces the SQLite file path set just above.
    config_.databasePath = pg->createDatabase();
    // Operators provide the key of a shared database; it is never made by the server.
    config_.keyFile = dir_.path() / "service.key";
    std::string error;
    ASSERT_TRUE(crypto::loadOrCreateKey(config_.keyFile, error)) << error;
  }
  config_.pin.hashIterations = 1000;
  config_.workerThreads = 8;
  config_.selfServiceDefault = true;
  config_.accessLog = true;
  auto holder = nowHolder_;
  // The lambda holds its own copy of the shared pointer, so any copy of the clock keeps the
  // counter alive, while advanceSeconds() still moves it for every instance.
  config_.clock = [holder] { return holder->load(); };
  // Captures `this`, so a server must not outlive the fixture; TearDown() stops it.
  config_.log = [this](std::string_view line) {
    std::lock_guard lock(logMutex_);
    log_.emplace_back(line);
  };
  startServer();
}

void ServiceFixture::TearDown() { stopServer(); }

void ServiceFixture::startServer() {
  auto started = Server::start(config_);
  ASSERT_TRUE(started) << started.error();
  server_ = std::move(started).value();
  client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  client_->set_read_timeout(10, 0);
}

void ServiceFixture::stopServer() {
  client_.reset();
  server_.reset();
}

Reply ServiceFixture::send(const std::string& method, const std::string& path, const std::string& body,
                           const std::string& token) {
  httplib::Headers headers{{"Accept", "application/json"}};
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  const std::string full = "/v1" + path;
  httplib::Result r = method == "GET"     ? client_->Get(full, headers)
                      : method == "PATCH" ? client_->Patch(full, headers, body, "application/json")
                                          : client_->Post(full, headers, body, "application/json");
  Reply reply;
  if (!r) {
    // A failed connection is recorded as a test failure, and the returned reply has status 0 and
    // an empty body.
    ADD_FAILURE() << method << " " << path << ": no answer (" << httplib::to_string(r.error()) << ")";
    return reply;
  }
  reply.status = r->status;
  reply.raw = r->body;
  reply.body = json::parse(r->body, nullptr, false);
  // Every answer carries the envelope.
  EXPECT_TRUE(reply.body.is_object()) << r->body;
  if (reply.body.is_object()) {
    EXPECT_TRUE(reply.body["ok"].is_boolean()) << r->body;
    EXPECT_TRUE(reply.body.contains("data")) << r->body;
    const bool ok = reply.body.value("ok", false);
    // `ok` must be true exactly for 2xx statuses.
    EXPECT_EQ(ok, r->status >= 200 && r->status < 300) << r->body;
    if (!ok) {
      EXPECT_TRUE(reply.body["error"]["code"].is_string()) << r->body;
      EXPECT_TRUE(reply.body["error"]["message"].is_string()) << r->body;
    }
  }
  return reply;
}

std::string ServiceFixture::signIn(int n) {
  const auto r =
      post("/device/register",
           {{"deviceCode", deviceCode(n)}, {"deviceKey", deviceKey(n)}, {"deviceType", "pc"}, {"platform", "windows"}});
  // 200 is accepted as well as 201, so signing in an already registered device again still yields
  // a token.
  EXPECT_TRUE(r.status == 201 || r.status == 200) << r.raw;
  return r.status < 300 ? r.data()["accessToken"].get<std::string>() : "";
}

int ServiceFixture::admin(const std::vector<std::string>& args, const std::string& input, std::string* out) {
  // Few PIN hash rounds, as the server under test uses, keep the tests quick.
  const auto configFile = dir_.path() / "admin.json";
  // Written only once per temporary folder; later calls reuse the file.
  if (!std::filesystem::exists(configFile)) std::ofstream(configFile) << R"({"pin": {"hashIterations": 1000}})";
  std::vector<std::string> full{"--config", configFile.string(), "--db", config_.databasePath.string()};
  // The key file is passed only when set, which SetUp() does for PostgreSQL alone.
  if (!config_.keyFile.empty()) {
    full.push_back("--key-file");
    full.push_back(config_.keyFile.string());
  }
  full.insert(full.end(), args.begin(), args.end());
  std::istringstream in(input);
  std::ostringstream o, e;
  const int rc = runAdmin(full, in, o, e);
  // Standard output and error are joined into one string.
  if (out) *out = o.str() + e.str();
  return rc;
}

std::string ServiceFixture::adminAdd(int n, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> full{"add", deviceCode(n)};
  full.insert(full.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(admin(full, input, &out), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string ServiceFixture::databaseBytes() const {
  if (backend() == Backend::Postgres) return TestPostgres::shared()->filesOf(config_.databasePath.string());
  std::string all;
  for (const char* suffix : {"", "-wal"}) {
    // A missing -wal file opens as an empty stream and adds nothing.
    std::ifstream in(config_.databasePath.string() + suffix, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

void ServiceFixture::deleteAllTokens() {
  if (backend() == Backend::Postgres) {
    TestPostgres::query(config_.databasePath.string(), "DELETE FROM tokens");
    return;
  }
  sqlite3* db = nullptr;
  // On failure the assertion returns from this function early.
  ASSERT_EQ(sqlite3_open(config_.databasePath.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM tokens", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::unique_ptr<Server> ServiceFixture::startInstance() {
  // Uses the same `config_`, so the new instance shares the database, key, clock and log with
  // `server_`.
  auto started = Server::start(config_);
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  return std::move(started).value();
}

std::vector<std::string> ServiceFixture::logLines() {
  std::lock_guard lock(logMutex_);
  // Returns a copy taken under the lock, so the caller can read it while servers keep logging.
  return log_;
}

}  // namespace veldra::service::testing

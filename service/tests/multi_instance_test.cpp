// Several service instances on one PostgreSQL database behave as one
// service: what one instance revokes, counts or registers, every instance
// sees at once; a killed instance or a restarted database loses nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "support.h"
#include "test_postgres.h"

extern char** environ;

namespace veldra::service::testing {
namespace {

using MultiInstance = PostgresFixture;

// Runs `send(i)` on `count` threads released together, so that the requests
// meet in the database rather than one after another.
template <typename F>
void together(int count, F send) {
  std::mutex m;
  std::condition_variable go;
  bool released = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(m);
        go.wait(lock, [&] { return released; });
      }
      send(i);
    });
  }
  {
    std::lock_guard lock(m);
    released = true;
  }
  go.notify_all();
  for (auto& t : threads) t.join();
}

Reply request(std::uint16_t port, const std::string& method, const std::string& path, const json& body,
              const std::string& token = "") {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto r =
      method == "GET" ? c.Get("/v1" + path, headers) : c.Post("/v1" + path, headers, body.dump(), "application/json");
  Reply reply;
  if (!r) return reply;
  reply.status = r->status;
  reply.raw = r->body;
  reply.body = json::parse(r->body, nullptr, false);
  return reply;
}

// Every instance must share the key: it is never made by an instance, and it
// may come from the operator's secret store instead of a file.
TEST_F(MultiInstance, TheKeyIsGivenNeverMade) {
  std::ifstream in(config_.keyFile);
  std::string hex;
  in >> hex;
  struct Case {
    std::filesystem::path keyFile;
    std::string keyHex;
    std::string error;  // empty: starts
  };
  const Case cases[] = {
      {"", "", "needs the source key"},
      {dir_.path() / "missing.key", "", "no key file"},
      {"", hex, ""},
      {"", std::string(64, 'a'), "not the key this database was made with"},
      {"", "abc", "not 64 hex digits"},
  };
  for (const auto& c : cases) {
    Config config = config_;
    config.keyFile = c.keyFile;
    config.keyHex = c.keyHex;
    auto started = Server::start(config);
    if (c.error.empty()) {
      EXPECT_TRUE(started) << started.error();
    } else {
      EXPECT_FALSE(started) << c.error;
      EXPECT_NE(started.error().find(c.error), std::string::npos) << started.error();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing.key"));
}

TEST_F(MultiInstance, WhatOneInstanceRevokesEveryInstanceRefuses) {
  auto other = startInstance();
  ASSERT_TRUE(other);
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "M", "--m3u", "http://l.example/a.m3u"});
  ASSERT_EQ(request(other->port(), "GET", "/device/playlists", {}, token).status, 200);

  // Twenty sign-ins on this instance push the first token out.
  const auto credentials = json{{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}};
  for (int i = 0; i < 20; ++i) {
    advanceSeconds(1);
    ASSERT_EQ(post("/device/auth", credentials).status, 200);
  }
  const auto refused = request(other->port(), "GET", "/device/playlists", {}, token);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.code(), "UNAUTHENTICATED");

  // A playlist removed through one instance's database is gone for the other.
  const std::string fresh = post("/device/auth", credentials).data()["accessToken"];
  ASSERT_EQ(request(other->port(), "POST", "/device/playlists/" + id + "/source", json::object(), fresh).status, 200);
  ASSERT_EQ(admin({"remove", id}), 0);
  EXPECT_EQ(request(other->port(), "POST", "/device/playlists/" + id + "/source", json::object(), fresh).status, 404);
  EXPECT_EQ(request(other->port(), "GET", "/device/playlists", {}, fresh).body["data"]["playlists"].size(), 0u);
}

TEST_F(MultiInstance, ConcurrentWrongPinsLockAtExactlyTheConfiguredCount) {
  stopServer();
  config_.pin.maxAttempts = 5;
  startServer();
  auto other = startInstance();
  ASSERT_TRUE(other);
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "Kids", "--m3u", "http://l.example/k.m3u", "--pin", "1234"});
  const std::uint16_t ports[] = {server_->port(), other->port()};

  constexpr int kRequests = 16;
  std::vector<Reply> replies(kRequests);
  together(kRequests, [&](int i) {
    replies[i] = request(ports[i % 2], "POST", "/device/playlists/" + id + "/source", {{"pin", "9999"}}, token);
  });
  std::multiset<int> remaining;
  int locked = 0;
  for (const auto& r : replies) {
    if (r.code() == "PIN_INVALID") remaining.insert(r.body["error"]["attemptsRemaining"].get<int>());
    if (r.code() == "PIN_LOCKED") ++locked;
  }
  // Four wrong PINs counted one by one, the fifth locks, the rest find it locked.
  EXPECT_EQ(remaining, (std::multiset<int>{1, 2, 3, 4}));
  EXPECT_EQ(locked, kRequests - 4);
  // The lock holds on both instances, even for the right PIN.
  for (const auto port : ports) {
    EXPECT_EQ(request(port, "POST", "/device/playlists/" + id + "/source", {{"pin", "1234"}}, token).code(),
              "PIN_LOCKED");
  }
}

TEST_F(MultiInstance, ConcurrentRegistrationsOfOneCodeMakeOneDevice) {
  auto other = startInstance();
  ASSERT_TRUE(other);
  const std::uint16_t ports[] = {server_->port(), other->port()};
  struct Case {
    int code;
    bool sameKey;
    int otherStatus;  // what the requests that do not create get
  };
  for (const Case c : {Case{5, true, 200}, Case{6, false, 409}}) {
    constexpr int kRequests = 12;
    std::vector<int> statuses(kRequests);
    together(kRequests, [&](int i) {
      const auto key = c.sameKey ? deviceKey(c.code) : deviceKey(100 + i);
      statuses[i] =
          request(ports[i % 2], "POST", "/device/register", {{"deviceCode", deviceCode(c.code)}, {"deviceKey", key}})
              .status;
    });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1) << c.code;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.otherStatus), kRequests - 1) << c.code;
    EXPECT_EQ(TestPostgres::query(config_.databasePath.string(),
                                  "SELECT count(*) FROM devices WHERE code = '" + deviceCode(c.code) + "'"),
              "1");
  }
}

// A `veldra-service serve` process on the test database.
class ServiceProcess {
 public:
  ServiceProcess(const std::string& db, const std::string& keyFile) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words{VELDRA_SERVICE_EXE, "serve",       "--db",           db,  "--key-file", keyFile,
                                   "--listen",         "127.0.0.1:0", "--self-service", "on"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    // "listening on http://127.0.0.1:PORT/v1"
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    if (f && fgets(line, sizeof line, f)) {
      const std::string s(line);
      const auto colon = s.rfind(':');
      if (colon != std::string::npos) port_ = static_cast<std::uint16_t>(std::atoi(s.c_str() + colon + 1));
    }
    if (f) fclose(f);
  }
  ~ServiceProcess() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(MultiInstance, AKilledInstanceLosesNothingItAnswered) {
  ServiceProcess victim(config_.databasePath.string(), config_.keyFile.string());
  ASSERT_NE(victim.port(), 0);
  // Registrations and playlist creations run until the process dies under them.
  std::map<int, std::string> answered;  // device -> its created playlist id
  std::thread writer([&] {
    for (int n = 1; n < 100000; ++n) {
      const auto reg = request(victim.port(), "POST", "/device/register",
                               {{"deviceCode", deviceCode(n)}, {"deviceKey", deviceKey(n)}});
      if (reg.status != 201) return;
      const auto created = request(victim.port(), "POST", "/device/playlists",
                                   {{"type", "m3u"}, {"name", "P"}, {"m3uUrl", "http://l.example/p.m3u"}},
                                   reg.body["data"]["accessToken"]);
      if (created.status != 201) return;
      answered[n] = created.body["data"]["id"];
    }
  });
  // Kill once a few dozen writes are in, while the next ones are under way.
  while (std::stoi(TestPostgres::query(config_.databasePath.string(), "SELECT count(*) FROM playlists")) < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  victim.kill();
  writer.join();
  ASSERT_GE(answered.size(), 30u);

  // Everything answered is there, through the other instance.
  for (const auto& [n, id] : answered) {
    const auto auth = post("/device/auth", {{"deviceCode", deviceCode(n)}, {"deviceKey", deviceKey(n)}});
    ASSERT_EQ(auth.status, 200) << n;
    EXPECT_EQ(post("/device/playlists/" + id + "/source", json::object(), auth.data()["accessToken"]).status, 200);
  }
  // Nothing half-written: every device has its token (one transaction each).
  EXPECT_EQ(TestPostgres::query(config_.databasePath.string(),
                                "SELECT count(*) FROM devices d WHERE NOT EXISTS "
                                "(SELECT 1 FROM tokens t WHERE t.device_id = d.id)"),
            "0");
}

TEST_F(MultiInstance, ADatabaseRestartGivesUnavailableThenRecovers) {
  auto* pg = TestPostgres::shared();
  const std::string token = signIn(1);
  adminAdd(1, {"--name", "M", "--m3u", "http://l.example/a.m3u"});
  ASSERT_EQ(get("/health").status, 200);

  // Load on the instance while the database goes away.
  std::atomic<bool> stop{false};
  std::mutex seenMutex;
  std::map<std::string, int> seen;  // status and code -> count
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      while (!stop) {
        const auto r = request(server_->port(), "GET", "/device/playlists", {}, token);
        std::lock_guard lock(seenMutex);
        ++seen[std::to_string(r.status) + " " + (r.status == 200 ? "" : r.code())];
      }
    });
  }
  ASSERT_TRUE(pg->stop());
  const auto down = get("/health");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.code(), "UNAVAILABLE");
  const auto refused = get("/device/playlists", token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.code(), "UNAVAILABLE");
  ASSERT_TRUE(pg->start());

  // The same instance serves again by itself once the database is back: its
  // connections the restart closed are replaced before they are used.
  const auto back = get("/device/playlists", token);
  stop = true;
  for (auto& t : load) t.join();
  EXPECT_EQ(back.status, 200) << back.raw;
  EXPECT_EQ(back.data()["playlists"].size(), 1u);
  EXPECT_EQ(get("/health").status, 200);
  // While it was down, the only failure answered was "unavailable".
  for (const auto& [what, count] : seen) {
    EXPECT_TRUE(what == "200 " || what == "503 UNAVAILABLE") << what << " x" << count;
  }
  EXPECT_GT(seen["503 UNAVAILABLE"], 0);
}

}  // namespace
}  // namespace veldra::service::testing

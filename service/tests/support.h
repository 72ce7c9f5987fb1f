// Test scaffolding: a real server on an ephemeral loopback port over a real
// database (an SQLite file in a fresh temporary folder, or a fresh database
// on the test program's PostgreSQL server), with a clock the test moves.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "veldra/service/service.h"

namespace veldra::service::testing {

using nlohmann::json;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  int status = 0;
  json body;        // the parsed envelope
  std::string raw;  // the body as received
  // Shortcuts into the envelope.
  std::string code() const { return body.contains("error") ? body["error"].value("code", "") : ""; }
  const json& data() const { return body["data"]; }
};

// "VLD-" and six alphabet characters derived from n.
std::string deviceCode(int n);
// A 43-character base64url key derived from n.
std::string deviceKey(int n);

enum class Backend { Sqlite, Postgres };
std::string backendName(const ::testing::TestParamInfo<Backend>& info);
// Names the back end in test listings (and so in CTest's test names).
void PrintTo(Backend backend, std::ostream* os);

class ServiceFixture : public ::testing::Test {
 protected:
  // The back end SetUp() opens; suites run on both override it.
  virtual Backend backend() const { return Backend::Sqlite; }

  void SetUp() override;
  void TearDown() override;

  // Starts (again) with `config_` as the test left it; the database and the
  // clock survive restarts.
  void startServer();
  void stopServer();

  Reply send(const std::string& method, const std::string& path, const std::string& body,
             const std::string& token = "");
  Reply post(const std::string& path, const json& body, const std::string& token = "") {
    return send("POST", path, body.dump(), token);
  }
  Reply get(const std::string& path, const std::string& token = "") { return send("GET", path, "", token); }

  // Registers device n and returns its token.
  std::string signIn(int n);
  // Runs `veldra-service admin --db DB ARGS` in-process; returns the exit code.
  int admin(const std::vector<std::string>& args, const std::string& input = "", std::string* out = nullptr);
  // Adds a playlist for device n through the admin command line; returns its id.
  std::string adminAdd(int n, const std::vector<std::string>& args, const std::string& input = "");
  // Everything written into the database files (main file and write-ahead log).
  std::string databaseBytes() const;
  // Deletes every token behind the server's back, as another program would.
  void deleteAllTokens();
  std::vector<std::string> logLines();

  // Starts another instance on the same database and clock (PostgreSQL).
  std::unique_ptr<Server> startInstance();

  void advanceSeconds(std::int64_t s) { now_ += s * 1000; }

  TempDir dir_;
  Config config_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<httplib::Client> client_;
  std::shared_ptr<std::atomic<std::int64_t>> nowHolder_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::atomic<std::int64_t>& now_ = *nowHolder_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// The suites that run once per back end.
class BothBackends : public ServiceFixture, public ::testing::WithParamInterface<Backend> {
 protected:
  Backend backend() const override { return GetParam(); }
};

// PostgreSQL only (several instances, database restarts).
class PostgresFixture : public ServiceFixture {
 protected:
  Backend backend() const override { return Backend::Postgres; }
};

}  // namespace veldra::service::testing

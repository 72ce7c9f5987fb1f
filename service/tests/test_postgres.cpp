/*
 * Provides one throwaway PostgreSQL server for the whole test program, created on the first call
 * to shared() inside its own temporary folder and reachable only through a Unix socket there. Each
 * test then gets its own database from createDatabase(). query() opens a new connection for every
 * statement, so it keeps working across the stop() and start() calls that tests use to restart the
 * database. A gtest global environment owns the server, and its destructor stops the server and
 * deletes the folder when the program ends.
 */
#include "test_postgres.h"

#include <libpq-fe.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace veldra::service::testing {

namespace {

const char* const kBin = "/usr/lib/postgresql/15/bin/";
const char* const kUser = "veldra";

// Stops the shared server when the test program ends.
class Environment : public ::testing::Environment {
 public:
  void TearDown() override { server.reset(); }
  std::unique_ptr<TestPostgres> server;
};
// AddGlobalTestEnvironment takes ownership of the environment, and its TearDown runs after all
// tests.
Environment* const environment = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

std::string baseUri(const std::filesystem::path& dir, const std::string& database) {
  // The host part of the URI is left empty; the `host` parameter names the socket folder instead.
  return "postgresql://" + std::string(kUser) + "@/" + database + "?host=" + dir.string();
}

}  // namespace

TestPostgres* TestPostgres::shared() {
  if (!environment->server) {
    std::unique_ptr<TestPostgres> made(new TestPostgres());
    if (!made->init()) {
      ADD_FAILURE() << "cannot start the test PostgreSQL server (see " << (made->dir_ / "log").string() << ")";
      // The server slot stays empty, so a later call tries to start a server again.
      return nullptr;
    }
    environment->server = std::move(made);
  }
  return environment->server.get();
}

bool TestPostgres::run(const std::vector<std::string>& argv) const {
  std::vector<std::string> full;
  // When running as root, the tools are run as the postgres user through runuser, because
  // PostgreSQL refuses to run as root.
  if (::geteuid() == 0) full = {"/usr/sbin/runuser", "-u", "postgres", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir_ / "tools.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error goes to the same appended log as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // Succeeds only if the child exited normally with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TestPostgres::init() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veldra-pg-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return false;
  dir_ = pattern;
  if (::geteuid() == 0) {
    const passwd* owner = getpwnam("postgres");
    // The postgres user must own the folder to create the data directory and the socket in it.
    if (!owner || chown(dir_.c_str(), owner->pw_uid, owner->pw_gid) != 0) return false;
  }
  const std::string data = (dir_ / "data").string();
  if (!run({std::string(kBin) + "initdb", "-D", data, "-U", kUser, "-A", "trust", "-E", "UTF8", "--no-sync",
            "--no-instructions"})) {
    return false;
  }
  // Only the socket in our folder; no durability needed for tests.
  std::ofstream(dir_ / "data" / "postgresql.conf", std::ios::app)
      << "listen_addresses = ''\nunix_socket_directories = '" << dir_.string()
      << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 200\n";
  return start();
}

bool TestPostgres::start() {
  // -w waits until the server accepts connections, for up to 60 seconds.
  running_ = run({std::string(kBin) + "pg_ctl", "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w",
                  "-t", "60", "start"});
  return running_;
}

bool TestPostgres::stop() {
  if (!running_) return true;
  // If pg_ctl fails, the server is still counted as running and the call returns false.
  running_ = !run({std::string(kBin) + "pg_ctl", "-D", (dir_ / "data").string(), "-m", "fast", "-w", "stop"});
  return !running_;
}

TestPostgres::~TestPostgres() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TestPostgres::createDatabase() {
  const std::string name = "test" + std::to_string(++databases_);
  // CREATE DATABASE runs over a connection to the built-in postgres database; the counter names
  // the new databases test1, test2 and so on.
  query(baseUri(dir_, "postgres"), "CREATE DATABASE " + name);
  return baseUri(dir_, name);
}

std::string TestPostgres::query(const std::string& uri, const std::string& sql) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(uri.c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), PQclear);
  const auto status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error(sql + ": " + PQresultErrorMessage(r.get()));
  }
  std::string out;
  // Joins the first column of each row with newlines, so a count query gives, for example, "1",
  // and a command with no rows gives "".
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    if (i) out += '\n';
    out += PQgetvalue(r.get(), i, 0);
  }
  return out;
}

std::string TestPostgres::filesOf(const std::string& uri) const {
  // CHECKPOINT writes the modified pages into the data files, so recent writes appear in the bytes
  // read below.
  query(uri, "CHECKPOINT");
  const std::string oid = query(uri, "SELECT oid FROM pg_database WHERE datname = current_database()");
  std::string all;
  // Each database's files sit under base/ in a folder named by its oid; the write-ahead log in
  // pg_wal is shared by every database on the server.
  for (const auto& folder : {dir_ / "data" / "base" / oid, dir_ / "data" / "pg_wal"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
  }
  return all;
}

}  // namespace veldra::service::testing

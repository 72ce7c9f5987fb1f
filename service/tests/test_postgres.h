// A real PostgreSQL server for this test program: started on first use
// (initdb and pg_ctl into a temporary folder, listening only on a Unix socket
// in that folder; as the "postgres" user when the tests run as root) and
// stopped when the program ends. Each test takes a fresh database.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veldra::service::testing {

class TestPostgres {
 public:
  // The program's server, started on the first call. Fails the calling test
  // (and returns null) when it cannot be started.
  static TestPostgres* shared();

  ~TestPostgres();
  TestPostgres(const TestPostgres&) = delete;
  TestPostgres& operator=(const TestPostgres&) = delete;

  // A connection URI of a new, empty database.
  std::string createDatabase();
  // Runs fixed SQL (test set-up and inspection) on the database at `uri`;
  // returns the first column of the rows, joined by newlines. Throws on failure.
  static std::string query(const std::string& uri, const std::string& sql);
  // Everything the server has written for the database at `uri`: its files
  // and the write-ahead log, after a checkpoint.
  std::string filesOf(const std::string& uri) const;

  // Stops (fast shutdown: open connections are cut) and starts the server
  // again on the same socket, as a database restart does.
  bool stop();
  bool start();

 private:
  TestPostgres() = default;
  bool init();
  // Runs a PostgreSQL program, as the server's owner when we are root.
  bool run(const std::vector<std::string>& argv) const;

  std::filesystem::path dir_;  // holds data/, the socket and the log
  int databases_ = 0;
  bool running_ = false;
};

}  // namespace veldra::service::testing

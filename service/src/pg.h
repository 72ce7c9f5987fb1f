// A small RAII wrapper over libpq: one Connection per server connection,
// statements only as prepared statements with bound parameters (each SQL text
// is prepared once per connection and then executed by name). Values travel
// as text, byte strings as binary. Failures throw: StoreUnavailable when the
// connection cannot be made or is lost (the connection is then broken() and
// must be dropped), pg::Error for any other refusal by the server. Not
// thread-safe by itself: one thread uses a connection at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace veldra::service::pg {

using Bytes = std::vector<std::uint8_t>;

class Error : public std::runtime_error {
 public:
  Error(std::string sqlState, const std::string& what) : std::runtime_error(what), state_(std::move(sqlState)) {}
  const std::string& sqlState() const { return state_; }
  bool isUniqueViolation() const { return state_ == "23505"; }

 private:
  std::string state_;
};

// One bound value: text, bytes (sent as binary) or NULL.
struct Param {
  Param(std::nullopt_t) {}                                                         // NOLINT(implicit)
  Param(std::int64_t v) : value(std::to_string(v)) {}                              // NOLINT(implicit)
  Param(int v) : value(std::to_string(v)) {}                                       // NOLINT(implicit)
  Param(bool v) : value(v ? "true" : "false") {}                                   // NOLINT(implicit)
  Param(std::string_view v) : value(std::string(v)) {}                             // NOLINT(implicit)
  Param(const std::string& v) : value(v) {}                                        // NOLINT(implicit)
  Param(const char* v) : value(std::string(v)) {}                                  // NOLINT(implicit)
  Param(const Bytes& v) : value(std::string(v.begin(), v.end())), binary(true) {}  // NOLINT(implicit)
  template <typename T>
  Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param(std::nullopt)) {}  // NOLINT(implicit)

  std::optional<std::string> value;
  bool binary = false;
};

// The rows of one statement; columns are 0-based, values read as text.
class Result {
 public:
  explicit Result(pg_result* r) : r_(r) {}
  ~Result();
  Result(Result&& other) noexcept : r_(other.r_) { other.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&&) = delete;

  int rows() const;
  bool ok(int status) const;  // an ExecStatusType value
  const pg_result* raw() const { return r_; }
  bool isNull(int row, int column) const;
  std::string text(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  bool boolean(int row, int column) const;
  Bytes bytes(int row, int column) const;  // a bytea column
  std::optional<std::string> optText(int row, int column) const;
  std::optional<std::int64_t> optInteger(int row, int column) const;

 private:
  pg_result* r_;
};

class Connection {
 public:
  // `uri`: a libpq connection URI or keyword string. Throws StoreUnavailable.
  explicit Connection(const std::string& uri);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement (prepared on first use on this connection).
  Result exec(const std::string& sql, std::initializer_list<Param> params = {});
  // One fixed statement without parameters and without preparing it (schema
  // changes, which are run once). Never for text built from input.
  Result execScript(const std::string& sql);
  // True once the server connection is gone.
  bool broken() const;
  // True when no transaction is open (nor left failed) on the connection.
  bool idle() const;
  // Reads what the server sent while the connection lay unused, without
  // waiting: false when the server has closed it (a restart, a shutdown).
  bool alive();

 private:
  [[noreturn]] void fail(const pg_result* raw) const;

  pg_conn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

// BEGIN ... COMMIT on one connection, rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& c_;
  bool done_ = false;
};

}  // namespace veldra::service::pg

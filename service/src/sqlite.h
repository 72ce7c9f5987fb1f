// A small RAII wrapper over SQLite: one Database per connection, statements
// only through prepare() with bound parameters. Failures throw SqlError; the
// store turns them into answers at its boundary. Not thread-safe by itself:
// the owner serialises use of a connection.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace veldra::service::sql {

class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  bool isConstraint() const;

 private:
  int code_;
};

using Blob = std::vector<std::uint8_t>;

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in SQL "?".
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const Blob& blob);
  Statement& bindNull(int index);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }

  // True while a row is available; false when done.
  bool step();
  // Runs to completion (for statements without result rows).
  void run();
  // Clears bindings and rewinds, so that the statement can run again.
  void reset();

  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  std::optional<std::int64_t> optInteger(int column) const;
  Blob blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A cached statement lent out by Database::prepare: rewound and cleared of
// its bindings when the loan ends, so that no read stays open between uses.
class Stmt {
 public:
  explicit Stmt(Statement& s) : s_(&s) {}
  ~Stmt() {
    if (s_) s_->reset();
  }
  Stmt(Stmt&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;

  template <typename... A>
  Statement& bind(A&&... a) {
    return s_->bind(std::forward<A>(a)...);
  }
  Statement& bindNull(int index) { return s_->bindNull(index); }
  bool step() { return s_->step(); }
  void run() { s_->run(); }
  void reset() { s_->reset(); }
  bool isNull(int column) const { return s_->isNull(column); }
  std::int64_t integer(int column) const { return s_->integer(column); }
  std::string text(int column) const { return s_->text(column); }
  std::optional<std::string> optText(int column) const { return s_->optText(column); }
  std::optional<std::int64_t> optInteger(int column) const { return s_->optInteger(column); }
  Blob blob(int column) const { return s_->blob(column); }
  const Statement& operator*() const { return *s_; }

 private:
  Statement* s_;
};

class Database {
 public:
  // Opens or creates the file. Throws SqlError.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // For fixed schema and pragma text only: never for statements with input.
  void execScript(const char* sql);
  // Prepares `sql` once per connection and lends the statement out; a
  // statement must not be borrowed twice at the same time.
  Stmt prepare(const std::string& sql);
  std::int64_t changes() const;

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace veldra::service::sql

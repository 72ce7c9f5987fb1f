/*
 * Turns the SQLite C API into objects whose failures throw SqlError with the SQLite result code
 * and message. A Database owns one connection and a cache of prepared Statements keyed by their
 * SQL text. prepare() lends a cached Statement out as a Stmt, which rewinds it and clears its
 * bindings when the loan ends. A Transaction issues BEGIN IMMEDIATE when made and ROLLBACK when
 * destroyed, unless commit() ran first.
 */
#include "sqlite.h"

#include <sqlite3.h>

namespace veldra::service::sql {

namespace {

// Takes the connection's latest message when there is a connection, else the fixed text for the
// code alone; it always throws.
[[noreturn]] void fail(sqlite3* db, int rc) { throw SqlError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)); }

}  // namespace

// Extended result codes, switched on for each Database, keep the primary code in the low byte, so
// a unique or foreign-key failure still counts here as a constraint failure.
bool SqlError::isConstraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may end before step()
  // runs.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, const Blob& blob) {
  const int rc = sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement is rewound before throwing, so it leaves no step in progress while the exception
  // unwinds.
  sqlite3_reset(stmt_);
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  // A NULL column yields a null pointer and becomes an empty string; optText() is the way to tell
  // NULL apart.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

Blob Statement::blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? Blob(p, p + n) : Blob();
}

Database::Database(const std::string& path) {
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite may return a handle even when opening fails, so the message is read from it before it
  // is closed.
  if (rc != SQLITE_OK) {
    const std::string what = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError(rc, what);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  cache_.clear();  // statements are finalized before the connection closes
  sqlite3_close(db_);
}

// The unique_ptr keeps each Statement at a fixed address while the map grows, so lent Stmts stay
// valid; the same SQL text always gets the same Statement.
Stmt Database::prepare(const std::string& sql) {
  auto& slot = cache_[sql];
  if (!slot) slot = std::make_unique<Statement>(db_, sql);
  return Stmt(*slot);
}

void Database::execScript(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string what = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqlError(rc, what);
  }
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

Transaction::Transaction(Database& db) : db_(db) { db_.execScript("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.execScript("ROLLBACK");
    } catch (const SqlError&) {
      // Nothing left to undo: SQLite already rolled the transaction back.
    }
  }
}

void Transaction::commit() {
  db_.execScript("COMMIT");
  done_ = true;
}

}  // namespace veldra::service::sql

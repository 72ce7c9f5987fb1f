#include "pg.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

#include "store.h"

namespace veldra::service::pg {

namespace {

// A connection attempt gives up after this long, so that a database host
// that does not answer makes requests fail rather than hang.
constexpr const char* kConnectTimeoutSeconds = "5";

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result::~Result() { PQclear(r_); }

int Result::rows() const { return PQntuples(r_); }

bool Result::ok(int status) const { return r_ && PQresultStatus(r_) == status; }

bool Result::isNull(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }

std::string Result::text(int row, int column) const {
  return std::string(PQgetvalue(r_, row, column), static_cast<std::size_t>(PQgetlength(r_, row, column)));
}

std::int64_t Result::integer(int row, int column) const {
  return std::strtoll(PQgetvalue(r_, row, column), nullptr, 10);
}

bool Result::boolean(int row, int column) const { return PQgetvalue(r_, row, column)[0] == 't'; }

Bytes Result::bytes(int row, int column) const {
  // bytea in text form: "\x" and two hex digits per byte.
  const std::string t = text(row, column);
  Bytes out;
  if (t.size() < 2 || t[0] != '\\' || t[1] != 'x') return out;
  out.reserve((t.size() - 2) / 2);
  for (std::size_t i = 2; i + 1 < t.size(); i += 2) {
    const int hi = hexValue(t[i]), lo = hexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return Bytes();
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::string> Result::optText(int row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return text(row, column);
}

std::optional<std::int64_t> Result::optInteger(int row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return integer(row, column);
}

Connection::Connection(const std::string& uri) {
  // The URI is expanded in place of "dbname", so that its own
  // connect_timeout, if any, overrides the default before it.
  const char* const keys[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {kConnectTimeoutSeconds, uri.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreUnavailable("cannot connect to the database: " + why);
  }
  // Server notices ("already exists, skipping") are not for the operator.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::broken() const { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }

bool Connection::alive() { return conn_ && PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK; }

bool Connection::idle() const { return conn_ && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

// Throws for a failed result: StoreUnavailable when the connection is gone
// or the server is shutting down or starting, pg::Error otherwise.
[[noreturn]] void Connection::fail(const pg_result* raw) const {
  const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlState = state ? state : "";
  const std::string message = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
  // Class 08: connection exceptions; 57P01-57P03: shut down or not yet up.
  if (broken() || sqlState.rfind("08", 0) == 0 || sqlState.rfind("57P", 0) == 0) {
    throw StoreUnavailable("the database is unavailable: " + message);
  }
  throw Error(sqlState, message);
}

Result Connection::exec(const std::string& sql, std::initializer_list<Param> params) {
  if (broken()) throw StoreUnavailable("the database connection is closed");
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    const std::string name = "s" + std::to_string(prepared_.size());
    Result made(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    if (!made.ok(PGRES_COMMAND_OK)) fail(made.raw());
    it = prepared_.emplace(sql, name).first;
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  values.reserve(params.size());
  for (const auto& p : params) {
    values.push_back(p.value ? p.value->data() : nullptr);
    lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  Result result(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                               lengths.data(), formats.data(), 0));
  if (!result.ok(PGRES_COMMAND_OK) && !result.ok(PGRES_TUPLES_OK)) fail(result.raw());
  return result;
}

Result Connection::execScript(const std::string& sql) {
  if (broken()) throw StoreUnavailable("the database connection is closed");
  Result result(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!result.ok(PGRES_COMMAND_OK) && !result.ok(PGRES_TUPLES_OK)) fail(result.raw());
  return result;
}

Transaction::Transaction(Connection& c) : c_(c) { c_.exec("BEGIN"); }

Transaction::~Transaction() {
  if (done_ || c_.broken()) return;
  try {
    c_.exec("ROLLBACK");
  } catch (const std::exception&) {
    // The connection is then broken and its owner drops it.
  }
}

void Transaction::commit() {
  c_.exec("COMMIT");
  done_ = true;
}

}  // namespace veldra::service::pg

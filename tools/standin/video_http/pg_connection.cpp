#include "pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <fmt/format.h>

namespace veil::standin {

namespace {

std::string Trimmed(const char* text) {
  std::string value = text ? text : "";
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace

bool PgError::IsBadInput() const {
  // Class 22 is "data exception"; 42601 is the syntax error raised for malformed
  // tsvector and tsquery texts; 23503 a foreign key that points nowhere.
  return sqlState_.rfind("22", 0) == 0 || sqlState_ == "42601" || sqlState_ == "23503";
}

bool PgError::IsUnavailable() const {
  return sqlState_.empty() || sqlState_.rfind("08", 0) == 0 || sqlState_.rfind("57P", 0) == 0;
}

const std::optional<std::string>& PgResult::at(std::size_t row, const std::string& column) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == column) return rows_.at(row).at(i);
  }
  throw Error(fmt::format("no column {} in the result", column));
}

PgConnection::PgConnection(const std::string& connectionString) : conn_(PQconnectdb(connectionString.c_str())) {
  if (conn_ == nullptr) throw PgError("connect: out of memory", "");
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string message = Trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("connect: " + message, "");
  }
  // Server notices (such as the one for a tsquery without lexemes) carry nothing a
  // caller acts on; libpq would print them to standard error.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

bool PgConnection::healthy() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

bool PgConnection::Alive() {
  // A session the server ended leaves its last words (a FATAL notice) and then the end of
  // the stream; libpq notices the end only on a read of its own, so read while anything
  // is waiting. The socket is non-blocking, and an idle healthy session has nothing waiting.
  for (int reads = 0; reads < 8 && healthy(); ++reads) {
    pollfd waiting{PQsocket(conn_), POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) break;
    if (PQconsumeInput(conn_) == 0) return false;
  }
  return healthy();
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);

  PGresult* raw = params.empty() ? PQexec(conn_, sql.c_str())
                                 : PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                values.data(), nullptr, nullptr, 0);
  std::unique_ptr<PGresult, decltype(&PQclear)> result(raw, &PQclear);
  if (!result) throw PgError(Trimmed(PQerrorMessage(conn_)), "");
  ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    throw PgError(Trimmed(PQresultErrorMessage(result.get())), state ? state : "");
  }

  PgResult out;
  int columns = PQnfields(result.get());
  for (int c = 0; c < columns; ++c) out.columns_.emplace_back(PQfname(result.get(), c));
  int rows = PQntuples(result.get());
  for (int r = 0; r < rows; ++r) {
    std::vector<std::optional<std::string>> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result.get(), r, c), static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
      }
    }
    out.rows_.push_back(std::move(row));
  }
  return out;
}

PgPool::Lease::~Lease() {
  if (!conn_ || !conn_->healthy()) return;
  std::lock_guard lock(pool_->mutex_);
  pool_->idle_.push_back(std::move(conn_));
}

PgPool::Lease PgPool::Acquire() {
  for (;;) {
    std::unique_ptr<PgConnection> conn;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (conn->Alive()) return Lease(*this, std::move(conn));
  }
  return Lease(*this, std::make_unique<PgConnection>(connectionString_));
}

std::string QuoteConnValue(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace veil::standin

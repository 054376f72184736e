#pragma once
// A thin owner of one libpq connection: parameterised statements in text format,
// results as rows of optional texts, failures as PgError carrying the SQLSTATE.
// Not safe for use by two threads at once; PgPool hands connections out one by one.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

struct pg_conn;

namespace veil::standin {

class PgError : public Error {
 public:
  PgError(const std::string& message, std::string sqlState) : Error(message), sqlState_(std::move(sqlState)) {}
  // Five-character SQLSTATE; empty when the failure did not come from the server.
  const std::string& sqlState() const { return sqlState_; }
  // True for server errors caused by the values sent (bad syntax of a tsvector or
  // tsquery text, an invalid UUID, a value out of range, a broken foreign key).
  bool IsBadInput() const;
  // True when the database could not be reached or ended the session (no SQLSTATE from
  // the server, class 08 "connection exception", class 57P "operator intervention").
  bool IsUnavailable() const;

 private:
  std::string sqlState_;
};

using PgParam = std::optional<std::string>;  // nullopt is SQL NULL

class PgResult {
 public:
  std::size_t rows() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Value of a named column; nullopt for NULL. Throws veil::Error for an unknown column.
  const std::optional<std::string>& at(std::size_t row, const std::string& column) const;
  // Value of a named column, "" for NULL.
  std::string text(std::size_t row, const std::string& column) const { return at(row, column).value_or(""); }

 private:
  friend class PgConnection;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::optional<std::string>>> rows_;
};

class PgConnection {
 public:
  // Connects; throws PgError with libpq's message when that fails.
  explicit PgConnection(const std::string& connectionString);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement with $1... parameters (or several statements without any).
  // Throws PgError on failure.
  PgResult Exec(const std::string& sql, const std::vector<PgParam>& params = {});
  bool healthy() const;
  // Reads whatever the server sent since the last statement, without waiting: false
  // when the server has ended the session meanwhile (a restart, an administrator).
  bool Alive();

 private:
  pg_conn* conn_ = nullptr;
};

// A small locked pool: Acquire reuses an idle connection that is still alive or opens a
// new one, so that a database restart costs no failed statement; the lease returns it on
// destruction (or drops it when it went bad).
class PgPool {
 public:
  explicit PgPool(std::string connectionString) : connectionString_(std::move(connectionString)) {}

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    ~Lease();
    PgConnection& operator*() { return *conn_; }
    PgConnection* operator->() { return conn_.get(); }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  Lease Acquire();

 private:
  std::string connectionString_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
};

// A libpq connection-string value in single quotes, with \ and ' escaped.
std::string QuoteConnValue(const std::string& value);

}  // namespace veil::standin

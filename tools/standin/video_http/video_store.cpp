/*
 * Builds the SQL for channels, records and remembered search texts, and converts result rows to
 * structs. The constructor creates the tables that the other methods rely on. Creates and updates
 * write first, then read the row back through the same SELECT that the getters use, so their
 * results have one shape. Both searches go through the Search template, which pairs the query with
 * the storing of its text in one transaction. Request values travel as parameters, not as parts of
 * the SQL text.
 */
#include "video_store.h"

#include <cctype>
#include <limits>

namespace veil::standin {

namespace {

// The tables are created only when missing, so existing rows survive a restart, but a column
// changed here does not reach a table that already exists. channels must come before records,
// which references it. The ids are random, so seq supplies the order of insertion for lists and
// ties.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS channels (
  seq bigserial UNIQUE,
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name text NOT NULL DEFAULT '',
  description text NOT NULL DEFAULT '',
  ts_vector tsvector,
  created_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE TABLE IF NOT EXISTS records (
  seq bigserial UNIQUE,
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  channel_id uuid REFERENCES channels(id),
  name text NOT NULL DEFAULT '',
  description text NOT NULL DEFAULT '',
  ts_vector tsvector,
  uploaded_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE TABLE IF NOT EXISTS suggestions (
  seq bigserial UNIQUE,
  object_type text NOT NULL,
  suggest_text text NOT NULL,
  suggest_tsvector tsvector NOT NULL,
  UNIQUE (object_type, suggest_text)
);
)sql";

// RFC 3339 in UTC with microseconds, the form the gateway's decoder reads.
#define VEIL_RFC3339(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')"

// Expects the channels table under the alias "c". ChannelAt looks the columns up by these names,
// so a renamed alias must change in both places. records_count is counted at each read and needs
// no upkeep when records are added or moved.
constexpr const char* kChannelColumns =
    "c.id::text AS id, c.name, c.description, " VEIL_RFC3339("c.created_at") " AS created_at, "
    "(SELECT count(*) FROM records x WHERE x.channel_id = c.id) AS records_count";

// Expects the aliases "r" and "c", with "c" from a left join. For a record without a channel the
// joined columns are NULL, but the count is still 0; channel_id is therefore the column that tells
// whether there is a channel.
constexpr const char* kRecordColumns =
    "r.id::text AS id, r.name, r.description, " VEIL_RFC3339("r.uploaded_at") " AS uploaded_at, "
    "c.id::text AS channel_id, c.name AS channel_name, c.description AS channel_description, "
    VEIL_RFC3339("c.created_at") " AS channel_created_at, "
    "(SELECT count(*) FROM records x WHERE x.channel_id = c.id) AS channel_records_count";

#undef VEIL_RFC3339

const std::string kSelectChannels = std::string("SELECT ") + kChannelColumns + " FROM channels c";
// The left join keeps records that have no channel; an inner join would drop them.
const std::string kSelectRecords =
    std::string("SELECT ") + kRecordColumns + " FROM records r LEFT JOIN channels c ON c.id = r.channel_id";

ChannelRow ChannelAt(const PgResult& result, std::size_t row) {
  ChannelRow channel;
  channel.id = result.text(row, "id");
  channel.name = result.text(row, "name");
  channel.description = result.text(row, "description");
  channel.createdAt = result.text(row, "created_at");
  channel.recordsCount = std::stoll(result.text(row, "records_count"));
  return channel;
}

// Needs the columns of kRecordColumns.
RecordRow RecordAt(const PgResult& result, std::size_t row) {
  RecordRow record;
  record.id = result.text(row, "id");
  record.name = result.text(row, "name");
  record.description = result.text(row, "description");
  record.uploadedAt = result.text(row, "uploaded_at");
  // A NULL channel_id means that the join found no channel, and record.channel stays empty, which
  // RecordJson shows as null.
  if (result.at(row, "channel_id")) {
    ChannelRow channel;
    channel.id = result.text(row, "channel_id");
    channel.name = result.text(row, "channel_name");
    channel.description = result.text(row, "channel_description");
    channel.createdAt = result.text(row, "channel_created_at");
    channel.recordsCount = std::stoll(result.text(row, "channel_records_count"));
    record.channel = std::move(channel);
  }
  return record;
}

// Converts the rows in result order; the row type must be named by the caller, since it cannot be
// deduced from the arguments.
template <typename Row, typename Convert>
std::vector<Row> Rows(const PgResult& result, Convert convert) {
  std::vector<Row> rows;
  rows.reserve(result.rows());
  for (std::size_t i = 0; i < result.rows(); ++i) rows.push_back(convert(result, i));
  return rows;
}

// LIMIT and OFFSET of a page; nullopt when the page lies beyond any possible row.
std::optional<std::pair<std::int64_t, std::int64_t>> PageWindow(const SearchQuery& query) {
  // Values below 1 get the defaults, which covers the 0 that the routes pass for an absent member.
  // Page 3 with limit 0 becomes limit 18 and offset 36.
  std::int64_t limit = query.limit < 1 ? 18 : query.limit;
  std::int64_t page = query.page < 1 ? 1 : query.page;
  // Dividing the maximum by the limit tests the product below without computing it, so (page - 1)
  // * limit cannot overflow. limit is at least 1 here, so the division is valid.
  if (page - 1 > std::numeric_limits<std::int64_t>::max() / limit) return std::nullopt;
  return std::make_pair(limit, (page - 1) * limit);
}

// The ORDER BY of a search; the sort key is chosen from fixed texts, never spliced in.
std::string SearchOrder(const std::string& sort, const char* table) {
  const std::string t(table);
  // The two tables name their time column differently, so it follows from the alias.
  const std::string created = t == "r" ? "r.uploaded_at" : "c.created_at";
  if (sort == "new") return " ORDER BY " + created + " DESC, " + t + ".seq DESC";
  // Relies on the search SQL exposing the parsed query as q.query. seq settles equal ranks, oldest
  // first, so that rows do not shift between pages from one request to the next.
  return " ORDER BY ts_rank(" + t + ".ts_vector, q.query) DESC, " + t + ".seq";
}

// True for the empty text as well. The cast matters because isspace is undefined for negative
// values, which bytes above 127 can have as plain char.
bool IsBlank(const std::string& text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Runs a search and remembers its text in one transaction, so that a malformed
// suggestion vector leaves nothing behind.
template <typename Row, typename Convert>
std::vector<Row> Search(PgPool& pool, const SearchQuery& query, const std::string& objectType, const std::string& sql,
                        Convert convert) {
  auto conn = pool.Acquire();
  conn->Exec("BEGIN");
  try {
    std::vector<Row> rows;
    auto window = PageWindow(query);
    // A blank query or a page out of range skips only the SELECT and gives no rows; the search
    // text below is still remembered.
    if (!IsBlank(query.tsQuery) && window) {
      // The order of the values must match $1 (query), $2 (limit) and $3 (offset) in the SQL of
      // both searches. The numbers go as text and are cast to bigint there.
      rows = Rows<Row>(conn->Exec(sql, {query.tsQuery, std::to_string(window->first), std::to_string(window->second)}),
                       convert);
    }
    // A text already stored for this type keeps its first vector and its place in the order; the
    // conflict clause makes the repeat a silent no-op instead of an error that would fail the
    // search.
    if (!query.suggestText.empty()) {
      conn->Exec(
          "INSERT INTO suggestions (object_type, suggest_text, suggest_tsvector) VALUES ($1, $2, $3::tsvector) "
          "ON CONFLICT (object_type, suggest_text) DO NOTHING",
          {objectType, query.suggestText, query.suggestTsvector});
    }
    conn->Exec("COMMIT");
    return rows;
  } catch (...) {
    try {
      conn->Exec("ROLLBACK");
    } catch (...) {
      // A broken connection is dropped by the pool; the first failure is the one to report.
    }
    // Rethrows the first failure with its type intact, so the routes can still tell bad input from
    // an outage.
    throw;
  }
}

}  // namespace

// 32 hexadecimal digits and 4 hyphens make 36 characters, with the hyphens at 8, 13, 18 and 23.
// Both letter cases pass. The store calls this before casting an id to uuid, so a malformed id
// reads as "not found" rather than raising a server error.
bool IsUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

VideoStore::VideoStore(std::string connectionString) : pool_(std::move(connectionString)) {
  auto conn = pool_.Acquire();
  // The text holds several statements, which PostgreSQL accepts in one string only when no
  // parameters go with it.
  conn->Exec(kSchema);
}

// An absent name or description is sent as the empty text, because an explicit NULL would violate
// NOT NULL; the column default applies only to columns left out of the INSERT. An absent vector
// goes as NULL.
ChannelRow VideoStore::CreateChannel(const ChannelFields& fields) {
  auto conn = pool_.Acquire();
  PgResult inserted = conn->Exec(
      "INSERT INTO channels (name, description, ts_vector) VALUES ($1, $2, $3::tsvector) RETURNING id::text AS id",
      {fields.name.value_or(""), fields.description.value_or(""), fields.tsVector});
  return ChannelAt(conn->Exec(kSelectChannels + " WHERE c.id = $1::uuid", {inserted.text(0, "id")}), 0);
}

std::optional<ChannelRow> VideoStore::GetChannel(const std::string& id) {
  if (!IsUuidText(id)) return std::nullopt;
  auto conn = pool_.Acquire();
  PgResult result = conn->Exec(kSelectChannels + " WHERE c.id = $1::uuid", {id});
  if (result.empty()) return std::nullopt;
  return ChannelAt(result, 0);
}

// COALESCE keeps the stored value where the parameter is NULL, that is, not given. An empty text
// is not NULL and does overwrite. With no fields given the row still matches, so the channel is
// returned unchanged.
std::optional<ChannelRow> VideoStore::UpdateChannel(const std::string& id, const ChannelFields& fields) {
  if (!IsUuidText(id)) return std::nullopt;
  auto conn = pool_.Acquire();
  PgResult updated = conn->Exec(
      "UPDATE channels SET name = COALESCE($2, name), description = COALESCE($3, description), "
      "ts_vector = COALESCE($4::tsvector, ts_vector) WHERE id = $1::uuid RETURNING id",
      {id, fields.name, fields.description, fields.tsVector});
  // RETURNING yields a row only when the id matched, which tells an unknown channel from an update
  // that changed nothing.
  if (updated.empty()) return std::nullopt;
  return ChannelAt(conn->Exec(kSelectChannels + " WHERE c.id = $1::uuid", {id}), 0);
}

std::vector<ChannelRow> VideoStore::ListChannels() {
  auto conn = pool_.Acquire();
  return Rows<ChannelRow>(conn->Exec(kSelectChannels + " ORDER BY c.seq"), ChannelAt);
}

RecordRow VideoStore::CreateRecord(const RecordFields& fields) {
  // Turns an unknown channel into a BadInputError before the foreign key would reject the INSERT.
  // The check takes its own connection and comes before Acquire, so this call does not hold two at
  // once.
  if (fields.channelId && !GetChannel(*fields.channelId)) throw BadInputError("unknown channel_id");
  auto conn = pool_.Acquire();
  PgResult inserted = conn->Exec(
      "INSERT INTO records (name, description, ts_vector, channel_id) VALUES ($1, $2, $3::tsvector, $4::uuid) "
      "RETURNING id::text AS id",
      {fields.name.value_or(""), fields.description.value_or(""), fields.tsVector, fields.channelId});
  return RecordAt(conn->Exec(kSelectRecords + " WHERE r.id = $1::uuid", {inserted.text(0, "id")}), 0);
}

std::optional<RecordRow> VideoStore::GetRecord(const std::string& id) {
  if (!IsUuidText(id)) return std::nullopt;
  auto conn = pool_.Acquire();
  PgResult result = conn->Exec(kSelectRecords + " WHERE r.id = $1::uuid", {id});
  if (result.empty()) return std::nullopt;
  return RecordAt(result, 0);
}

// The id's form is checked first, so a malformed record id gives nullopt even when channelId is
// unknown too. A channelId that is not given leaves the record in its channel.
std::optional<RecordRow> VideoStore::UpdateRecord(const std::string& id, const RecordFields& fields) {
  if (!IsUuidText(id)) return std::nullopt;
  if (fields.channelId && !GetChannel(*fields.channelId)) throw BadInputError("unknown channel_id");
  auto conn = pool_.Acquire();
  PgResult updated = conn->Exec(
      "UPDATE records SET name = COALESCE($2, name), description = COALESCE($3, description), "
      "ts_vector = COALESCE($4::tsvector, ts_vector), channel_id = COALESCE($5::uuid, channel_id) "
      "WHERE id = $1::uuid RETURNING id",
      {id, fields.name, fields.description, fields.tsVector, fields.channelId});
  if (updated.empty()) return std::nullopt;
  return RecordAt(conn->Exec(kSelectRecords + " WHERE r.id = $1::uuid", {id}), 0);
}

std::vector<RecordRow> VideoStore::ListRecords() {
  auto conn = pool_.Acquire();
  return Rows<RecordRow>(conn->Exec(kSelectRecords + " ORDER BY r.seq"), RecordAt);
}

// The one-row subquery q parses the query text once, for both the match and the rank. A channel
// whose ts_vector is NULL does not match, since @@ then yields NULL.
std::vector<ChannelRow> VideoStore::SearchChannels(const SearchQuery& query) {
  const std::string sql = std::string("SELECT ") + kChannelColumns +
                          " FROM channels c, (SELECT $1::tsquery AS query) q WHERE c.ts_vector @@ q.query" +
                          SearchOrder(query.sort, "c") + " LIMIT $2::bigint OFFSET $3::bigint";
  return Search<ChannelRow>(pool_, query, "channel", sql, ChannelAt);
}

// The vector matched is the record's own; the channel is joined only to fill the answer.
std::vector<RecordRow> VideoStore::SearchRecords(const SearchQuery& query) {
  const std::string sql = std::string("SELECT ") + kRecordColumns +
                          " FROM records r LEFT JOIN channels c ON c.id = r.channel_id, "
                          "(SELECT $1::tsquery AS query) q WHERE r.ts_vector @@ q.query" +
                          SearchOrder(query.sort, "r") + " LIMIT $2::bigint OFFSET $3::bigint";
  return Search<RecordRow>(pool_, query, "record", sql, RecordAt);
}

std::vector<SuggestionRow> VideoStore::Suggestions(const std::string& objectType, const std::string& tsQuery,
                                                   std::int64_t limit) {
  std::vector<SuggestionRow> suggestions;
  // A blank query returns no suggestions without taking a connection.
  if (IsBlank(tsQuery)) return suggestions;
  auto conn = pool_.Acquire();
  PgResult result = conn->Exec(
      "SELECT suggest_text FROM suggestions WHERE ($1::text = '' OR object_type = $1::text) "
      "AND suggest_tsvector @@ $2::tsquery ORDER BY seq LIMIT $3::bigint",
      {objectType, tsQuery, std::to_string(limit)});
  for (std::size_t i = 0; i < result.rows(); ++i) {
    // Numbers the rows from 1 within this answer: the first row, i = 0, gets order index 1.
    suggestions.push_back({result.text(i, "suggest_text"), static_cast<std::int64_t>(i) + 1});
  }
  return suggestions;
}

}  // namespace veil::standin

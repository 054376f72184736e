#pragma once
// The stand-in video API's storage in PostgreSQL: channels, records and the texts of
// earlier searches (for suggestions). Names and descriptions are stored exactly as they
// arrive (ciphertexts, as the gateway sends them); search vectors are kept as
// `tsvector` values cast from the text the gateway built, and searches match them with
// `@@` against a `tsquery` cast from the gateway's query text.
//
// Thread-safe: every call leases its own connection from a small pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pg_connection.h"

namespace veil::standin {

struct ChannelRow {
  std::string id;         // canonical UUID text
  std::string name;
  std::string description;
  std::string createdAt;  // RFC 3339, UTC
  std::int64_t recordsCount = 0;
};

struct RecordRow {
  std::string id;
  std::string name;
  std::string description;
  std::string uploadedAt;  // RFC 3339, UTC
  std::optional<ChannelRow> channel;
};

// Values of a create or an update; an absent value is left unchanged by an update
// (and stored as the empty text, or SQL NULL for the vector, by a create).
struct ChannelFields {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> tsVector;  // tsvector text
};

struct RecordFields {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> tsVector;
  std::optional<std::string> channelId;  // UUID text of an existing channel
};

struct SearchQuery {
  std::string tsQuery;  // empty: no results
  std::int64_t page = 1;
  std::int64_t limit = 18;
  std::string sort;      // "new": newest first; anything else: best rank first
  std::string suggestText;      // remembered for suggestions when not empty
  std::string suggestTsvector;  // its spelled vector
};

struct SuggestionRow {
  std::string text;
  std::int64_t orderIndex = 0;  // 1 for the first suggestion
};

// Bad input found by the store itself (an unknown channel, ...); server-side input
// errors arrive as PgError with IsBadInput().
class BadInputError : public Error {
 public:
  using Error::Error;
};

class VideoStore {
 public:
  // Connects and creates the tables when they are missing. Throws PgError.
  explicit VideoStore(std::string connectionString);

  ChannelRow CreateChannel(const ChannelFields& fields);
  // nullopt when no channel has this id (including texts that are not UUIDs).
  std::optional<ChannelRow> GetChannel(const std::string& id);
  std::optional<ChannelRow> UpdateChannel(const std::string& id, const ChannelFields& fields);
  std::vector<ChannelRow> ListChannels();

  // Throws BadInputError when channelId is given but names no channel.
  RecordRow CreateRecord(const RecordFields& fields);
  std::optional<RecordRow> GetRecord(const std::string& id);
  std::optional<RecordRow> UpdateRecord(const std::string& id, const RecordFields& fields);
  std::vector<RecordRow> ListRecords();

  // One page of matches; the search text is remembered under the object type
  // ("channel" or "record") once per distinct text. Page numbers start at 1 (smaller
  // ones count as 1); a limit below 1 counts as 18.
  std::vector<ChannelRow> SearchChannels(const SearchQuery& query);
  std::vector<RecordRow> SearchRecords(const SearchQuery& query);

  // Remembered search texts of the object type (all types when empty) whose spelled
  // vector matches the query, oldest first, at most `limit`.
  std::vector<SuggestionRow> Suggestions(const std::string& objectType, const std::string& tsQuery,
                                         std::int64_t limit = 10);

 private:
  PgPool pool_;
};

// True for a canonical 8-4-4-4-12 hexadecimal UUID text.
bool IsUuidText(const std::string& text);

}  // namespace veil::standin

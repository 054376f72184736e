#pragma once
// The records of the search endpoints: requests bound from the client and sent on to
// the video API, and the answers decoded from the video API and returned to the client.
// ToJSON writes the members in the records' own order (write it with preserveOrder);
// FromJSON keeps only the listed fields, gives absent ones their empty value, and throws
// veil::Error for a value of the wrong kind (including malformed UUID and date-time texts).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "errors/validator.h"

namespace veil::gateway {

struct GetSuggestionsRequest {
  std::string ObjectType;
  std::string Text;                     // required, at least 2 characters
  std::string PreparedSpellingTsquery;  // left out when empty

  static GetSuggestionsRequest FromJSON(const boost::json::value& value);
  boost::json::object ToJSON() const;
};
errors::StructSpec ValidationSpec(const GetSuggestionsRequest& r);

struct SearchChannelRequest {
  std::string Value;  // required, 2 to 50 characters
  std::int64_t Page = 0;   // left out when 0
  std::int64_t Limit = 0;  // left out when 0
  std::string SuggestTsvector;  // left out when empty
  std::string SuggestText;      // left out when empty
  std::string Sort;             // left out when empty

  static SearchChannelRequest FromJSON(const boost::json::value& value);
  boost::json::object ToJSON() const;
};
errors::StructSpec ValidationSpec(const SearchChannelRequest& r);

struct SearchRecordsRequest {
  std::int64_t Page = 0;
  std::int64_t Limit = 0;
  std::string SuggestTsvector;  // left out when empty
  std::string SuggestText;      // left out when empty
  std::string Value;
  std::string Type;
  std::string Sort;

  static SearchRecordsRequest FromJSON(const boost::json::value& value);
  boost::json::object ToJSON() const;
};
errors::StructSpec ValidationSpec(const SearchRecordsRequest& r);

struct DerivativeData {
  std::string Url;
};

// Logo (32, 64, 128), banner (148, 296) and preview (360, 720, 1080) sizes in one object;
// absent sizes are left out.
struct Derivatives {
  std::optional<DerivativeData> Size32, Size64, Size128, Size148, Size296, Size360, Size720, Size1080;
};

struct Metadata {
  std::string BlurHash;
  double AspectRatio = 0;
};

struct ImageData {
  std::string ID;
  gateway::Metadata Metadata;
  gateway::Derivatives Derivatives;
  std::string Source;
};

struct User {
  std::string ID;
  std::string Name;
  std::string Initials;
  std::string AvatarHTTPPath;
  std::string Email;
};

struct ShortChannel {
  std::string ID;
  std::string CreatedAt;
  std::string Name;
  std::string Description;
  std::int64_t RecordsCount = 0;
  std::int64_t SubscribersCount = 0;
  bool IsMyChannel = false;
  bool IsModerator = false;
  bool IsSubscribed = false;
  bool IsOnCloud = false;
  std::optional<ImageData> LogoData;
};

struct ShortRecord {
  std::string ID;
  std::optional<std::string> CategoryID;
  std::string Name;
  std::string Description;
  std::int64_t Duration = 0;
  std::optional<std::string> RoomSlug;
  std::string UploadedAt;
  std::optional<std::string> AddedToChannelAt;
  std::optional<std::string> WatchedAt;
  User Owner;
  bool IsEditAllowed = false;
  std::int64_t LikesCount = 0;
  std::int64_t ViewsCount = 0;
  std::int64_t CommentsCount = 0;
  std::int64_t DislikesCount = 0;
  bool IsProcessingDone = false;
  std::optional<ShortChannel> Channel;
  std::optional<ImageData> CurrentPreview;
  std::int64_t CurrentProgress = 0;
  std::string Source;
  bool IsOnCloud = false;
};

struct SearchChannelResponse {
  std::optional<std::vector<ShortChannel>> Channels;  // absent: written as null

  static SearchChannelResponse FromJSON(const boost::json::value& value);
  boost::json::object ToJSON() const;
};

struct SearchRecordsResponse {
  std::optional<std::vector<ShortRecord>> Records;  // absent: written as null

  static SearchRecordsResponse FromJSON(const boost::json::value& value);
  boost::json::object ToJSON() const;
};

struct Suggestion {
  std::string Text;
  std::int64_t OrderIndex = 0;
};

struct GetSuggestionsResponse {
  std::optional<std::vector<Suggestion>> Suggestions;  // absent: written as null

  static GetSuggestionsResponse FromJSON(const boost::json::value& value);
  boost::json::object ToJSON() const;
};

}  // namespace veil::gateway

#pragma once
// A JSON text rewritten into the service's compact form (writer.h) straight from the
// text, without building it as values first: the proxy passes most answers through
// unchanged, and parsing them into values only to write them out again cost about a
// fifth of such a request.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veil::json {

enum class TopLevel { anyValue, object };

// What Write(parse(text)) gives, byte for byte, with one line feed at the end. nullopt
// when the text holds something this path leaves to the parser: an escape in a text, a
// name given twice, nesting deeper than 16, a number the parser rejects or reads beyond
// the range of a double, anything that is not JSON, anything after the value, or (with
// TopLevel::object) a value that is not an object. The caller then parses the text as
// before and gets the same answer or error from there.
std::optional<std::string> WriteFromText(std::string_view text, TopLevel expected = TopLevel::anyValue);

// Texts of the top-level object's members changed as they are written (answer fields
// decrypted on their way through): for each name in `names`, in order, a member of that
// name holding a text gets `change`'s result in its place, or keeps its text when
// `change` declines; a name listed twice is changed twice. Members that are not texts,
// and values that are not objects, are written unchanged.
struct MemberChanges {
  struct Member {
    std::string_view name;
    std::string_view text;
  };

  std::span<const std::string> names;
  // Writes the new text of `text` into `out` (its content replaced; `out` is never where
  // `text` lies) and gives true, or declines with false. The writer reuses `out` from
  // member to member, so that a change allocates nothing of its own.
  std::function<bool(std::string_view text, std::string& out)> change;
  // A text member given its value before the changes are made (a request's search
  // vector): in place of the member of that name, or added.
  std::optional<Member> set = std::nullopt;
};

// WriteFromText with `changes` made to the top-level object: what writing the parsed
// value gives once its members have been changed so. nullopt in the same cases; `change`
// may already have run for some members of a text given up on late in its writing (a
// name given twice below the top level, a number the parser rejects).
std::optional<std::string> WriteFromText(std::string_view text, TopLevel expected, const MemberChanges& changes);

namespace detail {
struct TextNode;
}

// A JSON text read now and written later: a request body is read for the member texts
// its search vector is made of, and written with the vector once that is built.
// Refers to the text, which must outlive it.
class ScannedText {
 public:
  // nullopt where WriteFromText would give nullopt before writing anything.
  static std::optional<ScannedText> Read(std::string_view text, TopLevel expected);

  ScannedText(ScannedText&&) noexcept;
  ScannedText& operator=(ScannedText&&) noexcept;
  ~ScannedText();

  // The value of the top-level member `name` when it is a text (the last one of a name
  // given twice, as the parser keeps); nothing for any other value, a missing member, or
  // a text whose value is not an object.
  std::optional<std::string_view> MemberText(std::string_view name) const;

  // What WriteFromText(text, expected, changes) gives.
  std::optional<std::string> Write(const MemberChanges& changes) const;

 private:
  ScannedText(std::string_view text, std::vector<detail::TextNode> nodes);

  std::string_view text_;  // up to the end of its value
  std::vector<detail::TextNode> nodes_;
};

}  // namespace veil::json

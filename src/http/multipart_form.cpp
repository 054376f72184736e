#include "http/multipart_form.h"

#include <optional>

#include <fmt/format.h>

#include "common/error.h"
#include "common/quote.h"
#include "http/headers.h"
#include "http/media_type.h"

namespace veil::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }


class MultipartReader {
 public:
  MultipartReader(std::string_view body, std::string_view boundary)
      : rest_(body), dashBoundary_(fmt::format("--{}", boundary)) {}

  std::vector<FormField> Fields() {
    std::vector<FormField> fields;
    if (!SkipToFirstPart()) return fields;
    for (;;) {
      const std::optional<std::string> name = ReadHeadersForFieldName();
      const std::string_view content = ReadContent();
      if (name) fields.emplace_back(*name, std::string(content));
      if (!NextDelimiter()) return fields;
    }
  }

 private:
  // One line with its line end; the whole rest when no line end follows.
  std::string_view TakeLine() {
    const std::size_t end = rest_.find('\n');
    const std::size_t n = end == std::string_view::npos ? rest_.size() : end + 1;
    std::string_view line = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return line;
  }

  // What follows the boundary on a delimiter line, blanks skipped.
  std::optional<std::string_view> AfterBoundary(std::string_view line, bool closing) const {
    std::string_view prefix = dashBoundary_;
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    line.remove_prefix(prefix.size());
    if (closing) {
      if (line.substr(0, 2) != "--") return std::nullopt;
      line.remove_prefix(2);
    }
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    return line;
  }

  bool IsDelimiterLine(std::string_view line) {
    const auto after = AfterBoundary(line, false);
    if (!after) return false;
    if (!sawDelimiter_ && *after == "\n") newline_ = "\n";  // the body's lines end in LF alone
    return *after == newline_;
  }

  bool IsClosingLine(std::string_view line) const {
    const auto after = AfterBoundary(line, true);
    return after && (after->empty() || *after == newline_);
  }

  // Skips the preamble; false when the closing delimiter comes first.
  bool SkipToFirstPart() {
    while (!rest_.empty()) {
      const std::string_view line = TakeLine();
      if (IsDelimiterLine(line)) {
        sawDelimiter_ = true;
        return true;
      }
      if (IsClosingLine(line)) return false;
    }
    throw Error("multipart: NextPart: EOF");
  }

  // Reads a part's header lines; returns the form field's name when the part is one.
  std::optional<std::string> ReadHeadersForFieldName() {
    std::vector<std::pair<std::string, std::string>> fields;
    for (;;) {
      if (rest_.empty()) throw Error("multipart: NextPart: EOF");
      std::string_view line = TakeLine();
      if (line == "\r\n" || line == "\n") break;
      if (line.back() != '\n') throw Error("multipart: NextPart: EOF");
      line.remove_suffix(line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1);
      if (IsBlank(line.front()) && !fields.empty()) {  // a folded continuation line
        fields.back().second += ' ';
        fields.back().second += TrimBlanks(line);
        continue;
      }
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0 || IsBlank(line.front())) {
        throw Error(fmt::format("multipart: NextPart: malformed MIME header line: {}", Quote(line)));
      }
      fields.emplace_back(std::string(line.substr(0, colon)), std::string(TrimBlanks(line.substr(colon + 1))));
    }
    Headers headers;
    for (auto& [name, value] : fields) headers.Add(std::move(name), std::move(value));
    const std::optional<MediaType> disposition = ParseMediaType(headers.Get("Content-Disposition"));
    if (!disposition || disposition->type != "form-data") return std::nullopt;
    const auto name = disposition->Param("name");
    const auto filename = disposition->Param("filename");
    if (!name || name->empty() || (filename && !filename->empty())) return std::nullopt;
    return std::string(*name);
  }

  // Whether a delimiter (or the closing one) starts at `text`.
  bool DelimiterAt(std::string_view text) const {
    if (text.substr(0, dashBoundary_.size()) != dashBoundary_) return false;
    if (text.size() == dashBoundary_.size()) return true;
    const std::string_view after = text.substr(dashBoundary_.size());
    return after.substr(0, 2) == "--" || after.front() == ' ' || after.front() == '\t' || after.front() == '\r' ||
           after.front() == '\n';
  }

  // The part's content, up to the line end in front of the next delimiter; the rest
  // then starts at that delimiter.
  std::string_view ReadContent() {
    if (DelimiterAt(rest_)) return {};  // an empty part without its line end
    const std::string marker = newline_ + dashBoundary_;
    for (std::size_t from = 0;;) {
      const std::size_t at = rest_.find(marker, from);
      if (at == std::string_view::npos) throw Error("multipart: NextPart: EOF");
      if (DelimiterAt(rest_.substr(at + newline_.size()))) {
        const std::string_view content = rest_.substr(0, at);
        rest_.remove_prefix(at + newline_.size());
        return content;
      }
      from = at + 1;
    }
  }

  // After a part: true for another part, false for the closing delimiter.
  bool NextDelimiter() {
    const std::string_view line = TakeLine();
    if (IsDelimiterLine(line)) return true;
    if (IsClosingLine(line)) return false;
    throw Error(fmt::format("multipart: expecting a new Part; got line {}", Quote(line)));
  }

  std::string_view rest_;
  const std::string dashBoundary_;
  std::string newline_ = "\r\n";
  bool sawDelimiter_ = false;
};

}  // namespace

std::vector<FormField> MultipartFormValues(std::string_view body, std::string_view boundary) {
  return MultipartReader(body, boundary).Fields();
}

}  // namespace veil::http

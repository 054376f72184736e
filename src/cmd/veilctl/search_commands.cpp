// veilctl search: what the gateway sends to the video API for a search, a suggestions
// request or a stored object's search vector, so searches can be debugged from outside.
#include <ostream>

#include "cmd/veilctl/cipher_source.h"
#include "cmd/veilctl/command_args.h"
#include "cmd/veilctl/commands.h"
#include "search/search_terms.h"

namespace veil::cmd {
namespace {

constexpr const char* kSearchUsage =
    "usage: veilctl search query   [--plain] [-config FILE] TEXT     value, suggest_text, suggest_tsvector\n"
    "       veilctl search vector  [--plain] [-config FILE] TEXT...  ts_vector of the texts, weights A, B, ...\n"
    "       veilctl search suggest [--plain] [-config FILE] TEXT     prepared_spelling_tsquery, text\n"
    "       --plain shows the terms before encryption (no configuration needed)\n";

// Puts one space between values, so "red" "car" gives "red car", the same as the single quoted
// argument. Leading empty values add no space, because the separator depends on the text joined so
// far.
std::string JoinValues(const std::vector<std::string>& values) {
  std::string joined;
  for (const auto& v : values) joined += (joined.empty() ? "" : " ") + v;
  return joined;
}

}  // namespace

int RunSearch(Args args, std::istream& /*in*/, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kSearchUsage;
    return 2;
  }
  const std::string mode = args[0];
  CommandArgs parsed;
  try {
    if (IsHelpFlag(mode)) throw HelpRequested();
    if (mode != "query" && mode != "vector" && mode != "suggest") {
      throw UsageError("unknown search command \"" + mode + "\"");
    }
    parsed = ParseCommandArgs(args.subspan(1), /*allowPlain=*/true);
    if (parsed.values.empty()) throw UsageError("no text given");
    if (!parsed.plain && parsed.configPath.empty()) throw UsageError("give -config FILE, or --plain");
  } catch (const UsageError& e) {
    return AnswerUsage(e, "search", kSearchUsage, out, err);
  }
  try {
    auto cipher = LoadCipher(parsed.configPath, parsed.plain);
    if (mode == "query") {
      auto terms = search::BuildSearchTerms(search::NormalizeSearchText(JoinValues(parsed.values)), *cipher);
      out << terms.Value << "\n" << terms.SuggestText << "\n" << terms.SuggestTsvector << "\n";
    } else if (mode == "suggest") {
      auto terms = search::BuildSuggestionTerms(JoinValues(parsed.values), *cipher);
      out << terms.PreparedSpellingTsquery << "\n" << terms.Text << "\n";
    } else {
      out << search::BuildTsvector(parsed.values, *cipher) << "\n";
    }
  } catch (const std::exception& e) {
    err << "search: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace veil::cmd

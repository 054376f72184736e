/*
 * Runs expat over the whole document in one call and gathers the root's direct children as fields.
 * The callbacks share one Collector through expat's user data, and its depth counter decides what
 * is kept. The root's end stops the parse early, which still counts as success.
 */
#include "http/xml_fields.h"

#include <climits>

#include <expat.h>
#include <fmt/format.h>

#include "common/error.h"

namespace veil::http {
namespace {

struct Collector {
  XML_Parser parser = nullptr;
  int depth = 0;
  bool rootClosed = false;
  std::vector<XmlField> fields;
};

std::string_view LocalName(const XML_Char* name) {
  std::string_view full(name);
  const std::size_t colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

void OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto& c = *static_cast<Collector*>(data);
  // With c inside b inside a, b opens at depth 2 and gets a field; c at 3 gets none.
  if (++c.depth == 2) c.fields.emplace_back(std::string(LocalName(name)), std::string());
}

void OnEnd(void* data, const XML_Char* /*name*/) {
  auto& c = *static_cast<Collector*>(data);
  if (--c.depth == 0) {
    // The record ends with its element; whatever follows is not read.
    c.rootClosed = true;
    XML_StopParser(c.parser, XML_FALSE);
  }
}

void OnText(void* data, const XML_Char* text, int length) {
  auto& c = *static_cast<Collector*>(data);
  // Expat may deliver one text in pieces, hence the append; at depth 2 the last field belongs to
  // the open child.
  if (c.depth == 2) c.fields.back().second.append(text, static_cast<std::size_t>(length));
}

}  // namespace

std::vector<XmlField> XmlChildTexts(std::string_view document) {
  if (document.size() > static_cast<std::size_t>(INT_MAX)) throw Error("XML document too large");
  const XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) throw Error("XML parser unavailable");
  Collector collector;
  collector.parser = parser;
  XML_SetUserData(parser, &collector);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  const XML_Status status = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
  const XML_Error code = XML_GetErrorCode(parser);
  const auto line = XML_GetCurrentLineNumber(parser);
  XML_ParserFree(parser);
  // The stop in OnEnd also yields XML_STATUS_ERROR, so an abort after the root closed is let
  // through.
  if (status == XML_STATUS_ERROR && !(collector.rootClosed && code == XML_ERROR_ABORTED)) {
    throw Error(fmt::format("Syntax error: line={}, error=XML syntax error on line {}: {}", line, line,
                            XML_ErrorString(code)));
  }
  return std::move(collector.fields);
}

}  // namespace veil::http

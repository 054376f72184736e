#pragma once
// The fields of an XML document bound into a flat record.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::http {

using XmlField = std::pair<std::string, std::string>;

// The child elements of the document's first element, as (local name, text) in their
// order. The text is the character data directly inside the child (entities,
// character references and CDATA sections resolved; text of deeper elements, comments
// and attributes left out). The first element's own name and what follows its end
// are not looked at. Throws veil::Error for text that is not well-formed XML up to
// the end of the first element, and for one without any element.
std::vector<XmlField> XmlChildTexts(std::string_view document);

}  // namespace veil::http

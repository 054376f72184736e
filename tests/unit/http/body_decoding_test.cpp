// The readers behind request binding: media types, multipart forms and XML records.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "http/media_type.h"
#include "http/multipart_form.h"
#include "http/xml_fields.h"

namespace veil::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Type and parameter names come back in lower case. A quoted value may hold blanks and semicolons,
// and a backslash in it escapes the quote after it. An empty quoted value is accepted, as in
// filename="", but an empty bare one, charset=, is not.
TEST(ParseMediaType, TypeAndParameters) {
  struct Case {
    std::string text;
    std::optional<std::string> type;  // nullopt: refused
    Fields params;
  };
  // Stray semicolons at the end are tolerated. Two parameters whose names differ only in case, a=1
  // and A=2, count as a duplicate and refuse the whole text.
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "multipart/form-data", {{"boundary", "abc"}}},
      {" Multipart/Form-Data ;BOUNDARY=\"a b;c\\\"d\" ", "multipart/form-data", {{"boundary", "a b;c\"d"}}},
      {"form-data; name=\"field\"; filename=\"\"", "form-data", {{"name", "field"}, {"filename", ""}}},
      {"text/plain;", "text/plain", {}},
      {"text/plain; charset=utf-8;;", "text/plain", {{"charset", "utf-8"}}},
      {"text/plain; a=1; A=2", std::nullopt, {}},
      {"text/plain; charset", std::nullopt, {}},
      {"text/plain; charset=", std::nullopt, {}},
      {"text/plain; name=\"open", std::nullopt, {}},
      {"text/", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"text/plain x", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<MediaType> parsed = ParseMediaType(c.text);
    // ASSERT leaves the test here on a mismatch, so below both optionals are known to agree and
    // *c.type is set whenever parsed is.
    ASSERT_EQ(parsed.has_value(), c.type.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, *c.type);
    // Compared as a sequence, so parameters must come in the order written.
    EXPECT_EQ(Fields(parsed->params.begin(), parsed->params.end()), c.params);
  }
}

// A part is kept if its disposition is form-data with a name and no file name; an empty filename
// counts as none. The line break before a delimiter belongs to the delimiter, so the value ends
// without it.
TEST(MultipartFormValues, NamedTextPartsInOrder) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<Fields> want;  // nullopt: refused
  };
  // A delimiter must fill its line apart from trailing blanks: --xyzz and --xyz- are ordinary text
  // and stay in the value, while --xyz junk refuses the body. A body without its closing --xyz--
  // is refused too, rather than giving the parts read so far.
  const Case cases[] = {
      {"two fields",
       "--xyz\r\nContent-Disposition: form-data; name=\"value\"\r\n\r\nфизика\r\n"
       "--xyz\r\nContent-Disposition: form-data; name=page\r\nContent-Type: text/plain\r\n\r\n2\r\n--xyz--\r\n",
       Fields{{"value", "физика"}, {"page", "2"}}},
      {"lines ending in LF, preamble and epilogue",
       "preamble\n--xyz\ncontent-disposition: form-data; name=\"a\"\n\nline one\nline two\n--xyz--\nepilogue",
       Fields{{"a", "line one\nline two"}}},
      {"files and unnamed or other parts are skipped",
       "--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nfile\r\n"
       "--xyz\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n"
       "--xyz\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nother\r\n"
       "--xyz\r\nContent-Disposition: form-data; name=\"kept\"; filename=\"\"\r\n\r\nyes\r\n--xyz--",
       Fields{{"kept", "yes"}}},
      {"boundary-like text inside a part and blanks after a delimiter",
       "--xyz \t\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--xyzz\r\n--xyz-\r\n--xyz--\r\n",
       Fields{{"a", "--xyzz\r\n--xyz-"}}},
      {"empty parts and a folded header",
       "--xyz\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\n\r\n--xyz\r\nContent-Disposition: form-data; "
       "name=\"b\"\r\n\r\n--xyz--\r\n",
       Fields{{"a", ""}, {"b", ""}}},
      {"only the closing delimiter", "--xyz--\r\n", Fields{}},
      {"no delimiter", "value=1", std::nullopt},
      {"no closing delimiter", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n", std::nullopt},
      {"headers cut short", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n", std::nullopt},
      {"a header line without a colon", "--xyz\r\nbroken\r\n\r\n1\r\n--xyz--", std::nullopt},
      {"text between parts",
       "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--xyz junk\r\n--xyz--", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.want) {
      EXPECT_THROW(MultipartFormValues(c.body, "xyz"), Error);
      continue;
    }
    const auto fields = MultipartFormValues(c.body, "xyz");
    EXPECT_EQ(Fields(fields.begin(), fields.end()), *c.want);
  }
}

// Pairs come from the root's direct children, in document order. A child's text joins its own
// pieces around nested elements, so one, a nested deep, then two gives onetwo, and an empty
// element gives an empty text. Nothing is trimmed here: " 2 " keeps its blanks.
TEST(XmlChildTexts, TheFirstElementsChildrenAndTheirOwnText) {
  struct Case {
    std::string name;
    std::string document;
    std::optional<Fields> want;  // nullopt: refused
  };
  // Reading stops at the root's end tag, so a broken tag after it is no error, but a fault before
  // that point refuses the whole record.
  const Case cases[] = {
      {"a record",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SearchChannelRequest>\n  <value>физика</value>\n  "
       "<page> 2 </page>\n</SearchChannelRequest>",
       Fields{{"value", "физика"}, {"page", " 2 "}}},
      {"references, CDATA and comments",
       "<r><v>a &amp; b &#x444;<![CDATA[<c>]]><!-- no --></v></r>", Fields{{"v", "a & b ф<c>"}}},
      {"deeper elements, attributes and the root's own text left out",
       "<r id=\"1\">root text<v k=\"x\">one<inner>deep</inner>two</v><e/></r>", Fields{{"v", "onetwo"}, {"e", ""}}},
      {"prefixed names by their local part", "<a:r xmlns:a=\"urn:x\"><a:v>1</a:v></a:r>", Fields{{"v", "1"}}},
      {"what follows the record is not read", "<r><v>1</v></r><junk", Fields{{"v", "1"}}},
      {"an empty record", "<r/>", Fields{}},
      {"no element", "", std::nullopt},
      {"only a comment", "<!-- nothing -->", std::nullopt},
      {"unclosed", "<r><v>1</v>", std::nullopt},
      {"mismatched tags", "<r><v>1</w></r>", std::nullopt},
      {"an unknown entity", "<r><v>&nope;</v></r>", std::nullopt},
      {"not XML", "value=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.want) {
      EXPECT_THROW(XmlChildTexts(c.document), Error);
      continue;
    }
    const auto fields = XmlChildTexts(c.document);
    EXPECT_EQ(Fields(fields.begin(), fields.end()), *c.want);
  }
}

TEST(XmlChildTexts, ASyntaxErrorNamesItsLine) {
  try {
    XmlChildTexts("<r>\n<v>1</v>\n<w></r>");
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // The whole message is compared, so a change in the parser's wording or in the text around it
    // fails here.
    EXPECT_EQ(std::string(e.what()), "Syntax error: line=3, error=XML syntax error on line 3: mismatched tag");
  }
}

}  // namespace
}  // namespace veil::http

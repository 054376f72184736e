#pragma once
// Double-quoted rendering of a text for messages ("%q" in the system's message
// templates): the text between double quotes, with \" \\ and the usual C escapes
// (\a \b \f \n \r \t \v); bytes that are not valid UTF-8 appear as \xNN, and
// code points that are not printable as \uNNNN or \UNNNNNNNN (lower-case hex).
// Printable means letters, marks, numbers, punctuation, symbols and the ASCII
// blank; other blanks, control and format characters, private-use code points
// and non-characters are escaped. Unassigned code points count as printable.

#include <string>
#include <string_view>

namespace veil {

std::string Quote(std::string_view text);

}  // namespace veil

/*
 * Appends pieces of a message head to the caller's buffer without clearing it; the blank line that
 * ends the head is left to the caller.
 */
#include "common/http1_wire.h"

namespace veil::http1 {
namespace {

// The version is major times ten plus minor: 11 gives "HTTP/1.1".
void AppendVersion(std::string& out, unsigned version) {
  out += "HTTP/";
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
}

}  // namespace

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void AppendStatusLine(std::string& out, unsigned version, unsigned code, std::string_view reason) {
  AppendVersion(out, version);
  out.push_back(' ');
  out.push_back(static_cast<char>('0' + code / 100 % 10));
  out.push_back(static_cast<char>('0' + code / 10 % 10));
  out.push_back(static_cast<char>('0' + code % 10));
  out.push_back(' ');
  out += reason;
  out += "\r\n";
}

}  // namespace veil::http1

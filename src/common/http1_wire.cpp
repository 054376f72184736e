#include "common/http1_wire.h"

namespace veil::http1 {
namespace bhttp = boost::beast::http;
namespace {

void AppendVersion(std::string& out, unsigned version) {
  out += "HTTP/";
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
}

void AppendFields(std::string& out, const bhttp::fields& fields) {
  for (const auto& field : fields) AppendField(out, field.name_string(), field.value());
  out += "\r\n";
}

std::size_t FieldsSize(const bhttp::fields& fields) {
  std::size_t size = 2;
  for (const auto& field : fields) size += field.name_string().size() + field.value().size() + 4;
  return size;
}

}  // namespace

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

std::string HeadBytes(const bhttp::request_header<>& header) {
  std::string out;
  const auto method = header.method_string();
  const auto target = header.target();
  out.reserve(method.size() + target.size() + 12 + FieldsSize(header));
  out += method;
  out.push_back(' ');
  out += target;
  out.push_back(' ');
  AppendVersion(out, header.version());
  out += "\r\n";
  AppendFields(out, header);
  return out;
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

std::string HeadBytes(const bhttp::response_header<>& header) {
  std::string out;
  const auto reason = header.reason();
  out.reserve(reason.size() + 15 + FieldsSize(header));
  AppendStatusLine(out, header.version(), header.result_int(), {reason.data(), reason.size()});
  AppendFields(out, header);
  return out;
}

}  // namespace veil::http1

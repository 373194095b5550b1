/*
 * Builds a reply's header as text at the end of a caller's string, reading version, status, reason
 * and fields from the Beast header it is given. The body is left to the caller.
 */
#include "platform/http/reply_head.h"

namespace velmora::http {

void AppendReplyHead(std::string& out, const boost::beast::http::response_header<>& head) {
  const unsigned version = head.version();
  const unsigned status = head.result_int();
  // Version and status are split into single digits, so this part has a fixed length: version 11
  // gives "1.1" and status 404 gives '4', '0', '4'.
  const char start[] = {'H',
                        'T',
                        'T',
                        'P',
                        '/',
                        static_cast<char>('0' + version / 10 % 10),
                        '.',
                        static_cast<char>('0' + version % 10),
                        ' ',
                        static_cast<char>('0' + status / 100 % 10),
                        static_cast<char>('0' + status / 10 % 10),
                        static_cast<char>('0' + status % 10),
                        ' '};
  out.append(start, sizeof start);
  auto reason = head.reason();
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& field : head) {
    auto name = field.name_string();
    auto value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace velmora::http

#include "platform/http/reply_head.h"

#include <gtest/gtest.h>

// clang-format off
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
// clang-format on

namespace velmora::http {
namespace {

namespace bhttp = boost::beast::http;
using Response = bhttp::response<bhttp::string_body>;

// What the library's serializer writes for a reply, body included.
std::string Serialized(Response& res) {
  bhttp::serializer<false, bhttp::string_body> sr(res);
  std::string out;
  boost::beast::error_code ec;
  while (!sr.is_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      out += boost::beast::buffers_to_string(buffers);
      sr.consume(boost::asio::buffer_size(buffers));
    });
  }
  return out;
}

// Replies as the server builds them: every status it answers, both versions, kept alive or
// not, extra and compression fields, a HEAD reply (a length and no body), an empty body.
TEST(ReplyHead, WritesWhatTheLibrarysSerializerWrites) {
  struct Case {
    unsigned status;
    unsigned version;
    bool keepAlive;
    const char* extra;  // one more field, if any
    std::string body;
    bool head;
  } cases[] = {{200, 11, true, nullptr, "{\"ok\":1}", false},
               {200, 10, true, nullptr, "x", false},
               {200, 10, false, nullptr, "x", false},
               {201, 11, false, "Access-Control-Allow-Origin", "", false},
               {401, 11, true, "WWW-Authenticate", "nope", false},
               {404, 11, true, nullptr, std::string(5000, 'b'), true},
               {500, 11, true, "X-Custom", "Internal Server Error", false},
               {299, 11, true, nullptr, "odd", false},
               {999, 11, true, nullptr, "odd", false}};
  for (const Case& c : cases) {
    Response res(static_cast<bhttp::status>(c.status), c.version);
    res.set(bhttp::field::server, "ServidorVelmora");
    res.set(bhttp::field::content_type, "application/json; charset=utf-8");
    if (c.extra) res.set(c.extra, "valor, com: sinais");
    if (c.body.size() > 1000) {
      res.set(bhttp::field::content_encoding, "gzip");
      res.set(bhttp::field::vary, "Accept-Encoding");
    }
    res.keep_alive(c.keepAlive);
    if (!c.head) res.body() = c.body;
    res.content_length(c.body.size());
    std::string ours;
    AppendReplyHead(ours, res.base());
    ours += res.body();
    EXPECT_EQ(ours, Serialized(res)) << c.status << " " << c.version;
  }
}

}  // namespace
}  // namespace velmora::http

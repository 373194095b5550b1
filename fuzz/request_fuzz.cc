// libFuzzer target over the request reader: the header block, the URL grammar, form and
// multipart bodies and the reserved names, driven through the whole request pipeline
// without sockets on a service without a database.
//
// Input: "METHOD URL" on the first line, then header lines up to an empty line, then the
// body as it is. Lines end in LF or CR LF; the header block reaches the service with CR LF,
// as the HTTP server hands it over. The reply must carry an HTTP status. An error raised
// while the request is read leaves the service by design (the HTTP server answers 500),
// but it must be the system's own error: anything else is a reader's fault. The early
// reply and the database lane's question are asked of the same request, without its body.
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "pipeline/pipeline_test_util.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::fuzz {
namespace {

const pipeline::TRESTServicePooler& Service() {
  static const auto* service = [] {
    auto* s = new pipeline::TRESTServicePooler;
    s->SetServerMethodClass(pipeline::ClassOf<pipeline::testing::TestDataModule>("TestDataModule"));
    return s;
  }();
  return *service;
}

// The next line of `rest` without its end, removing it from `rest`; false at the end.
bool NextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

http::HttpRequest Request(std::string_view input) {
  http::HttpRequest request;
  std::string_view line;
  NextLine(input, line);
  size_t space = line.find(' ');
  request.method = line.substr(0, space);
  if (space != std::string_view::npos) request.url = line.substr(space + 1);
  while (NextLine(input, line) && !line.empty()) {
    if (!request.headers.empty()) request.headers += "\r\n";
    request.headers += line;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        text::EqualsIgnoreCase(line.substr(0, colon), "Content-Type")) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.contentType = value;
    }
  }
  request.body = input;
  request.remoteAddress = "127.0.0.1";
  return request;
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::fuzz;
  velmora::http::HttpResponse reply;
  const velmora::http::HttpRequest request = Request(Text(data, size));
  // What the HTTP server asks before the body: read from the line and headers alone, it
  // raises nothing, and a refusal it gives is a real one.
  velmora::http::HttpRequest headOnly = request;
  headOnly.body.clear();
  if (std::optional<velmora::http::HttpResponse> early = Service().EarlyReply(headOnly)) {
    // A refusal, a plain file or the system folder's 404 (no health check on this service).
    int s = early->status;
    Require(s == 200 || s == 401 || s == 403 || s == 404 || s == 414 || s == 429,
            "an early reply of another kind");
  }
  Service().MayBlock(headOnly);
  try {
    reply = Service().aCommandGet(request);
  } catch (const velmora::Error&) {
    return 0;
  }
  Require(reply.status >= 100 && reply.status <= 599, "a reply without an HTTP status");
  return 0;
}

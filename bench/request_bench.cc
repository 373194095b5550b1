// Request intake without sockets: aCommandGet on a TRESTServicePooler.
//  - Time per field of POST bodies of short fields, 5,000 and 80,000 of them, with the
//    credentials (every field becomes a parameter) and without (the 401). The reference is
//    the smaller body of the same run: reading must cost the same per field whatever the
//    body's size (goal: 80,000 fields within 2x the time per field of 5,000).
//  - Peak memory growth of one request with a 32 MiB body, as a multiple of the body: the
//    most bytes held at once through operator new during aCommandGet, beyond what was held
//    before (the request itself, body included, is built beforehand). Counted by the
//    replacement operator new of pipeline/allocation_meter.cc (goal without credentials:
//    <= 3x the body).
#include <cstdio>
#include <regex>
#include <string>

#include "bench/ratio_reporter.h"
#include "formats/base64.h"
#include "formats/dw_params.h"
#include "pipeline/allocation_meter.h"
#include "pipeline/data_module.h"
#include "pipeline/rest_service_pooler.h"
#include "pipeline/server_events.h"
#include "platform/text/code_page.h"

namespace velmora {
namespace {

using pipeline::TRESTServicePooler;

// One event that takes any method and answers without a handler.
class BenchDataModule : public pipeline::TServerMethodDataModule {
 public:
  BenchDataModule() : TServerMethodDataModule("BenchDataModule") {
    auto& events = AddComponent<pipeline::TDWServerEvents>("SEV");
    events.Events.Add("Recebe").JsonMode = formats::TJsonMode::jmPureJSON;
  }
};

TRESTServicePooler& Service() {
  static TRESTServicePooler* service = [] {
    auto* s = new TRESTServicePooler;
    s->SetServerMethodClass(pipeline::ClassOf<BenchDataModule>("BenchDataModule"));
    return s;
  }();
  return *service;
}

http::HttpRequest Post(std::string body, bool credentials) {
  http::HttpRequest r;
  r.method = "POST";
  r.url = "/Recebe";
  r.headers = "Host: localhost\r\nContent-Type: application/x-www-form-urlencoded";
  if (credentials) r.headers += "\r\nAuthorization: Basic " + formats::EncodeStrings("rolbe:rolbe");
  r.contentType = "application/x-www-form-urlencoded";
  r.body = std::move(body);
  r.remoteAddress = "127.0.0.1";
  return r;
}

// Short fields of distinct names, "c0=0", "c1=1"..., one a line, until `count` fields or
// `bytes` bytes.
std::string ShortFields(size_t count, size_t bytes = 0) {
  std::string body;
  for (size_t i = 0; bytes ? body.size() < bytes : i < count; ++i) {
    body += "c" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  }
  return body;
}

void BM_Fields(benchmark::State& state) {
  const size_t fields = static_cast<size_t>(state.range(0));
  const http::HttpRequest request = Post(ShortFields(fields), state.range(1) != 0);
  const int expected = state.range(1) ? 200 : 401;
  for (auto _ : state) {
    http::HttpResponse reply = Service().aCommandGet(request);
    if (reply.status != expected) state.SkipWithError("unexpected status");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fields));
}

struct MemoryCase {
  const char* name;
  const char* what;
  bool credentials;
  std::string (*body)(size_t bytes);
  const char* goal;
};

std::string HighBytes(size_t bytes) { return "x=" + std::string(bytes - 2, '\xE9'); }
std::string ShortFieldsOf(size_t bytes) { return ShortFields(0, bytes); }
std::string FlagThenHighBytes(size_t bytes) {
  return "datacompression=true\r\n" + HighBytes(bytes - 22);
}
std::string TagThenHighBytes(size_t bytes) { return "dwaccesstag=x\r\n" + HighBytes(bytes - 15); }
std::string TagThenShortFields(size_t bytes) {
  return "dwaccesstag=x\r\n" + ShortFields(0, bytes - 15);
}
// One field whose value is a parameter envelope of a text, as the app sends one.
std::string TagThenEnvelope(size_t bytes) {
  std::string head =
      "dwaccesstag=x\r\nx={\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", "
      "\"Encoded\":\"true\", \"ValueType\":\"ovString\", \"x\":\"";
  std::string text((bytes - head.size() - 2) / 4 * 3, 'a');
  return head + formats::EncodeStrings(text) + "\"}";
}
// A binary parameter list of one text of high bytes, in a part of its own.
std::string BinaryList(size_t bytes) {
  std::string head =
      "Content-Disposition: form-data; name=\"binarydata\"\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  formats::TDWParams list;
  list.CreateParam("x", text::Win1252ToUtf8(std::string(bytes - head.size() - 256, '\xE9')));
  MemoryStream stream;
  list.SaveToStream(stream);
  return head + stream.Bytes();
}

// Without credentials, the values of a body's text fields are left unread (its reserved
// names are read, as they may change the reply); a body with a parameter envelope or a
// binary list is read whole first, for the same reason, and then costs what its parameters
// cost to store, as with credentials.
const MemoryCase kMemoryCases[] = {
    {"memory/highbytes/anonymous", "one field of high bytes, no credentials", false, HighBytes,
     " (goal <= 3)"},
    {"memory/fields/anonymous", "short fields, no credentials", false, ShortFieldsOf,
     " (goal <= 3)"},
    {"memory/flag/anonymous", "a flag and high bytes, no credentials", false, FlagThenHighBytes,
     " (goal <= 3)"},
    {"memory/highbytes/credentials", "one field of high bytes, with credentials", true, HighBytes,
     " (stored as a parameter)"},
    {"memory/tag/anonymous", "an access tag and high bytes, no credentials", false,
     TagThenHighBytes, " (goal <= 3)"},
    {"memory/tag/credentials", "an access tag and high bytes, with credentials", true,
     TagThenHighBytes, " (stored as a parameter)"},
    {"memory/tagfields/anonymous", "an access tag and short fields, no credentials", false,
     TagThenShortFields, " (goal <= 3)"},
    {"memory/envelope/anonymous", "an access tag and an envelope, no credentials", false,
     TagThenEnvelope, " (read first: stored as a parameter)"},
    {"memory/binary/anonymous", "a binary list of high bytes, no credentials", false, BinaryList,
     " (read first: stored as a parameter)"},
};

// The fraction of the body's size by which the process's memory grew at its peak.
double PeakGrowth(const MemoryCase& c, size_t bytes, int& status) {
  const http::HttpRequest request = Post(c.body(bytes), c.credentials);
  pipeline::AllocationMeter meter;
  status = Service().aCommandGet(request).status;
  return static_cast<double>(meter.PeakGrowth()) / static_cast<double>(request.body.size());
}

// The value of --benchmark_filter, which also chooses among the memory cases.
std::string Filter(int argc, char** argv) {
  const std::string flag = "--benchmark_filter=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind(flag, 0) == 0) return arg.substr(flag.size());
  }
  return ".";
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const std::regex filter(Filter(argc, argv));
  constexpr int kSizes[] = {5000, 80000};
  for (int credentials : {1, 0}) {
    for (int size : kSizes) {
      benchmark::RegisterBenchmark(credentials ? "fields/credentials" : "fields/anonymous",
                                   BM_Fields)
          ->Args({size, credentials})
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  constexpr size_t kBody = 32u << 20;
  std::printf("\nPeak memory growth of one request with a 32 MiB body (operator new bytes):\n");
  for (const MemoryCase& c : kMemoryCases) {
    if (!std::regex_search(c.name, filter)) continue;
    int status = 0;
    double growth = PeakGrowth(c, kBody, status);
    std::printf("  %-48s status %d: %5.2fx the body%s\n", c.what, status, growth, c.goal);
  }

  std::printf("\nRatios against references of this run:\n");
  for (const char* way : {"credentials", "anonymous"}) {
    std::string prefix = std::string("fields/") + way + "/";
    double small = reporter.Seconds(prefix + "5000/" + (way[0] == 'c' ? "1" : "0"));
    double large = reporter.Seconds(prefix + "80000/" + (way[0] == 'c' ? "1" : "0"));
    if (small <= 0 || large <= 0) continue;
    double perSmall = small / 5000 * 1e9, perLarge = large / 80000 * 1e9;
    std::printf(
        "  POST of short fields, %-11s %6.0f ns per field at 5,000, %6.0f at 80,000: %.2fx "
        "(goal <= 2)\n",
        way, perSmall, perLarge, perLarge / perSmall);
  }
  return 0;
}

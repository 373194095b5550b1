// Speed of the wire formats, each against a reference measured in the same run:
// the JSON reader against nlohmann::json and RapidJSON's DOM parse, base64 against memcpy, the
// compression frame against zlib's compress2 at the same level, and parameter lists per parameter
// and per look-up at two list sizes, the larger against the smaller.
#include <rapidjson/document.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ratio_reporter.h"
#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/dw_params.h"
#include "formats/json_reader.h"

namespace velmora {
namespace {

using formats::TDWJSONObject;

// A lower bound: the builders test the size before adding an element, so a document ends up longer
// by at most one element and its closing brackets.
constexpr size_t kDocSize = 1 << 20;

// An object-heavy document shaped like a social-media feed.
std::string FeedDocument() {
  // The fixed seed gives the same sequence in every run, so timings of different runs stay
  // comparable.
  std::mt19937 rng(1);
  std::string out = "{\"statuses\":[";
  for (int i = 0; out.size() < kDocSize; ++i) {
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(1000000000LL + rng() % 1000000) +
           ",\"created_at\":\"Mon Dec 14 12:39:17 +0000 2026\",\"text\":\"Promo\\u00e7\\u00e3o de "
           "ver\\u00e3o na loja " +
           std::to_string(rng() % 100) +
           ", confira!\",\"truncated\":false,\"user\":{\"id\":" + std::to_string(rng()) +
           ",\"name\":\"Loja " + std::to_string(i) + "\",\"screen_name\":\"loja_" +
           std::to_string(i) + "\",\"followers_count\":" + std::to_string(rng() % 50000) +
           ",\"verified\":true,\"lang\":null},\"retweet_count\":" + std::to_string(rng() % 100) +
           ",\"favorited\":false,\"entities\":{\"hashtags\":[\"oferta\",\"verao\"],"
           "\"urls\":[],\"user_mentions\":[{\"id\":12,\"name\":\"Velmora\"}]}}";
  }
  return out + "]}";
}

// A number-heavy document: coordinate pairs.
std::string CoordinatesDocument() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  std::string out = "{\"type\":\"MultiPoint\",\"coordinates\":[";
  char buf[64];
  for (int i = 0; out.size() < kDocSize; ++i) {
    // The longest element, such as ",[-90.000000,-180.000000,999]", has 29 characters and fits the
    // buffer with room to spare. Wider ranges or more decimals need that checked again.
    std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f,%d]", i ? "," : "", lat(rng), lon(rng),
                  static_cast<int>(rng() % 1000));
    out += buf;
  }
  return out + "]}";
}

// Many short strings with escapes.
std::string StringsDocument() {
  std::mt19937 rng(3);
  // After the C++ escapes are resolved, the pieces still carry JSON escapes: the second one is
  // a\"b in the document and decodes to a"b. The modulus 8 below must equal the number of pieces.
  const char* pieces[] = {"caf\\u00e9", "a\\\"b", "linha\\n", "tab\\t",
                          "barra\\/",   "ok",     "\\u00c7",  "x\\\\y"};
  std::string out = "{\"items\":[";
  for (int i = 0; out.size() < kDocSize; ++i) {
    if (i) out += ',';
    out += '"';
    for (int k = 0; k < 3; ++k) out += pieces[rng() % 8];
    out += '"';
  }
  return out + "]}";
}

// Builds all three documents on the first call and keeps them. The index is not checked: 0, 1 and
// 2 must follow the order of the names in main.
const std::string& Doc(int which) {
  static const std::string docs[] = {FeedDocument(), CoordinatesDocument(), StringsDocument()};
  return docs[which];
}

void BM_Reader(benchmark::State& state) {
  const std::string& doc = Doc(static_cast<int>(state.range(0)));
  // The object is built and destroyed in each pass, so the time includes freeing the tree, as it
  // does for both references.
  for (auto _ : state) {
    TDWJSONObject o(doc);
    benchmark::DoNotOptimize(o.PairCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& doc = Doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The whole tree is built from the same bytes, strings copied out of them as ours are.
void BM_RapidJson(benchmark::State& state) {
  const std::string& doc = Doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    // A parser that stops at an error would look fast, so a refusal is reported as a failed
    // benchmark and not as a time.
    if (d.HasParseError()) state.SkipWithError("RapidJSON refused the document");
    benchmark::DoNotOptimize(d.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

const std::string& Bytes16M() {
  static const std::string bytes = [] {
    // 16 << 20 is 16,777,216 bytes. main computes GB/s from the same figure written out again, so
    // the two must stay equal.
    std::string b(16 << 20, '\0');
    std::mt19937 rng(4);
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string& bytes = Bytes16M();
  for (auto _ : state) benchmark::DoNotOptimize(formats::Base64Encode(bytes).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Base64Decode(benchmark::State& state) {
  // Encoding happens once, outside the timed loop.
  static const std::string text = formats::Base64Encode(Bytes16M());
  for (auto _ : state) benchmark::DoNotOptimize(formats::Base64Decode(text).size());
  // Counts the decoded bytes, not the base64 text, which is a third longer. Encode and decode
  // rates therefore refer to the same data.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes16M().size()));
}

void BM_Memcpy16M(benchmark::State& state) {
  const std::string& bytes = Bytes16M();
  for (auto _ : state) {
    // The new string is allocated and zero-filled in every pass, so the reference time covers more
    // than the bare copy.
    std::string copy(bytes.size(), '\0');
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A 1 MB reply: the feed document stands for a large rendered dataset.
void BM_CompressFrame(benchmark::State& state) {
  const std::string& reply = Doc(0);
  for (auto _ : state) benchmark::DoNotOptimize(formats::CompressFrame(reply).size());
}

void BM_Compress2(benchmark::State& state) {
  const std::string& reply = Doc(0);
  // compressBound gives the worst-case size, so compress2 cannot run out of room even on data that
  // does not shrink.
  std::string out(compressBound(reply.size()), '\0');
  for (auto _ : state) {
    // Holds the capacity going in and the compressed size coming out, so it has to be set again
    // before each call.
    uLongf len = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &len,
              reinterpret_cast<const Bytef*>(reply.data()), reply.size(), 1);
    benchmark::DoNotOptimize(len);
  }
}

constexpr int kParams = 1000;

// Cycles through five value types, so 1,000 parameters hold 200 of each. Parameter 7 falls into
// case 2 and becomes the float 8.75.
void FillParams(formats::TDWParams& list, int count = kParams) {
  for (int i = 0; i < count; ++i) {
    formats::TJSONParam& p = list.CreateParam("PARAM" + std::to_string(i));
    switch (i % 5) {
      case 0:
        p.SetAsString("Cliente n\xC3\xBAmero " + std::to_string(i));
        break;
      case 1:
        p.SetAsInteger(i * 7);
        break;
      case 2:
        p.SetAsFloat(i * 1.25);
        break;
      case 3:
        // Each step of i is one hour: i = 3 gives 44778.125, three in the morning.
        p.SetAsDateTime(44778 + i / 24.0);
        break;
      default:
        // Only i = 4, 9, 14 and so on arrive here, which are even and odd in turn, so true and
        // false alternate.
        p.SetAsBoolean(i % 2 == 0);
        break;
    }
  }
}

void BM_ParamsToJSON(benchmark::State& state) {
  formats::TDWParams list;
  FillParams(list);
  for (auto _ : state) benchmark::DoNotOptimize(list.ToJSON().size());
  state.SetItemsProcessed(state.iterations() * kParams);
}

void BM_ParamsFromJSON(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  formats::TDWParams source;
  FillParams(source, count);
  const std::string json = source.ToJSON();
  for (auto _ : state) {
    // A new list per pass makes each parse start empty. Its destruction is timed as well.
    formats::TDWParams list;
    list.FromJSON(json);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Gives distinct names in an order fixed by the seed, so both look-up benchmarks insert the same
// names in the same sequence.
std::vector<std::string> ShuffledNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("campo" + std::to_string(i));
  std::shuffle(names.begin(), names.end(), std::mt19937(5));
  return names;
}

// The reference: the standard library's hash map, keyed by the exact names, asked the
// same names in the same order.
void BM_UnorderedMapLookup(benchmark::State& state) {
  const std::vector<std::string> names = ShuffledNames(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, const void*> map;
  // The stored pointers refer to the elements of names, which therefore must stay alive and
  // unchanged. The look-up order is shuffled in a separate copy.
  for (const std::string& n : names) map.emplace(n, &n);
  std::vector<std::string> order = names;
  // The same seed as in BM_ParamsLookup, applied to the same starting order, so both indexes are
  // asked for the same sequence of names.
  std::shuffle(order.begin(), order.end(), std::mt19937(6));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(order[next]));
    if (++next == order.size()) next = 0;
  }
}

// One look-up by name per iteration, every name of the list in turn in a shuffled order,
// asked in lower case as request fields arrive.
void BM_ParamsLookup(benchmark::State& state) {
  std::vector<std::string> names = ShuffledNames(static_cast<int>(state.range(0)));
  formats::TDWParams list;
  for (const std::string& n : names) list.CreateParam(n);
  // Shuffled again after the list is filled, so that look-ups do not follow the order of insertion
  // and gain from neighbouring memory.
  std::shuffle(names.begin(), names.end(), std::mt19937(6));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.GetRecName(names[next]));
    if (++next == names.size()) next = 0;
  }
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const char* docs[] = {"feed", "coordinates", "strings"};
  for (int i = 0; i < 3; ++i) {
    // The library appends the argument to the name, so feed becomes "reader/feed/0". The report
    // below rebuilds exactly that form.
    benchmark::RegisterBenchmark((std::string("reader/") + docs[i]).c_str(), BM_Reader)->Arg(i);
    benchmark::RegisterBenchmark((std::string("nlohmann/") + docs[i]).c_str(), BM_Nlohmann)->Arg(i);
    benchmark::RegisterBenchmark((std::string("rapidjson/") + docs[i]).c_str(), BM_RapidJson)
        ->Arg(i);
  }
  benchmark::RegisterBenchmark("base64/encode", BM_Base64Encode);
  benchmark::RegisterBenchmark("base64/decode", BM_Base64Decode);
  benchmark::RegisterBenchmark("memcpy/16M", BM_Memcpy16M);
  benchmark::RegisterBenchmark("frame/1M", BM_CompressFrame);
  benchmark::RegisterBenchmark("compress2/1M", BM_Compress2);
  benchmark::RegisterBenchmark("params/ToJSON", BM_ParamsToJSON);
  benchmark::RegisterBenchmark("params/FromJSON", BM_ParamsFromJSON)->Arg(1000)->Arg(100000);
  benchmark::RegisterBenchmark("params/lookup", BM_ParamsLookup)->Arg(1000)->Arg(100000);
  benchmark::RegisterBenchmark("unordered_map/lookup", BM_UnorderedMapLookup)
      ->Arg(1000)
      ->Arg(100000);

  // Takes the library's own options, such as a filter, out of the command line, so it has to come
  // before the run.
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios against references of this run:\n");
  for (int i = 0; i < 3; ++i) {
    std::string r = std::string("reader/") + docs[i] + "/" + std::to_string(i);
    std::string n = std::string("nlohmann/") + docs[i] + "/" + std::to_string(i);
    std::string rj = std::string("rapidjson/") + docs[i] + "/" + std::to_string(i);
    std::printf("  JSON reader, %-12s %5.2fx as fast as nlohmann::json::parse (goal >= 3.0)\n",
                docs[i], reporter.Speedup(r, n));
    std::printf("  JSON reader, %-12s %5.2fx as fast as RapidJSON's DOM parse (goal >= 1.0)\n",
                docs[i], reporter.Speedup(r, rj));
  }
  const double mb16 = 16.0 * (1 << 20);
  double copy = reporter.Seconds("memcpy/16M");
  for (const char* way : {"encode", "decode"}) {
    double s = reporter.Seconds(std::string("base64/") + way);
    // Without a measured time there is nothing to divide by, so the line is left out. The checks
    // further down serve the same purpose.
    if (s > 0) {
      // Uses decimal gigabytes: 8 ms for the 16,777,216 bytes prints 2.10 GB/s.
      std::printf("  base64 %s: %5.2f GB/s, %.2fx the time of memcpy (goal >= 2 GB/s)\n", way,
                  mb16 / s / 1e9, s / copy);
    }
  }
  std::printf("  compression frame: %.2f of compress2 level 1 speed (goal >= 0.9)\n",
              reporter.Speedup("frame/1M", "compress2/1M"));
  double toJson = reporter.Seconds("params/ToJSON");
  if (toJson > 0) {
    std::printf("  TDWParams ToJSON   %6.0f ns per parameter\n", toJson / kParams * 1e9);
  }
  // Dividing by the list size gives the time per parameter, so a ratio of 1 means linear growth.
  // With 0.2 ms for 1,000 and 30 ms for 100,000, that is 200 and 300 ns, a ratio of 1.5.
  double small = reporter.Seconds("params/FromJSON/1000") / 1000;
  double large = reporter.Seconds("params/FromJSON/100000") / 100000;
  if (small > 0 && large > 0) {
    std::printf(
        "  TDWParams FromJSON %6.0f ns per parameter of 1,000, %6.0f of 100,000: %.2fx (goal <= "
        "2.0)\n",
        small * 1e9, large * 1e9, large / small);
  }
  // A hash map's look-up grows with the list too, as its nodes outgrow the caches; the
  // index should grow no faster than the standard one does.
  double atSmall = reporter.Speedup("unordered_map/lookup/1000", "params/lookup/1000");
  // The map is named first, so the result is the list's time over the map's: 30 ns against 20 ns
  // gives 1.5, and higher means slower here.
  double atLarge = reporter.Speedup("unordered_map/lookup/100000", "params/lookup/100000");
  if (atSmall > 0 && atLarge > 0) {
    std::printf(
        "  GetRecName among 1,000 parameters:   %7.1f ns per look-up, %5.2fx the time of "
        "std::unordered_map\n",
        reporter.Seconds("params/lookup/1000") * 1e9, atSmall);
    // The last figure divides the two ratios, which takes out the cache effects both indexes
    // share. With 1.5 at 1,000 and 2.4 at 100,000 it prints 1.60.
    std::printf(
        "  GetRecName among 100,000 parameters: %7.1f ns per look-up, %5.2fx the time of "
        "std::unordered_map: "
        "%.2fx the ratio at 1,000 (goal <= 2.0)\n",
        reporter.Seconds("params/lookup/100000") * 1e9, atLarge, atLarge / atSmall);
  }
  return 0;
}

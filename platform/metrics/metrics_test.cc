#include "platform/metrics/metrics.h"

#include <gtest/gtest.h>
#include <time.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/metrics/service_metrics.h"

namespace velmora::metrics {
namespace {

// The value of the sample whose line starts with `head` (name and labels), or -1.
double SampleValue(const std::string& text, const std::string& head) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head + " ", 0) == 0) return std::stod(line.substr(head.size() + 1));
  }
  return -1;
}

// Catches: a missing HELP/TYPE line, a label written without quotes or commas, a counter
// printed as a float.
TEST(TextWriter, WritesFamiliesAndSamples) {
  TextWriter out;
  out.Family("velmora_x_total", "counter", "Things.\nTwo lines \\ here.");
  out.Sample("velmora_x_total", {{"a", "1"}, {"b", "two"}}, uint64_t{42});
  out.Sample("velmora_x_total", {}, uint64_t{7});
  out.Family("velmora_y_bytes", "gauge", "Bytes.");
  out.Sample("velmora_y_bytes", {}, 0.25);
  EXPECT_EQ(out.Take(),
            "# HELP velmora_x_total Things.\\nTwo lines \\\\ here.\n"
            "# TYPE velmora_x_total counter\n"
            "velmora_x_total{a=\"1\",b=\"two\"} 42\n"
            "velmora_x_total 7\n"
            "# HELP velmora_y_bytes Bytes.\n"
            "# TYPE velmora_y_bytes gauge\n"
            "velmora_y_bytes 0.25\n");
}

// Catches: whole numbers written in exponent form, fractions cut short.
TEST(TextWriter, WritesNumbersReadably) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {10, "10"},         {20000, "20000"}, {0, "0"},        {-3, "-3"},
      {0.25, "0.25"},     {0.005, "0.005"}, {1e-7, "1e-07"}, {1798895473.31, "1798895473.31"},
      {2.5e15, "2.5e+15"}};
  for (const Case& c : cases) {
    TextWriter out;
    out.Sample("g", {}, c.value);
    EXPECT_EQ(out.Take(), "g " + c.text + "\n") << c.value;
  }
}

// Catches: a quote, backslash or line feed in a label value that ends the value early or
// breaks the line.
TEST(TextWriter, EscapesLabelValues) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},        {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"},
      {"\\\"\n", "\\\\\\\"\\n"}, {"", ""},           {"ação", "ação"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
  TextWriter out;
  out.Sample("m", {{"v", "x\"}\ny"}}, uint64_t{1});
  EXPECT_EQ(out.Take(), "m{v=\"x\\\"}\\ny\"} 1\n");
}

// Catches: buckets written as per-bucket counts instead of cumulative ones, an observation
// on a bound counted in the next bucket, +Inf different from _count, the sum's unit.
TEST(Histogram, BucketsAreCumulative) {
  Histogram h;
  h.ObserveNanoseconds(100'000);        // 0.0001 s: first bucket
  h.ObserveNanoseconds(1'000'000);      // exactly 0.001: in le="0.001"
  h.ObserveNanoseconds(1'000'001);      // just above: le="0.0025"
  h.ObserveNanoseconds(30'000'000);     // 0.03: le="0.05"
  h.ObserveNanoseconds(9'000'000'000);  // 9 s: only +Inf
  TextWriter out;
  out.HistogramSamples("d_seconds", {{"event", "E"}}, h);
  const std::string text = out.Take();
  struct Case {
    std::string le;
    double count;
  } cases[] = {{"0.0005", 1}, {"0.001", 2}, {"0.0025", 3}, {"0.005", 3}, {"0.025", 3},
               {"0.05", 4},   {"1", 4},     {"2.5", 4},    {"+Inf", 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(SampleValue(text, "d_seconds_bucket{event=\"E\",le=\"" + c.le + "\"}"), c.count)
        << c.le << "\n"
        << text;
  }
  EXPECT_EQ(SampleValue(text, "d_seconds_count{event=\"E\"}"), 5);
  EXPECT_NEAR(SampleValue(text, "d_seconds_sum{event=\"E\"}"), 9.032100001, 1e-9);
}

// Catches: a counter updated with a plain read-modify-write, or a per-thread shard left out
// of the sum.
TEST(ServiceMetrics, ConcurrentCountsSumExactly) {
  // The built-in events: the bounded-labels case may have filled the table already.
  const int event = kEventHealth;
  constexpr int kThreads = 8, kEach = 20000;
  Counter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        counter.Add();
        CountRequest(event, MethodClass::kPost, 201, 1000, 2, 3);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter.Value(), uint64_t{kThreads} * kEach);
  const std::string text = MetricsText();
  EXPECT_EQ(SampleValue(text,
                        "velmora_requests_total{event=\"health\","
                        "method=\"post\",status=\"2xx\"}"),
            kThreads * kEach);
  EXPECT_EQ(SampleValue(text,
                        "velmora_request_duration_seconds_count{event="
                        "\"health\"}"),
            kThreads * kEach);
}

// Catches: an event table that grows without bound, or one that gives two names one index.
TEST(ServiceMetrics, EventLabelsStayBounded) {
  EXPECT_EQ(EventIndex(""), kEventOther);
  EXPECT_EQ(EventIndex("other"), kEventOther);
  EXPECT_EQ(EventIndex("static"), kEventStatic);
  EXPECT_EQ(EventIndex("health"), kEventHealth);
  std::set<int> seen;
  for (size_t i = 0; i < kMaxEvents * 2; ++i) {
    int index = EventIndex("Bounded" + std::to_string(i));
    ASSERT_GE(index, 0);
    ASSERT_LT(static_cast<size_t>(index), kMaxEvents);
    if (index != kEventOther) {
      EXPECT_TRUE(seen.insert(index).second) << i;
    }
  }
  EXPECT_EQ(EventIndex("Bounded0"), EventIndex("Bounded0"));
  EXPECT_NE(EventIndex("Bounded0"), kEventOther);
}

// Catches: status or method classes mixed up.
TEST(ServiceMetrics, ClassesOfMethodsAndStatuses) {
  struct Case {
    std::string method;
    int status;
    std::string head;
  } cases[] = {
      {"GET", 200, "method=\"get\",status=\"2xx\""},
      {"POST", 404, "method=\"post\",status=\"4xx\""},
      {"PUT", 302, "method=\"put\",status=\"3xx\""},
      {"PATCH", 500, "method=\"patch\",status=\"5xx\""},
      {"DELETE", 503, "method=\"delete\",status=\"5xx\""},
      {"OPTIONS", 204, "method=\"other\",status=\"2xx\""},
      {"get", 101, "method=\"other\",status=\"1xx\""},
  };
  const int event = kEventStatic;
  for (const Case& c : cases) CountRequest(event, ClassOfMethod(c.method), c.status, 1, 0, 0);
  const std::string text = MetricsText();
  for (const Case& c : cases) {
    EXPECT_EQ(SampleValue(text, "velmora_requests_total{event=\"static\"," + c.head + "}"), 1)
        << c.method << " " << c.status;
  }
}

// Catches: process readings in the wrong unit (pages or ticks instead of bytes or seconds).
TEST(ProcessMetrics, PlausibleReadings) {
  std::vector<char> touched(8 << 20, 1);  // at least 8 MiB resident
  SetBuildVersion("9.8.7");
  const std::string text = MetricsText();
  EXPECT_GE(SampleValue(text, "process_resident_memory_bytes"), double(8 << 20));
  EXPECT_GE(SampleValue(text, "process_open_fds"), 3);
  EXPECT_GE(SampleValue(text, "process_cpu_seconds_total"), 0);
  const double start = SampleValue(text, "process_start_time_seconds");
  const double now = static_cast<double>(::time(nullptr));
  EXPECT_LE(start, now + 1);
  EXPECT_GE(start, now - 3600);
  EXPECT_EQ(SampleValue(text, "velmora_build_info{version=\"9.8.7\"}"), 1);
  EXPECT_EQ(touched[4096], 1);
}

}  // namespace
}  // namespace velmora::metrics

// Counters, gauges and histograms that the request path updates without a lock, and the
// registry that writes them in the Prometheus text exposition format for a scrape.
//
// Thread-safety: every Add/Set/Observe is a relaxed atomic operation, safe from any thread;
// a scrape reads the same atomics, so a sample may lag a concurrent update but never tears.
// Metrics are owned by whoever defines them (usually a function-local static that lives for
// the process); the registry holds only the callbacks that write them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::metrics {

class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t n) { value_.store(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Upper bounds, in seconds, of the duration histograms' buckets (+Inf comes last on its own).
inline constexpr std::array<double, 12> kDurationBounds = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

// A duration histogram: each observation lands in one bucket; the scrape adds them up into
// Prometheus's cumulative `le` buckets. The sum is kept in nanoseconds so that it stays an
// integer atomic.
class Histogram {
 public:
  static constexpr size_t kBuckets = kDurationBounds.size() + 1;  // the last one is +Inf

  void ObserveNanoseconds(uint64_t ns);
  // Per-bucket counts (not cumulative), the count and the sum in seconds.
  std::array<uint64_t, kBuckets> Buckets() const;
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  double SumSeconds() const {
    return static_cast<double>(sumNs_.load(std::memory_order_relaxed)) / 1e9;
  }

 private:
  std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> sumNs_{0};
};

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Writes one scrape's text. REQUIRES: each family's Family() comes before its samples, and
// a family's samples stay together.
class TextWriter {
 public:
  // `type` is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, Labels labels, double value);
  void Sample(std::string_view name, Labels labels, uint64_t value);
  // `_bucket` lines (cumulative, `le` after the given labels), `_sum` and `_count`.
  void HistogramSamples(std::string_view name, Labels labels, const Histogram& histogram);
  std::string Take() { return std::move(out_); }

 private:
  void Head(std::string_view name, Labels labels, std::string_view extraName = {},
            std::string_view extraValue = {});
  std::string out_;
};

// A label value as the exposition format writes it: backslash, double quote and line feed
// escaped.
std::string EscapeLabelValue(std::string_view value);

// The callbacks that write the process's metrics. Add is rare (start-up); Text runs them in
// the order they were added.
class Registry {
 public:
  using Writer = std::function<void(TextWriter&)>;
  void Add(Writer writer);
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<Writer> writers_;  // protected by mu_
};

// The process's registry, with every metric of platform/ and above in it.
Registry& DefaultRegistry();

// The scrape: the default registry's text.
std::string MetricsText();

}  // namespace velmora::metrics

/*
 * Counts durations in atomics and turns metric values into exposition text. A scrape enters at
 * MetricsText, where the default registry runs its writers in turn on one TextWriter; each appends
 * to the same string, which Take hands over at the end. Observations touch only atomics, so a
 * scrape holding the registry's mutex does not hold them up.
 */
#include "platform/metrics/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/metrics/process_metrics.h"

namespace velmora::metrics {

// lower_bound finds the first bound not below the value, so a value equal to a bound stays in that
// bound's bucket: 1,000,000 ns is 0.001 s and gets index 1. Past the last bound, 9 s gets index
// 12, the +Inf slot.
void Histogram::ObserveNanoseconds(uint64_t ns) {
  const double seconds = static_cast<double>(ns) / 1e9;
  size_t i = std::lower_bound(kDurationBounds.begin(), kDurationBounds.end(), seconds) -
             kDurationBounds.begin();
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sumNs_.fetch_add(ns, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

std::array<uint64_t, Histogram::kBuckets> Histogram::Buckets() const {
  std::array<uint64_t, kBuckets> out{};
  for (size_t i = 0; i < kBuckets; ++i) out[i] = buckets_[i].load(std::memory_order_relaxed);
  return out;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Values of 1e15 and more, infinities included, skip the integer path, which keeps the cast within
// int64_t's range.
std::string FormatDouble(double v) {
  // Whole numbers as integers (a descriptor count reads 10, not 1e+01).
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  // The shortest text that reads back the same, for readable bounds such as 0.005.
  for (int precision = 1; precision < 17; ++precision) {
    // One digit of 0.0025 does not read back as the same value, two digits do, so the loop ends
    // there. Seventeen digits identify any finite double, which makes the fallback in buf exact.
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
    if (std::strtod(shorter, nullptr) == v) return shorter;
  }
  return buf;
}

}  // namespace

void TextWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  // HELP text escapes backslash and line feed only.
  for (char c : help) {
    if (c == '\\') {
      out_ += "\\\\";
    } else if (c == '\n') {
      out_ += "\\n";
    } else {
      out_ += c;
    }
  }
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void TextWriter::Head(std::string_view name, Labels labels, std::string_view extraName,
                      std::string_view extraValue) {
  out_ += name;
  if (labels.size() == 0 && extraName.empty()) {
    out_ += ' ';
    return;
  }
  out_ += '{';
  bool first = true;
  auto one = [&](std::string_view n, std::string_view v) {
    if (!first) out_ += ',';
    first = false;
    out_ += n;
    out_ += "=\"";
    out_ += EscapeLabelValue(v);
    out_ += '"';
  };
  for (const auto& [n, v] : labels) one(n, v);
  if (!extraName.empty()) one(extraName, extraValue);
  out_ += "} ";
}

void TextWriter::Sample(std::string_view name, Labels labels, double value) {
  Head(name, labels);
  out_ += FormatDouble(value);
  out_ += '\n';
}

void TextWriter::Sample(std::string_view name, Labels labels, uint64_t value) {
  Head(name, labels);
  out_ += std::to_string(value);
  out_ += '\n';
}

void TextWriter::HistogramSamples(std::string_view name, Labels labels,
                                  const Histogram& histogram) {
  // Read the buckets first and derive the count from them, so that a scrape during an
  // observation still has +Inf equal to _count.
  const std::array<uint64_t, Histogram::kBuckets> buckets = histogram.Buckets();
  const std::string bucketName = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < Histogram::kBuckets; ++i) {
    // Bucket counts of 1, 1, 1 come out as 1, 2, 3.
    cumulative += buckets[i];
    const std::string le = i < kDurationBounds.size() ? FormatDouble(kDurationBounds[i]) : "+Inf";
    Head(bucketName, labels, "le", le);
    out_ += std::to_string(cumulative);
    out_ += '\n';
  }
  // The sum is read apart from the buckets, so it may include an observation that the count below
  // does not have yet.
  Sample(std::string(name) + "_sum", labels, histogram.SumSeconds());
  Sample(std::string(name) + "_count", labels, cumulative);
}

void Registry::Add(Writer writer) {
  std::lock_guard lock(mu_);
  writers_.push_back(std::move(writer));
}

std::string Registry::Text() const {
  TextWriter out;
  // Held while the writers run, so a writer must not call Add or Text on this same registry: the
  // mutex is not recursive.
  std::lock_guard lock(mu_);
  for (const Writer& w : writers_) w(out);
  return out.Take();
}

Registry& DefaultRegistry() {
  // The static's initialiser runs once, even with several first callers, and the built-in writers
  // are in place before any of them gets the registry. They are registered through r because
  // calling DefaultRegistry in here would re-enter the initialisation.
  static Registry* registry = [] {
    auto* r = new Registry();  // lives for the process: scrapes may come at exit
    RegisterServiceMetrics(*r);
    return r;
  }();
  return *registry;
}

std::string MetricsText() { return DefaultRegistry().Text(); }

}  // namespace velmora::metrics

// AllocationMeter: how many bytes the process held at most through operator new while a
// meter was running, beyond what it held when the meter started. Tests and benchmarks use
// it to measure the memory one request needs. Only binaries that link
// allocation_meter.cc (which replaces the global operator new and delete) count anything.
//
// Thread-safety: the counters are atomic; one meter at a time per process.
#pragma once

#include <cstddef>

namespace velmora::pipeline {

class AllocationMeter {
 public:
  AllocationMeter();  // the peak restarts from what is held now
  // The most held at once since the start, less what was held at the start.
  size_t PeakGrowth() const;

 private:
  size_t start_;
};

}  // namespace velmora::pipeline

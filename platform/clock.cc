/*
 * Adds one process-wide shift to the local time; the date and the time of day are the floor and
 * the remainder of that sum.
 */
#include "platform/clock.h"

#include <atomic>
#include <cmath>

#include "platform/text/date_time.h"

namespace velmora::clock {
namespace {

std::atomic<double> gShift{0.0};

}  // namespace

double Now() { return text::Now() + gShift.load(std::memory_order_relaxed); }

double Today() { return std::floor(Now()); }

double TimeOfDay() {
  // Read once, as a second reading after midnight would have another floor.
  double now = Now();
  return now - std::floor(now);
}

void SetShiftForTests(double days) { gShift.store(days, std::memory_order_relaxed); }

}  // namespace velmora::clock

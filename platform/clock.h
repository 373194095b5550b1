// The server's clock: the local wall time that the dates and times of orders, items and the
// connection log come from. One seam for the whole program: tests shift it (a day back, say)
// to store an order "yesterday" without waiting. Thread-safe; the shift is read atomically.
#pragma once

namespace velmora::clock {

// The current local wall time as a day count since 30 December 1899 (time of day as the
// fraction), shifted by the test shift.
double Now();
// Now() without its time of day.
double Today();
// The time of day of Now(), as a fraction of a day.
double TimeOfDay();

// Moves the clock by `days` (0 puts it back). For tests; the program never calls it.
void SetShiftForTests(double days);

}  // namespace velmora::clock

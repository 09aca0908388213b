// Coverage of the guest for libFuzzer. The firmware runs inside the CPU
// emulator, where the compiler's instrumentation cannot see it; what the
// fuzzer can see is the run's event log. Each pair of consecutive events
// (a service call with its outcome, a device access with its device, port,
// width and direction) bumps one of libFuzzer's extra counters, so an
// input that takes the firmware down a new path, or round a loop a new
// number of times, counts as new coverage.
#pragma once
#include "emu/log.hpp"

namespace emu::fuzz {

// Adds the events of `log` from position `from` to this run's coverage.
void recordGuestCoverage(const EventLog& log, std::size_t from = 0);

}  // namespace emu::fuzz

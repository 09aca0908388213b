// What the firmware does when one service call fails: for a call of the
// fault-free boot and the status it is made to return, the runs that may
// follow (usually one; where the handling is the firmware's own choice,
// each allowed choice). The emulator makes a faulted call return without
// running it, so out arguments stay as the caller left them; for a warning
// status on a service whose out value the caller goes on to use, that is no
// state a real firmware could hand over, and there is no expectation (an
// empty list).
#pragma once
#include <cstdint>
#include <vector>

#include "baseline.hpp"
#include "expected_run.hpp"

namespace emu::test {

// std::logic_error for a service that no rule covers: a new call in the
// firmware needs its failure handling stated here before the sweep passes.
using Expectations = std::vector<Expectation>;
Expectations expectedPeiFault(const Baseline& baseline, const SweptCall& call, std::uint64_t status);
Expectations expectedDxeFault(const Baseline& baseline, const SweptCall& call, std::uint64_t status);

inline Expectations expectedFault(const Baseline& baseline, const SweptCall& call,
                                                std::uint64_t status) {
  return call.phase == Phase::Pei ? expectedPeiFault(baseline, call, status)
                                  : expectedDxeFault(baseline, call, status);
}

}  // namespace emu::test

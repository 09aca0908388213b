// What the firmware does when one service call fails: for a call of the
// fault-free boot and the status it is made to return, the run that must
// follow. The emulator makes a faulted call return without running it, so
// out arguments stay as the caller left them; for a warning status on a
// service whose out value the caller goes on to use, that is no state a
// real firmware could hand over, and there is no expectation (nullopt).
#pragma once
#include <cstdint>
#include <optional>

#include "baseline.hpp"
#include "expected_run.hpp"

namespace emu::test {

// std::logic_error for a service that no rule covers: a new call in the
// firmware needs its failure handling stated here before the sweep passes.
std::optional<Expectation> expectedPeiFault(const Baseline& baseline, const SweptCall& call, std::uint64_t status);
std::optional<Expectation> expectedDxeFault(const Baseline& baseline, const SweptCall& call, std::uint64_t status);

inline std::optional<Expectation> expectedFault(const Baseline& baseline, const SweptCall& call,
                                                std::uint64_t status) {
  return call.phase == Phase::Pei ? expectedPeiFault(baseline, call, status)
                                  : expectedDxeFault(baseline, call, status);
}

}  // namespace emu::test

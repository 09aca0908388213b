// What the firmware does when one service call fails: for a call of the
// fault-free boot and the status it is made to return, the runs that may
// follow (usually one; where the handling is the firmware's own choice,
// each allowed choice).
//
// An error status is injected as a failing service returns it: the service
// does nothing and its out arguments stay as the caller left them. A
// warning is injected as a service reports one: after doing its work.
#pragma once
#include <cstdint>
#include <vector>

#include "baseline.hpp"
#include "expected_run.hpp"

namespace emu::test {

using Expectations = std::vector<Expectation>;

// std::logic_error for a service that no rule covers: a new call in the
// firmware needs its failure handling stated here before the sweep passes.
Expectations expectedPeiError(const Baseline& baseline, const SweptCall& call, std::uint64_t status);
Expectations expectedDxeError(const Baseline& baseline, const SweptCall& call, std::uint64_t status);
// A warning counts as success wherever a status is tested; the few places
// that hand a status on, or test for EFI_SUCCESS exactly, show it.
Expectation expectedWarning(const Baseline& baseline, const SweptCall& call, std::uint64_t status);

bool isErrorStatus(Phase phase, std::uint64_t status);

inline Expectations expectedFault(const Baseline& baseline, const SweptCall& call, std::uint64_t status) {
  if (!isErrorStatus(call.phase, status)) return {expectedWarning(baseline, call, status)};
  return call.phase == Phase::Pei ? expectedPeiError(baseline, call, status) : expectedDxeError(baseline, call, status);
}

}  // namespace emu::test

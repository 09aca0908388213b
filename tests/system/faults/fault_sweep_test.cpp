// Every service call that the firmware makes in a whole boot, made to fail
// in turn (with two error statuses, the service doing nothing, and a
// warning, the service doing its work), on several boards. Each
// run must match the failure handling of that call: entry statuses, the
// effects that go missing and the ones that stay, the services called
// after it, the pool the module keeps, and no fault of any kind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "baseline.hpp"
#include "fault_rules.hpp"
#include "firmware_fixture.hpp"
#include "sweep_boards.hpp"

namespace emu::test {
namespace {

// Two errors, so that a status that is handed on is seen to be this one,
// and a warning, which counts as success wherever a status is tested.
std::vector<std::uint64_t> sweptStatuses(Phase phase) {
  if (phase == Phase::Pei) return {efi32::kOutOfResources, efi32::kNotFound, efi32::kWarnUnknownGlyph};
  return {efi64::kOutOfResources, efi64::kNotFound, efi64::kWarnUnknownGlyph};
}

// The faulted call shows in the run's log as injected: the fault was armed
// in the right phase and reached.
bool injectionReached(const BootReport& report, const SweptCall& call) {
  const auto& entries = report.log.entries();
  const std::size_t from = call.phase == Phase::Pei ? 0 : report.dxeLogStart;
  const std::size_t to = call.phase == Phase::Pei ? report.dxeLogStart : entries.size();
  const std::string mark = fmt::format("injected status, call {}", call.ordinal);
  for (std::size_t i = from; i < to; ++i)
    if (const auto* c = std::get_if<ServiceCall>(&entries[i]);
        c && c->name == call.service && c->detail.ends_with(mark))
      return true;
  return false;
}

struct SweepFigures {
  unsigned calls = 0, runs = 0, held = 0;
};

class FaultSweep : public ::testing::TestWithParam<std::tuple<std::size_t, Phase>> {};

TEST_P(FaultSweep, EveryFailingCallIsHandled) {
  const SweepBoard& sweep = sweepBoards()[std::get<0>(GetParam())];
  const Phase phase = std::get<1>(GetParam());
  const Baseline& baseline = baselineOf(sweep);
  const std::vector<SweptCall>& calls = baseline.calls(phase);
  ASSERT_FALSE(calls.empty()) << "the fault-free boot made no " << phaseName(phase) << " service call";

  SweepFigures figures;
  for (const SweptCall& call : calls) {
    ++figures.calls;
    for (std::uint64_t status : sweptStatuses(phase)) {
      Expectations expected;
      try {
        expected = expectedFault(baseline, call, status);
      } catch (const std::logic_error& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      if (expected.empty()) {
        ADD_FAILURE() << call.describe() << ": no expectation for status 0x" << std::hex << status;
        continue;
      }
      BootFaults faults;
      const bool warning = !isErrorStatus(phase, status);
      (phase == Phase::Pei ? faults.pei : faults.dxe).push_back({call.service, call.ordinal, status, warning});
      const BootReport report = bootBoard(baseline.board, BootOptions{imageDir()}, faults);
      const Outcome actual = outcomeOf(report);
      ++figures.runs;

      // The run holds when it matches one of the allowed expectations.
      std::string mismatches;
      bool held = false;
      for (const Expectation& e : expected) {
        std::vector<std::string> diffs = differences(actual, e.outcome, e.tolerance);
        if (!injectionReached(report, call)) diffs.insert(diffs.begin(), "the injected fault was never reached");
        if (diffs.empty()) {
          held = true;
          break;
        }
        mismatches += fmt::format("\n  rule: {}\n    {}", e.rule, fmt::join(diffs, "\n    "));
      }
      if (held) {
        ++figures.held;
        continue;
      }
      ADD_FAILURE() << sweep.name << ": " << call.describe() << " returning 0x" << std::hex << status << std::dec
                    << mismatches;
    }
  }
  RecordProperty("calls_swept", static_cast<int>(figures.calls));
  RecordProperty("runs", static_cast<int>(figures.runs));
  RecordProperty("runs_held", static_cast<int>(figures.held));
  std::printf("[  sweep   ] %s %s: %u calls swept, %u runs, %u held\n", sweep.name,
              std::string(phaseName(phase)).c_str(), figures.calls, figures.runs, figures.held);
}

std::string sweepName(const ::testing::TestParamInfo<FaultSweep::ParamType>& info) {
  return std::string(sweepBoards()[std::get<0>(info.param)].name) + "_" +
         std::string(phaseName(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultSweep,
                         ::testing::Combine(::testing::Range<std::size_t>(0, sweepBoards().size()),
                                            ::testing::Values(Phase::Pei, Phase::Dxe)),
                         sweepName);

}  // namespace
}  // namespace emu::test

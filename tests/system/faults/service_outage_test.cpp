// One service fails on every call for a whole phase: an interface the
// platform never installs, a pool that is exhausted, an SMBIOS store that
// reads nothing. The firmware must come through without a fault, keep no
// pool it should have released, hand on only the statuses its entry point
// hands on, and lose exactly the effects that depend on the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "expected_run.hpp"
#include "firmware_fixture.hpp"
#include "sweep_boards.hpp"

namespace emu::test {
namespace {

// SMBIOS types 16 (memory array) and 17 (memory device); the checks below treat any other type as
// a slot record.
bool isMemoryChange(const ChangeOutcome& c) { return c.type == 16 || c.type == 17; }

// Keeps the order of the changes, so comparing two filtered lists also compares their order.
// `memory` false picks every type other than 16 and 17.
std::vector<ChangeOutcome> only(const std::vector<ChangeOutcome>& changes, bool memory) {
  std::vector<ChangeOutcome> out;
  std::copy_if(changes.begin(), changes.end(), std::back_inserter(out),
               [&](const ChangeOutcome& c) { return isMemoryChange(c) == memory; });
  return out;
}

// Neither event can be set up (the Setup string one is lost as well), and
// the fix-up event's failure is the entry point's: no notification runs.
void withdrawnDriver(const Outcome& a, const Outcome&) {
  EXPECT_TRUE(a.changes.empty());
  EXPECT_TRUE(a.strings.empty());
}

// What must hold of a phase's outcome while `service` is down, beside the
// invariants every outage shares.
struct Outage {
  Phase phase;
  std::string_view service;
  // When false, the entry status must equal the baseline's, not merely be a success.
  bool entryFails;  // the entry point returns the status
  std::function<void(const Outcome& actual, const Outcome& baseline)> effects;
};

// One row per phase and service: the test takes the first match, so a second row for the same pair
// would never run. A row whose service the baseline does not call goes unused on that board.
const std::vector<Outage>& outages() {
  static const std::vector<Outage> table = {
      {Phase::Pei, svc::kAllocatePool, true,
       [](const Outcome& a, const Outcome&) {
         EXPECT_TRUE(a.laneWrites.empty());
         EXPECT_TRUE(a.settings.empty());
       }},
      {Phase::Pei, svc::kInstallPpi, true,
       [](const Outcome& a, const Outcome&) {
         EXPECT_TRUE(a.laneWrites.empty());
         EXPECT_EQ(a.peiModuleBuffers, 1u) << "the descriptor stays allocated";
       }},
      {Phase::Pei, svc::kLocatePpi, false,
       [](const Outcome& a, const Outcome& b) {
         EXPECT_TRUE(a.settings.empty());
         EXPECT_EQ(a.laneWrites, b.laneWrites);
       }},
      {Phase::Pei, svc::kSetBoardSetting, false,
       [](const Outcome& a, const Outcome& b) {
         // Failed calls are still logged, so equal counts show that no row was given up after an
         // earlier failure.
         EXPECT_EQ(std::count(a.peiCalls.begin(), a.peiCalls.end(), svc::kSetBoardSetting),
                   std::count(b.peiCalls.begin(), b.peiCalls.end(), svc::kSetBoardSetting))
             << "every row is still tried";
         EXPECT_EQ(a.laneWrites, b.laneWrites);
       }},
      {Phase::Dxe, svc::kInstallProtocolInterface, false,
       [](const Outcome& a, const Outcome& b) {
         EXPECT_TRUE(a.nics.empty());
         EXPECT_EQ(a.changes, b.changes);
       }},
      {Phase::Dxe, svc::kCreateEventEx, false,
       [](const Outcome& a, const Outcome& b) { EXPECT_EQ(a.changes, b.changes); }},
      {Phase::Dxe, svc::kCreateEvent, true, withdrawnDriver},
      {Phase::Dxe, svc::kRegisterProtocolNotify, true, withdrawnDriver},
      {Phase::Dxe, svc::kCloseEvent, false,
       [](const Outcome& a, const Outcome& b) {
         EXPECT_EQ(a.changes, b.changes);
         EXPECT_EQ(a.strings, b.strings);
       }},
      {Phase::Dxe, svc::kLocateProtocol, false,
       [](const Outcome& a, const Outcome&) {
         EXPECT_TRUE(a.changes.empty()) << "no SMBIOS edit interface: the table stays as it was";
         EXPECT_TRUE(a.strings.empty());
         // The hook is still installed, so reports may exist; only their count bytes are checked,
         // at index 3 of the first list and index 0 of the second.
         for (const NicOutcome& n : a.nics) {
           EXPECT_EQ(n.first[3], 0) << "no port locator: both lists empty";
           EXPECT_EQ(n.second[0], 0);
         }
       }},
      {Phase::Dxe, svc::kAllocatePool, false,
       [](const Outcome& a, const Outcome& b) {
         // Narrower than isMemoryChange: type 16 is in neither check, because the filter below
         // leaves out both memory types.
         EXPECT_TRUE(std::none_of(a.changes.begin(), a.changes.end(), [](const ChangeOutcome& c) {
           return c.type == 17;
         })) << "no name buffer: every memory device record stays";
         EXPECT_EQ(only(a.changes, false), only(b.changes, false));
       }},
      {Phase::Dxe, svc::kFreePool, false, [](const Outcome& a, const Outcome& b) { EXPECT_EQ(a.changes, b.changes); }},
      {Phase::Dxe, svc::kReadRecordByIndex, false,
       [](const Outcome& a, const Outcome& b) {
         // The memory records are found by index and the slot records by type, so either read
         // service can fail without affecting the other's changes.
         EXPECT_TRUE(only(a.changes, true).empty());
         EXPECT_EQ(only(a.changes, false), only(b.changes, false)) << "the slot records are pruned all the same";
       }},
      {Phase::Dxe, svc::kReadRecordByType, false,
       [](const Outcome& a, const Outcome& b) {
         EXPECT_TRUE(only(a.changes, false).empty());
         EXPECT_EQ(only(a.changes, true), only(b.changes, true));
       }},
      {Phase::Dxe, svc::kWriteRecord, false,
       [](const Outcome& a, const Outcome& b) {
         EXPECT_TRUE(std::none_of(a.changes.begin(), a.changes.end(),
                                  [](const ChangeOutcome& c) { return c.kind == SmbiosChangeKind::Write; }));
         EXPECT_EQ(std::count_if(a.changes.begin(), a.changes.end(),
                                 [](const ChangeOutcome& c) { return c.kind == SmbiosChangeKind::Delete; }),
                   std::count_if(b.changes.begin(), b.changes.end(),
                                 [](const ChangeOutcome& c) { return c.kind == SmbiosChangeKind::Delete; }));
       }},
      {Phase::Dxe, svc::kDeleteRecord, false,
       [](const Outcome& a, const Outcome&) {
         EXPECT_TRUE(std::none_of(a.changes.begin(), a.changes.end(),
                                  [](const ChangeOutcome& c) { return c.kind == SmbiosChangeKind::Delete; }));
       }},
      {Phase::Dxe, svc::kReplaceSetupString, false,
       [](const Outcome& a, const Outcome& b) {
         EXPECT_TRUE(a.strings.empty());
         EXPECT_EQ(std::count(a.dxeCalls.begin(), a.dxeCalls.end(), svc::kReplaceSetupString),
                   std::count(b.dxeCalls.begin(), b.dxeCalls.end(), svc::kReplaceSetupString))
             << "the second string is replaced even when the first fails";
       }},
      {Phase::Dxe, svc::kLocatePort, false,
       [](const Outcome& a, const Outcome&) {
         for (const NicOutcome& n : a.nics) {
           EXPECT_EQ(n.first[3], 0);
           EXPECT_EQ(n.second[0], 0);
         }
       }},
      {Phase::Dxe, svc::kCopyMem, false,
       [](const Outcome& a, const Outcome& b) {
         // Fatal, because the loop indexes both lists by the size of one. It leaves only this
         // lambda, not the test.
         ASSERT_EQ(a.nics.size(), b.nics.size());
         for (std::size_t i = 0; i < a.nics.size(); ++i) {
           // The entry bytes themselves are not compared: without CopyMem they keep what the
           // consumer had there.
           EXPECT_EQ(a.nics[i].first[3], b.nics[i].first[3]) << "the entry is counted all the same";
           EXPECT_EQ(a.nics[i].second[0], b.nics[i].second[0]);
         }
       }},
  };
  return table;
}

// The phases need separate constants because PEI is 32-bit and DXE 64-bit here, and an EFI error
// is marked by the top bit of the native word.
std::uint64_t outageStatus(Phase phase) {
  return phase == Phase::Pei ? efi32::kOutOfResources : efi64::kOutOfResources;
}

class ServiceOutage : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ServiceOutage, EveryCallOfOneServiceFails) {
  const SweepBoard& sweep = sweepBoards()[GetParam()];
  const Baseline& baseline = baselineOf(sweep);
  for (Phase phase : {Phase::Pei, Phase::Dxe}) {
    // A set, so a service called many times is tried once per phase: the fault below already
    // covers all its calls.
    std::set<std::string> called;
    for (const SweptCall& c : baseline.calls(phase)) called.insert(c.service);
    for (const std::string& service : called) {
      const auto it = std::find_if(outages().begin(), outages().end(),
                                   [&](const Outage& o) { return o.phase == phase && o.service == service; });
      if (it == outages().end()) {
        ADD_FAILURE() << phaseName(phase) << " service " << service << " has no outage stated";
        continue;
      }
      // Checks inside the `effects` lambdas do not name their row; the trace adds board, phase and
      // service to their messages.
      SCOPED_TRACE(std::string(sweep.name) + ": every " + std::string(phaseName(phase)) + " " + service + " fails");
      const std::uint64_t status = outageStatus(phase);
      // Ordinal 0 applies the fault to every call of the service, where the sweep names a single
      // one; the closing false marks an error, so the service does no work.
      BootFaults faults;
      (phase == Phase::Pei ? faults.pei : faults.dxe).push_back({service, 0, status, false});
      const Outcome a = outcomeOf(bootBoard(baseline.board, BootOptions{imageDir()}, faults));
      const Outcome& b = baseline.outcome;

      const bool pei = phase == Phase::Pei;
      const std::vector<std::string>& errors = pei ? a.peiErrors : a.dxeErrors;
      // A failed release in DXE is the one outage that must leave an error, a single message
      // however many buffers it covers. With 4 FreePool calls in the baseline, exactly 4 buffers
      // must remain.
      if (service == svc::kFreePool && !pei) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("BoardDxe left ")) << errors[0];
        EXPECT_EQ(a.dxeModuleBuffers,
                  static_cast<std::size_t>(std::count(b.dxeCalls.begin(), b.dxeCalls.end(), svc::kFreePool)))
            << "exactly the buffers whose release failed stay allocated";
      } else {
        // errors.front() is evaluated only when the check fails, and then the list is not empty.
        EXPECT_TRUE(errors.empty()) << errors.front();
        // A failed AllocatePool leaves no buffer and a failed InstallPpi leaves 1, hence a bound
        // instead of an exact count.
        if (pei)
          EXPECT_LE(a.peiModuleBuffers, 1u) << "nothing but the descriptor";
        else
          EXPECT_EQ(a.dxeModuleBuffers, 0u);
      }
      EXPECT_TRUE((pei ? a.dxeErrors : a.peiErrors).empty()) << "the other phase is not touched";
      // Where `entryFails` is set the exact status is required: an entry point that returned a
      // different error would fail here, as would one that left no status at all.
      EXPECT_EQ(pei ? a.peiEntry : a.dxeEntry,
                it->entryFails ? std::optional(status) : (pei ? b.peiEntry : b.dxeEntry));
      it->effects(a, b);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ServiceOutage, ::testing::Range<std::size_t>(0, sweepBoards().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores, so board names must keep to that.
                           return std::string(sweepBoards()[info.param].name);
                         });

}  // namespace
}  // namespace emu::test

// BoardPei under a failing PEI service or settings call (an error status;
// the service did nothing).
#include <stdexcept>

#include "fault_rules.hpp"

namespace emu::test {

namespace {

void withoutBoardHookPpi(Outcome& o) { std::erase(o.ppis, std::string("BoardHookPpi")); }

}  // namespace

Expectations expectedPeiError(const Baseline& b, const SweptCall& c, std::uint64_t status) {
  ExpectedRun run(b, Phase::Pei);
  Outcome& e = run.outcome();

  if (c.service == svc::kAllocatePool) {
    e.peiEntry = status;
    // In PEI the step ends with the phase, so all later calls go, and their board settings with
    // them; lane writes are not tied to a call and have to be cleared separately.
    run.dropRange(c.position + 1, run.stepEnd(c.position));
    withoutBoardHookPpi(e);
    e.laneWrites.clear();
    e.peiModuleBuffers = 0;
    return {run.finish("no descriptor: the entry point returns the status, installs nothing, writes no register")};
  }
  if (c.service == svc::kInstallPpi) {
    // Unlike the AllocatePool case, peiModuleBuffers keeps its baseline value: the descriptor was
    // allocated before this call and is not released.
    withoutBoardHookPpi(e);
    e.peiEntry = status;
    run.dropRange(c.position + 1, run.stepEnd(c.position));
    e.laneWrites.clear();
    return {run.finish("no board hook PPI: the entry point returns the status, the descriptor stays allocated")};
  }
  if (c.service == svc::kLocatePpi) {
    // Stopping at the next LocatePpi keeps the search within this row; otherwise a row without a
    // SetBoardSetting call would cost the following row its setting.
    if (auto set = run.next(c.position, svc::kSetBoardSetting, {svc::kLocatePpi})) run.drop(*set);
    return {run.finish("settings interface not found for one row: that row is skipped, the others follow")};
  }
  if (c.service == svc::kSetBoardSetting) {
    run.dropEffect(c.position);
    return {run.finish("the result of SetBoardSetting is ignored: the next row follows")};
  }
  throw std::logic_error("no failure handling stated for PEI service " + c.service);
}

}  // namespace emu::test

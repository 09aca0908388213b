// The firmware under a service that does its work and reports a warning.
#include "emu/uefi/efi.hpp"
#include "fault_rules.hpp"

namespace emu::test {

bool isErrorStatus(Phase phase, std::uint64_t status) { return efi::isError(status, phase == Phase::Dxe ? 8 : 4); }

Expectation expectedWarning(const Baseline& b, const SweptCall& c, std::uint64_t status) {
  ExpectedRun run(b, c.phase);
  if (c.phase == Phase::Dxe && c.service == svc::kCreateEvent && c.args.at(2) == b.onFixupTrigger) {
    // Only EFI_SUCCESS lets the initialization go on to the registration.
    run.outcome().dxeEntry = status;
    if (auto reg = run.next(c.position, svc::kRegisterProtocolNotify)) run.drop(*reg);
    run.dropSteps([](const BootStep& s) {
      return s.kind == BootStepKind::Install && s.interface == PlatformInterface::FixupTriggerProtocol;
    });
    return run.finish("a warning for the fix-up event is returned at once: no registration, no fix-up");
  }
  if (c.phase == Phase::Dxe && c.service == svc::kRegisterProtocolNotify &&
      c.detail == platformInterfaceName(PlatformInterface::FixupTriggerProtocol)) {
    run.outcome().dxeEntry = status;
    return run.finish("the fix-up registration's warning is the entry point's result; the fix-up runs");
  }
  if (c.service == svc::kLocatePort)
    return expectedDxeError(b, c, status).front();  // a bridge address, not a status: any value is one
  return run.finish("a warning counts as success: the run is the fault-free one");
}

}  // namespace emu::test

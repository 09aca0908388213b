// ReadyToBoot, signalled twice through the real event group: a member event
// of this application's own is signalled, which signals every member.
#include "call_checks.h"
#include "platform_interfaces.h"
#include "stages.h"

namespace {

constinit UINTN gMemberRuns = 0;

VOID EFIAPI CountMemberRun(EFI_EVENT, VOID* context) { ++*static_cast<UINTN*>(context); }

}  // namespace

void RunReadyToBoot(RunContext& run) {
  EFI_EVENT member = nullptr;
  EFI_STATUS status = run.Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountMemberRun, &gMemberRuns,
                                            &guids::kReadyToBoot, &member);
  const char* names[2] = {"ready-to-boot-first", "ready-to-boot-second"};
  for (UINTN round = 0; round < 2; ++round) {
    Check check(names[round]);
    if (EFI_ERROR(status)) {
      check.Fail().Str("CreateEventEx for the group returned ").Hex(status);
      check.Finish();
      continue;
    }
    UINT32 from = trace::Count();
    EFI_STATUS signalled = run.Bs->SignalEvent(member);
    if (EFI_ERROR(signalled)) check.Fail().Str("SignalEvent returned ").Hex(signalled);
    if (gMemberRuns != round + 1) check.Fail().Str("the group's own member ran ").Dec(gMemberRuns).Str(" times");
    // The first signal closes the driver's event; the second finds none.
    if (round == 0) {
      ExpectCallCount(check, from, 1);
      ExpectTpl(check, from, TPL_CALLBACK);
      if (const ServiceCall* c = ExpectCall(check, from, Service::CloseEvent)) {
        ExpectStatus(check, *c, EFI_SUCCESS);
        if (c->Arg[0] != reinterpret_cast<UINTN>(run.Setup.ReadyToBootEvent)) check.Fail().Str("closed another event");
      }
    } else {
      ExpectCallCount(check, from, 0);
    }
    check.Finish();
  }
  if (!EFI_ERROR(status)) run.Bs->CloseEvent(member);
}

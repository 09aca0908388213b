// The board hook's NIC address operation (slot 4), called twice as a
// consumer would, while the board's configuration window is open. The
// driver asks the first interface under PortLocatorProtocol's GUID for the
// bridges: the firmware's own, unless the run plays the board's platform,
// which then withdraws the firmware's for this stage and puts it back after.
#include "board/layout.h"
#include "call_checks.h"
#include "ecam_window.h"
#include "platform_stubs.h"
#include "stages.h"

namespace {

constexpr UINT32 kBufferBytes = 16;
constexpr UINT32 kMaxWithdrawn = 4;

typedef EFI_STATUS(EFIAPI* GetNicAddresses)(UINT8* first, UINT8* second);

struct Buffers {
  UINT8 First[kBufferBytes];
  UINT8 Second[kBufferBytes];
};

struct Withdrawn {
  EFI_HANDLE Handles[kMaxWithdrawn];
  VOID* Interfaces[kMaxWithdrawn];
  UINTN Count;
};

UINT8 FirstSentinel(UINT32 i) { return static_cast<UINT8>(0xC0 + i); }
UINT8 SecondSentinel(UINT32 i) { return static_cast<UINT8>(0x90 + i); }

void Fill(Buffers* b) {
  for (UINT32 i = 0; i < kBufferBytes; ++i) {
    b->First[i] = FirstSentinel(i);
    b->Second[i] = SecondSentinel(i);
  }
}

// The list at byte `at` must hold `count` entries, and every byte of the
// buffer outside the list must be as the caller left it.
void ExpectList(Check& check, const char* which, const UINT8* buffer, UINT32 at, UINT8 count,
                UINT8 (*sentinel)(UINT32)) {
  if (buffer[at] != count) check.Fail().Str(which).Str(" list count ").Dec(buffer[at]).Str(", expected ").Dec(count);
  for (UINT32 i = 0; i < kBufferBytes; ++i) {
    if (i == at || (i > at && i <= at + 6u * count)) continue;
    if (buffer[i] != sentinel(i)) {
      check.Fail().Str(which).Str(" buffer byte ").Dec(i).Str(" changed to ").Hex(buffer[i], 2);
      return;
    }
  }
}

void DescribeNic(const char* key, const model::Nic& n) {
  Line info;
  Info(info, key)
      .Str("bridge ")
      .Hex(n.Bridge, 4)
      .Str(", subordinate bus ")
      .Dec(n.SubordinateBus)
      .Str(", 0.0 there reads ")
      .Hex(n.Ids, 8)
      .Str(n.IsI210() ? " (I210)" : " (no I210)");
  info.Emit();
}

// Takes every other interface under the GUID off its handle.
bool Withdraw(RunContext& run, Withdrawn* w, Line& why) {
  w->Count = 0;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = run.Bs->LocateHandleBuffer(ByProtocol, &guids::kPortLocator, nullptr, &count, &handles);
  if (EFI_ERROR(status)) {
    why.Str("LocateHandleBuffer returned ").Hex(status);
    return false;
  }
  bool ok = true;
  for (UINTN i = 0; i < count && ok; ++i) {
    if (handles[i] == run.PortLocatorHandle) continue;
    VOID* iface = nullptr;
    run.Bs->HandleProtocol(handles[i], &guids::kPortLocator, &iface);
    status = run.Bs->UninstallProtocolInterface(handles[i], &guids::kPortLocator, iface);
    if (EFI_ERROR(status) || w->Count >= kMaxWithdrawn) {
      why.Str("withdrawing the firmware's interface returned ").Hex(status);
      ok = false;
    } else {
      w->Handles[w->Count] = handles[i];
      w->Interfaces[w->Count++] = iface;
    }
  }
  run.Bs->FreePool(handles);
  return ok;
}

// The firmware's interfaces go back on their handles and the board's own
// comes off, so that the firmware finds what it had.
void Restore(RunContext& run, const Withdrawn& w) {
  run.Bs->UninstallProtocolInterface(run.PortLocatorHandle, &guids::kPortLocator, port_locator::Interface());
  for (UINTN i = 0; i < w.Count; ++i) {
    EFI_HANDLE h = w.Handles[i];
    run.Bs->InstallProtocolInterface(&h, &guids::kPortLocator, EFI_NATIVE_INTERFACE, w.Interfaces[i]);
  }
}

}  // namespace

void RunNicAddresses(RunContext& run) {
  Check lists("nic-lists");
  Check lookup("port-locator-lookup");
  Check registers("nic-registers");

  Withdrawn withdrawn{};
  Line why;
  bool ready = !run.PlatformPortLocator || Withdraw(run, &withdrawn, why);
  // The interface the driver will find, and the bridges it will name.
  VOID* expected = nullptr;
  EFI_STATUS status = run.Bs->LocateProtocol(&guids::kPortLocator, nullptr, &expected);
  if (ready && EFI_ERROR(status)) why.Str("LocateProtocol returned ").Hex(status);
  ready = ready && !EFI_ERROR(status);
  UINT16 firstBridge = run.FirstBridge, secondBridge = run.SecondBridge;
  if (ready && !run.PlatformPortLocator) {
    auto* locator = static_cast<PORT_LOCATOR_PROTOCOL*>(expected);
    firstBridge = static_cast<UINT16>(locator->LocatePort(board::kNicSelectorFirst));
    secondBridge = static_cast<UINT16>(locator->LocatePort(board::kNicSelectorSecond));
  }
  if (ready && !ecam::Open(why)) ready = false;
  if (!ready) {
    lists.Fail().Append(why);
    Check* all[3] = {&lists, &lookup, &registers};
    for (Check* c : all) c->Finish();
    if (run.PlatformPortLocator) Restore(run, withdrawn);
    return;
  }
  model::Nic first = model::ReadNic(firstBridge);
  model::Nic second = model::ReadNic(secondBridge);
  DescribeNic("selector 8", first);
  DescribeNic("selector 0x18C", second);
  if (first.IsI210() || second.IsI210())
    lists.Fail().Str("an I210 is present; this run covers only controllers of other kinds");

  auto get =
      reinterpret_cast<GetNicAddresses>(static_cast<VOID* const*>(run.Setup.HookInterface)[board::kBoardHookNicSlot]);
  UINT32 from = trace::Count();
  UINT32 locateFrom = port_locator::CallCount();
  Buffers calls[2];
  EFI_STATUS result[2];
  for (UINT32 i = 0; i < 2; ++i) {
    Fill(&calls[i]);
    result[i] = get(calls[i].First, calls[i].Second);
  }
  model::Nic firstAfter = model::ReadNic(firstBridge);
  model::Nic secondAfter = model::ReadNic(secondBridge);
  ecam::Close();
  if (run.PlatformPortLocator) Restore(run, withdrawn);

  for (UINT32 i = 0; i < 2; ++i) {
    if (result[i] != EFI_SUCCESS) lists.Fail().Str("call ").Dec(i).Str(" returned ").Hex(result[i]);
    ExpectList(lists, "first", calls[i].First, 3, first.IsI210() ? 1 : 0, FirstSentinel);
    ExpectList(lists, "second", calls[i].Second, 0, second.IsI210() ? 1 : 0, SecondSentinel);
  }
  lists.Finish();

  // The first call looks the locator up; the second uses the cached one.
  ExpectCallCount(lookup, from, 1);
  if (const ServiceCall* c = ExpectCall(lookup, from, Service::LocateProtocol)) {
    ExpectStatus(lookup, *c, EFI_SUCCESS);
    if (!uefi::SameGuid(c->Guid, guids::kPortLocator)) lookup.Fail().Str("looked up ").Guid(c->Guid);
    if (c->Out != reinterpret_cast<UINTN>(expected))
      lookup.Fail().Str("found ").Hex(c->Out).Str(", the first interface is ").Hex(reinterpret_cast<UINTN>(expected));
  }
  lookup.Finish();

  // Controllers of other kinds are only identified, never touched.
  if (trace::CountOf(Service::CopyMem, from, trace::Count()) != 0)
    registers.Fail().Str("CopyMem from a controller that is no I210");
  if (firstAfter.Command != first.Command)
    registers.Fail()
        .Str("command byte below selector 8 went from ")
        .Hex(first.Command, 2)
        .Str(" to ")
        .Hex(firstAfter.Command, 2);
  if (secondAfter.Ids != second.Ids || firstAfter.Ids != first.Ids)
    registers.Fail().Str("identification registers changed");
  registers.Finish();

  if (!run.PlatformPortLocator) return;
  Check locator("port-locator-calls");
  const UINT64 selectors[4] = {board::kNicSelectorFirst, board::kNicSelectorSecond, board::kNicSelectorFirst,
                               board::kNicSelectorSecond};
  UINT32 made = port_locator::CallCount() - locateFrom;
  if (made != 4) locator.Fail().Dec(made).Str(" LocatePort calls, expected 4");
  for (UINT32 i = 0; i < made && i < 4; ++i) {
    const port_locator::LocateCall& c = port_locator::Call(locateFrom + i);
    if (c.Selector != selectors[i])
      locator.Fail().Str("call ").Dec(i).Str(" selector ").Hex(c.Selector).Str(", expected ").Hex(selectors[i]);
    if (c.Tpl != TPL_APPLICATION) locator.Fail().Str("call ").Dec(i).Str(" at TPL ").Dec(c.Tpl);
  }
  locator.Finish();
}

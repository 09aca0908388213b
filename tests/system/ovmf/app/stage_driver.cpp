// Loading and starting the driver; what its initialization set up; the
// board hook table it installed.
#include "call_checks.h"
#include "platform_interfaces.h"
#include "stages.h"
#include "volume_files.h"

namespace {

constexpr const char* kDriverPath = "EFI/BOOT/BoardDxe.efi";

bool InImage(UINT64 address) { return trace::InDriver(static_cast<UINTN>(address)); }

// Serves CreateEvent and CreateEventEx alike, as the record keeps type, TPL, function and context
// in the same four places for both. The group GUID exists only for the latter and is left to the
// caller.
void ExpectEvent(Check& check, const ServiceCall& call, const char* which) {
  ExpectStatus(check, call, EFI_SUCCESS);
  if (call.Arg[0] != EVT_NOTIFY_SIGNAL || call.Arg[1] != TPL_CALLBACK)
    check.Fail().Str(which).Str(": type ").Hex(call.Arg[0]).Str(" TPL ").Dec(call.Arg[1]);
  if (!InImage(call.Arg[2])) check.Fail().Str(which).Str(": notification function outside the image");
  if (call.Arg[3] != 0) check.Fail().Str(which).Str(": context ").Hex(call.Arg[3]);
  if (call.Out == 0) check.Fail().Str(which).Str(": no event");
}

// CreateEvent at `index`, then RegisterProtocolNotify of that event for
// `guid`; returns the creation, or nullptr after reporting its absence.
const ServiceCall* ExpectNotifyEvent(Check& check, UINT32 index, const EFI_GUID& guid, const char* which) {
  const ServiceCall* created = ExpectCall(check, index, Service::CreateEvent);
  if (created != nullptr) ExpectEvent(check, *created, which);
  // Looked up even when the creation is missing, so that one run reports both absences.
  const ServiceCall* registered = ExpectCall(check, index + 1, Service::RegisterProtocolNotify);
  if (created == nullptr || registered == nullptr) return created;
  ExpectStatus(check, *registered, EFI_SUCCESS);
  if (!uefi::SameGuid(registered->Guid, guid)) check.Fail().Str(which).Str(": registered for ").Guid(registered->Guid);
  // Comparing with the event that CreateEvent returned ties the two calls together; a registration
  // of some other event would leave this one without a signal.
  if (registered->Arg[0] != created->Out) check.Fail().Str(which).Str(": another event registered");
  return created;
}

// InstallProtocolInterface, CreateEventEx, CreateEvent and
// RegisterProtocolNotify for the Setup strings, then the same pair for the
// fix-up trigger; nothing else.
void CheckInitialization(RunContext& run, UINT32 from) {
  Check check("driver-initialization");
  DriverSetup& s = run.Setup;
  // Stays false until every check below has passed; StartDriver gives up when it is still false.
  s.Complete = false;
  // One installation, one CreateEventEx and two pairs of CreateEvent and RegisterProtocolNotify
  // make six. The checks below go by position: from + 2 and from + 4 are where the pairs begin.
  ExpectCallCount(check, from, 6);
  ExpectTpl(check, from, TPL_APPLICATION);
  if (const ServiceCall* c = ExpectCall(check, from, Service::InstallProtocolInterface)) {
    ExpectStatus(check, *c, EFI_SUCCESS);
    // A NULL handle makes the firmware create a new one, which comes back in Out and is used by
    // CheckHookLocated.
    if (c->Arg[0] != 0) check.Fail().Str("the handle passed in was not NULL");
    if (!uefi::SameGuid(c->Guid, guids::kBoardHook)) check.Fail().Str("installed ").Guid(c->Guid);
    if (c->Arg[1] != EFI_NATIVE_INTERFACE) check.Fail().Str("interface type ").Dec(c->Arg[1]);
    if (!InImage(c->Arg[2])) check.Fail().Str("the interface table lies outside the image");
    // Stored even when a check above has failed; s.Complete decides whether the run goes on to use
    // these values.
    s.HookHandle = reinterpret_cast<EFI_HANDLE>(c->Out);
    s.HookInterface = reinterpret_cast<VOID*>(c->Arg[2]);
  }
  const ServiceCall* rtb = ExpectCall(check, from + 1, Service::CreateEventEx);
  if (rtb != nullptr) {
    ExpectEvent(check, *rtb, "ReadyToBoot event");
    if (!uefi::SameGuid(rtb->Guid, guids::kReadyToBoot)) check.Fail().Str("event group ").Guid(rtb->Guid);
    s.ReadyToBootEvent = reinterpret_cast<EFI_EVENT>(rtb->Out);
  }
  const ServiceCall* setup = ExpectNotifyEvent(check, from + 2, guids::kSetupString, "Setup string event");
  if (setup != nullptr) s.SetupStringEvent = reinterpret_cast<EFI_EVENT>(setup->Out);
  const ServiceCall* fixup = ExpectNotifyEvent(check, from + 4, guids::kFixupTrigger, "fix-up event");
  if (fixup != nullptr) s.FixupEvent = reinterpret_cast<EFI_EVENT>(fixup->Out);
  // The functions can be compared only when all three records exist; a missing one has been
  // reported already.
  if (rtb && setup && fixup &&
      (rtb->Arg[2] == setup->Arg[2] || rtb->Arg[2] == fixup->Arg[2] || setup->Arg[2] == fixup->Arg[2]))
    check.Fail().Str("two events share a notification function");
  s.Complete = !check.Failed();
  check.Finish();
}

// Looks for the interface in two ways, by GUID alone and on the handle the driver received, and
// expects the pointer recorded at installation both times. These calls come from the application,
// so they do not enter the driver's record.
void CheckHookLocated(RunContext& run) {
  Check check("board-hook-located");
  VOID* found = nullptr;
  EFI_STATUS status = run.Bs->LocateProtocol(&guids::kBoardHook, nullptr, &found);
  if (EFI_ERROR(status))
    check.Fail().Str("LocateProtocol returned ").Hex(status);
  else if (found != run.Setup.HookInterface)
    check.Fail().Str("LocateProtocol found another interface");
  VOID* onHandle = nullptr;
  status = run.Bs->HandleProtocol(run.Setup.HookHandle, &guids::kBoardHook, &onHandle);
  if (EFI_ERROR(status) || onHandle != run.Setup.HookInterface)
    check.Fail().Str("HandleProtocol on the new handle returned ").Hex(status);
  check.Finish();
}

// Reads the image from the application's own volume and hands it to
// LoadImage, as the platform's dispatcher would.
bool LoadDriver(RunContext& run, Line& why) {
  VOID* image = nullptr;
  UINTN size = 0;
  if (!ReadVolumeFile(run.Application, run.Bs, kDriverPath, &image, &size, why)) return false;
  // With a source buffer given, LoadImage takes the file from memory and needs no device path. The
  // application becomes the parent image.
  EFI_STATUS status = run.Bs->LoadImage(FALSE, run.Application, nullptr, image, size, &run.Driver.Handle);
  // LoadImage has placed its own copy of the image, so the file buffer can go now; releasing it
  // before the status is tested covers both outcomes.
  run.Bs->FreePool(image);
  if (EFI_ERROR(status)) {
    why.Str("LoadImage returned ").Hex(status);
    return false;
  }
  VOID* iface = nullptr;
  status = run.Bs->HandleProtocol(run.Driver.Handle, &uefi::kLoadedImageProtocol, &iface);
  if (EFI_ERROR(status)) {
    why.Str("HandleProtocol(LoadedImage) on the driver returned ").Hex(status);
    return false;
  }
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface);
  // Base and size bound the address range by which the trace recognizes the driver's calls, so
  // they must be known before trace::Install.
  run.Driver.ImageBase = reinterpret_cast<UINTN>(loaded->ImageBase);
  run.Driver.ImageSize = loaded->ImageSize;
  return true;
}

}  // namespace

bool StartDriver(RunContext& run) {
  Check loaded("driver-loaded");
  Line why;
  if (!LoadDriver(run, why)) {
    loaded.Fail().Str(kDriverPath).Str(": ").Append(why);
    return loaded.Finish();
  }
  // Has to come after loading, which fixes the image range, and before StartImage, or the calls
  // made during initialization would go unrecorded.
  if (!trace::Install(run.System, run.Driver.ImageBase, run.Driver.ImageSize))
    loaded.Fail().Str("the boot-services table could not be patched");
  Line info;
  Info(info, "driver image").Hex(run.Driver.ImageBase, 8).Str(", ").Hex(run.Driver.ImageSize).Str(" bytes");
  info.Emit();
  if (!loaded.Finish()) return false;

  Check started("driver-started");
  // Taken right before the start, so the record at this index is the driver's first call during
  // initialization.
  UINT32 from = trace::Count();
  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
  EFI_STATUS status = run.Bs->StartImage(run.Driver.Handle, &exitDataSize, &exitData);
  // Stricter than EFI_ERROR: a warning status fails the check too.
  if (status != EFI_SUCCESS) started.Fail().Str("StartImage returned ").Hex(status);
  if (exitDataSize != 0) started.Fail().Str("exit data of ").Dec(exitDataSize).Str(" bytes");
  if (!started.Finish()) return false;

  CheckInitialization(run, from);
  // An incomplete setup ends the run here, because later checks rely on the recorded handle and
  // interface. A failure in CheckHookLocated is only reported and does not change the result.
  if (!run.Setup.Complete) return false;
  CheckHookLocated(run);
  return true;
}

void CheckBoardHook(RunContext& run) {
  Check check("board-hook-slots");
  // The interface is read as a plain array of eight pointers; the two lists below cover slots 0 to
  // 7 exactly once.
  auto* slots = static_cast<VOID* const*>(run.Setup.HookInterface);
  const UINT32 empty[2] = {3, 7};
  const UINT32 filled[6] = {0, 1, 2, 4, 5, 6};
  for (UINT32 i : empty)
    if (slots[i] != nullptr) check.Fail().Str("slot ").Dec(i).Str(" is not NULL");
  for (UINT32 i : filled)
    if (!trace::InDriver(reinterpret_cast<UINTN>(slots[i])))
      check.Fail().Str("slot ").Dec(i).Str(" points outside the image");
  // Equal pointers are required here, not merely equal answers.
  if (slots[0] != slots[2]) check.Fail().Str("slots 0 and 2 hold different functions");
  if (slots[1] != slots[6]) check.Fail().Str("slots 1 and 6 hold different functions");
  // Stops before any slot is called, since a pointer that is null or leads outside the image must
  // not be jumped through.
  if (check.Failed()) {
    check.Finish();
    return;
  }

  // Called the way a consumer might, with arguments they must not read.
  typedef BOOLEAN(EFIAPI * Predicate)(UINT64, UINT64, UINT64, UINT64, UINT64);
  // Five arguments fill more than the registers: on x64 the first four travel in registers and the
  // fifth on the stack.
  typedef UINT64(EFIAPI * Answer)(UINT64, UINT64, UINT64, UINT64, UINT64);
  constexpr UINT64 kJunk = 0xA5A5A5A5A5A5A5A5ull;
  UINT32 from = trace::Count();
  // Slots 0 and 2 must answer FALSE, slot 5 TRUE, slots 1 and 6 zero. Slot 4 is not called; for it
  // only the address is checked.
  const UINT32 predicates[2] = {0, 2};
  const UINT32 answers[2] = {1, 6};
  for (UINT32 i : predicates) {
    BOOLEAN v = reinterpret_cast<Predicate>(slots[i])(kJunk, ~0ull, 1, 0, kJunk);
    if (v != FALSE) check.Fail().Str("slot ").Dec(i).Str(" returned ").Dec(v);
  }
  BOOLEAN t = reinterpret_cast<Predicate>(slots[5])(0, 0, 0, 0, 0);
  // Compares with TRUE itself, so another nonzero value such as 2 fails.
  if (t != TRUE) check.Fail().Str("slot 5 returned ").Dec(t);
  for (UINT32 i : answers) {
    // The result is read as a full 64-bit value, so leftovers in the upper half count as a wrong
    // answer.
    UINT64 v = reinterpret_cast<Answer>(slots[i])(kJunk, kJunk, kJunk, kJunk, kJunk);
    if (v != 0) check.Fail().Str("slot ").Dec(i).Str(" returned ").Hex(v);
  }
  // Answering must not cost a single boot service call: the record has to stand where it stood
  // before the first slot was called.
  ExpectCallCount(check, from, 0);
  check.Finish();
}

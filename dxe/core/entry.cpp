// Driver entry, initialization and the ReadyToBoot notification.
#include "board_dxe.h"

BOARD_EXPORT EFI_BOOT_SERVICES* BoardBootServices = nullptr;

BOARD_EXPORT EFI_STATUS EFIAPI BoardDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  BoardBootServices = SystemTable->BootServices;
  return BoardDxeInit(ImageHandle, SystemTable);
}

namespace {

// What BoardDxeInit has set up so far. The driver keeps none of it after
// initialization; it is only needed to withdraw everything when the
// initialization fails, since the firmware then releases the image and the
// interface table and notification functions would point into freed memory.
struct InitState {
  EFI_HANDLE Handle = nullptr;
  EFI_EVENT ReadyToBootEvent = nullptr;
  EFI_EVENT SetupStringEvent = nullptr;
  EFI_EVENT FixupEvent = nullptr;
};

EFI_STATUS Withdraw(const InitState& state, EFI_STATUS status) {
  EFI_BOOT_SERVICES* bs = BoardBootServices;
  if (state.Handle != nullptr)
    bs->UninstallProtocolInterface(state.Handle, &BoardHookProtocolGuid,
                                   const_cast<BOARD_HOOK_PROTOCOL*>(&BoardHookProtocol));
  if (state.ReadyToBootEvent != nullptr) bs->CloseEvent(state.ReadyToBootEvent);
  if (state.SetupStringEvent != nullptr) bs->CloseEvent(state.SetupStringEvent);
  if (state.FixupEvent != nullptr) bs->CloseEvent(state.FixupEvent);
  return status;
}

}  // namespace

BOARD_EXPORT EFI_STATUS BoardDxeInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_BOOT_SERVICES* bs = BoardBootServices;
  InitState state;
  VOID* setupRegistration = nullptr;
  VOID* fixupRegistration = nullptr;

  // Consumers find the board hook by its GUID; the status is not examined.
  bs->InstallProtocolInterface(&state.Handle, &BoardHookProtocolGuid, EFI_NATIVE_INTERFACE,
                               const_cast<BOARD_HOOK_PROTOCOL*>(&BoardHookProtocol));

  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &ReadyToBootGroupGuid,
                    &state.ReadyToBootEvent);

  // The Setup label is optional: without its event the rest goes on.
  if (!EFI_ERROR(
          bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSetupStringReady, nullptr, &state.SetupStringEvent)))
    bs->RegisterProtocolNotify(&SetupStringProtocolGuid, state.SetupStringEvent, &setupRegistration);

  // The fix-up event decides the result: anything but EFI_SUCCESS ends here.
  EFI_STATUS status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnFixupTrigger, nullptr, &state.FixupEvent);
  if (EFI_ERROR(status)) {
    // Only an error means there is no event.
    state.FixupEvent = nullptr;
    return Withdraw(state, status);
  }
  // A warning creates the event, but ends here without its registration.
  if (status != EFI_SUCCESS) return status;

  status = bs->RegisterProtocolNotify(&FixupTriggerProtocolGuid, state.FixupEvent, &fixupRegistration);
  return EFI_ERROR(status) ? Withdraw(state, status) : status;
}

BOARD_EXPORT VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID*) { BoardBootServices->CloseEvent(Event); }

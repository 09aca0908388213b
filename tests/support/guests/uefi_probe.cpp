// A DXE guest that drives the boot services model the way a driver does:
// protocol installs and look-ups, protocol notifications, event groups,
// TPL changes, pool and CopyMem.
#include "probe.h"
#include "uefi/boot_services.h"

namespace {
constinit EFI_BOOT_SERVICES* gBootServices = nullptr;
}

PROBE EFI_STATUS UefiProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  gBootServices = systemTable->BootServices;
  return EFI_SUCCESS;
}

// Installs `interface` on a new handle; the handle goes to *handle.
PROBE EFI_STATUS InstallInterface(const EFI_GUID* guid, VOID* interface, EFI_HANDLE* handle) {
  EFI_HANDLE h = nullptr;
  EFI_STATUS status = gBootServices->InstallProtocolInterface(&h, guid, EFI_NATIVE_INTERFACE, interface);
  *handle = h;
  return status;
}

PROBE EFI_STATUS UninstallInterface(EFI_HANDLE handle, const EFI_GUID* guid, VOID* interface) {
  return gBootServices->UninstallProtocolInterface(handle, guid, interface);
}

PROBE EFI_STATUS LocateInterface(const EFI_GUID* guid, VOID** interface) {
  return gBootServices->LocateProtocol(guid, nullptr, interface);
}

// A notify-signal event at `tpl` registered for installations of `guid`;
// NULL when either step fails.
PROBE EFI_EVENT WatchProtocol(const EFI_GUID* guid, EFI_TPL tpl, EFI_EVENT_NOTIFY function, VOID* context) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, function, context, &event))) return nullptr;
  VOID* registration = nullptr;
  if (EFI_ERROR(gBootServices->RegisterProtocolNotify(guid, event, &registration))) return nullptr;
  return event;
}

PROBE EFI_EVENT JoinGroup(const EFI_GUID* group, EFI_TPL tpl, EFI_EVENT_NOTIFY function, VOID* context) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, function, context, group, &event))) return nullptr;
  return event;
}

PROBE EFI_STATUS Signal(EFI_EVENT event) { return gBootServices->SignalEvent(event); }
PROBE EFI_STATUS Close(EFI_EVENT event) { return gBootServices->CloseEvent(event); }

// Notification functions. The context of the counting ones is a UINTN counter.
PROBE void CountNotify(EFI_EVENT, VOID* context) { ++*static_cast<UINTN*>(context); }

PROBE void CountAndCloseNotify(EFI_EVENT event, VOID* context) {
  ++*static_cast<UINTN*>(context);
  gBootServices->CloseEvent(event);
}

// Records how deeply notification functions sharing `active` nest, and may
// install a protocol from inside the notification.
struct NestProbe {
  UINTN* active;
  UINTN* deepest;
  UINTN runs;
  const EFI_GUID* install;
};

PROBE void NestNotify(EFI_EVENT, VOID* context) {
  NestProbe* probe = static_cast<NestProbe*>(context);
  ++probe->runs;
  ++*probe->active;
  if (*probe->active > *probe->deepest) *probe->deepest = *probe->active;
  if (probe->install) {
    EFI_HANDLE handle = nullptr;
    gBootServices->InstallProtocolInterface(&handle, probe->install, EFI_NATIVE_INTERFACE, probe);
  }
  --*probe->active;
}

// Signals `event` at TPL_NOTIFY and returns the counter as it stood before
// the TPL came back down.
PROBE UINTN SignalAtNotifyTpl(EFI_EVENT event, const UINTN* counter) {
  EFI_TPL old = gBootServices->RaiseTPL(TPL_NOTIFY);
  gBootServices->SignalEvent(event);
  UINTN seen = *counter;
  gBootServices->RestoreTPL(old);
  return seen;
}

// Signals `event` at TPL_NOTIFY and closes it before the TPL comes back down.
PROBE void SignalThenCloseAtNotifyTpl(EFI_EVENT event) {
  EFI_TPL old = gBootServices->RaiseTPL(TPL_NOTIFY);
  gBootServices->SignalEvent(event);
  gBootServices->CloseEvent(event);
  gBootServices->RestoreTPL(old);
}

PROBE EFI_STATUS FreeTwice() {
  VOID* buffer = nullptr;
  EFI_STATUS status = gBootServices->AllocatePool(EfiBootServicesData, 16, &buffer);
  if (EFI_ERROR(status)) return status;
  gBootServices->FreePool(buffer);
  return gBootServices->FreePool(buffer);
}

PROBE EFI_STATUS FreeBuffer(VOID* buffer) { return gBootServices->FreePool(buffer); }

// Allocates and keeps the buffer; NULL on failure.
PROBE VOID* AllocateBuffer(EFI_MEMORY_TYPE type, UINTN size) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(type, size, &buffer))) return nullptr;
  return buffer;
}

// Reads `size + extra` bytes of a fresh buffer of `size` bytes.
PROBE UINTN ReadPastPool(UINTN size, UINTN extra) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, size, &buffer))) return 0;
  UINTN sum = 0;
  for (UINTN i = 0; i < size + extra; ++i) sum += static_cast<const volatile UINT8*>(buffer)[i];
  gBootServices->FreePool(buffer);
  return sum;
}

PROBE void CopyBytes(VOID* destination, const VOID* source, UINTN length) {
  gBootServices->CopyMem(destination, source, length);
}

// A boot service that a driver has no business calling here.
PROBE EFI_STATUS CallStall() { return gBootServices->Stall(10); }

// A record of every boot service call that the driver makes. The firmware's
// own boot-services table is patched to pass each call through a recorder
// that keeps the calls whose return address lies inside the driver's image
// and forwards every call unchanged; the driver holds the table's address,
// not its slots, so it meets the recorders. A CloseEvent of an event the
// driver created counts as the driver's even when it arrives by a tail jump
// with the firmware's return address.
#pragma once
#include "uefi/boot_services.h"

enum class Service : UINT8 {
  InstallProtocolInterface,
  CreateEvent,
  CreateEventEx,
  RegisterProtocolNotify,
  CloseEvent,
  LocateProtocol,
  AllocatePool,
  FreePool,
  CopyMem,
};

// What was passed and returned; the meaning of the fields per service:
//   InstallProtocolInterface  Arg: handle passed in, interface type, interface; Out: handle; Guid
//   CreateEvent(Ex)           Arg: type, TPL, notification function, context; Out: event; Guid: group (Ex)
//   RegisterProtocolNotify    Arg: event; Out: registration; Guid
//   CloseEvent                Arg: event
//   LocateProtocol            Arg: registration; Out: interface; Guid
//   AllocatePool              Arg: memory type, size; Out: buffer
//   FreePool                  Arg: buffer, what it was (FreedBuffer), FNV-1a of a driver buffer's bytes as released
//   CopyMem                   Arg: destination, source, length
struct ServiceCall {
  Service Name;
  EFI_TPL Tpl;  // the caller's TPL
  EFI_STATUS Status;
  UINT64 Arg[4];
  UINT64 Out;
  EFI_GUID Guid;
};

enum FreedBuffer : UINT64 { kFreedDriverBuffer = 0, kFreedRecordCopy = 1, kFreedUnknown = 2 };

namespace trace {

// Patches the table; calls from [imageBase, imageBase + imageSize) are kept.
bool Install(EFI_SYSTEM_TABLE* systemTable, UINTN imageBase, UINTN imageSize);
void Remove();
bool InDriver(UINTN address);

UINT32 Count();
const ServiceCall& At(UINT32 index);
// More calls came than could be kept: every check over the record fails.
bool Overflowed();
// Calls of one service in [from, to).
UINT32 CountOf(Service name, UINT32 from, UINT32 to);
const char* NameOf(Service name);

// Buffers that the platform interfaces handed to the driver to release.
void NoteHandedOut(VOID* buffer);

struct PoolBalance {
  UINT32 Allocated;       // by the driver, successfully
  UINT32 FreedOwn;        // of those, released by the driver
  UINT32 HandedOut;       // record copies given to the driver
  UINT32 FreedHandedOut;  // of those, released by the driver
  UINT32 UnknownFrees;    // releases of anything else, or twice (not forwarded)
};
PoolBalance Pool();

// The TPL at which the caller runs.
EFI_TPL CurrentTpl();

}  // namespace trace

/*
 * Swaps nine boot services for recorders that log the driver's calls and forward to the saved
 * originals. A return address inside the driver's image marks a call as the driver's; Begin claims
 * its slot before forwarding, and the result is filled in afterwards. Sets of live buffers and
 * events settle who owns what is freed or closed. Install needs the loaded image's range and must
 * precede the driver's start; Remove restores the services but leaves the log readable.
 */
#include "service_trace.h"

#include "smbios_record.h"
#include "uefi_protocols.h"

namespace trace {
namespace {

// Static storage lets the recorders work without allocating from the pool they are watching.
constexpr UINT32 kMaxCalls = 512;
constexpr UINT32 kMaxBuffers = 128;

// Non-null only while the recorders are in place.
constinit EFI_BOOT_SERVICES* gTable = nullptr;
// The table as it was before patching. It outlives Remove, so CurrentTpl keeps working.
constinit EFI_BOOT_SERVICES gForward = {};
// The driver's image as [gBase, gEnd); empty until Install, so no address matches before then.
constinit UINTN gBase = 0;
constinit UINTN gEnd = 0;

constinit ServiceCall gCalls[kMaxCalls] = {};
constinit UINT32 gCount = 0;
constinit bool gOverflow = false;

// Live buffers: the driver's own allocations and the copies handed to it.
struct BufferSet {
  VOID* Items[kMaxBuffers];
  UINT32 Count;

  bool Add(VOID* p) {
    if (Count >= kMaxBuffers) return false;
    Items[Count++] = p;
    return true;
  }
  // Removes one entry and fills the gap with the last one, so the order is not kept. False means
  // the pointer was not held.
  bool Take(VOID* p) {
    for (UINT32 i = 0; i < Count; ++i) {
      if (Items[i] == p) {
        Items[i] = Items[--Count];
        return true;
      }
    }
    return false;
  }
};
// Own allocations and handed-out copies are kept apart so that RecordFreePool can tell which kind
// is released.
constinit BufferSet gOwn = {};
constinit BufferSet gDriverEvents = {};
constinit BufferSet gCopies = {};
constinit PoolBalance gPool = {};

// The recorder itself must evaluate the return address and pass it in; taken here, it would point
// into the recorder.
bool FromDriver(void* returnAddress) { return InDriver(reinterpret_cast<UINTN>(returnAddress)); }

// Claims the next slot on entry, so calls nested inside a service, such as from a notification it
// sets off, get later indexes than the outer call. Returns null when the log is full, and the
// recorders must then still forward the call.
ServiceCall* Begin(Service name) {
  if (gCount >= kMaxCalls) {
    gOverflow = true;
    return nullptr;
  }
  ServiceCall* c = &gCalls[gCount++];
  *c = ServiceCall{};
  c->Name = name;
  c->Tpl = CurrentTpl();
  return c;
}

UINT64 Word(const void* p) { return reinterpret_cast<UINTN>(p); }

// What a call left in its out parameter; 0 when it failed.
UINT64 OutWord(EFI_STATUS status, VOID* const* out) { return out != nullptr && !EFI_ERROR(status) ? Word(*out) : 0; }

// CreateEvent and CreateEventEx alike; an event the driver made is kept
// until it is closed.
void NoteCreated(ServiceCall* c, UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                 EFI_STATUS status, EFI_EVENT* event) {
  // Null means either that someone else called or that the log is full.
  if (c == nullptr) return;
  c->Arg[0] = type;
  c->Arg[1] = tpl;
  c->Arg[2] = Word(reinterpret_cast<const void*>(notify));
  c->Arg[3] = Word(context);
  c->Status = status;
  c->Out = OutWord(status, event);
  // `Out` is nonzero only after success, so a failed creation never enters the set.
  if (c->Out != 0 && !gDriverEvents.Add(*event)) gOverflow = true;
}

// RegisterProtocolNotify and LocateProtocol alike: a GUID, one argument and
// one out pointer.
void NoteGuidCall(ServiceCall* c, const EFI_GUID* guid, const void* arg, EFI_STATUS status, VOID* const* out) {
  if (c == nullptr) return;
  if (guid != nullptr) c->Guid = *guid;
  c->Arg[0] = Word(arg);
  c->Status = status;
  c->Out = OutWord(status, out);
}

EFI_STATUS EFIAPI RecordInstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* guid, EFI_INTERFACE_TYPE type,
                                                 VOID* iface) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::InstallProtocolInterface) : nullptr;
  if (c != nullptr) {
    // Read before forwarding, because the service may write a new handle through this pointer.
    // Zero asks for a new handle; all ones means that no pointer was given.
    c->Arg[0] = handle != nullptr ? Word(*handle) : ~0ull;
    c->Arg[1] = type;
    c->Arg[2] = Word(iface);
    if (guid != nullptr) c->Guid = *guid;
  }
  EFI_STATUS status = gForward.InstallProtocolInterface(handle, guid, type, iface);
  if (c != nullptr) {
    c->Status = status;
    // The handle after the call, which shows a newly created one.
    c->Out = handle != nullptr ? Word(*handle) : 0;
  }
  return status;
}

EFI_STATUS EFIAPI RecordCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                    EFI_EVENT* event) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::CreateEvent) : nullptr;
  EFI_STATUS status = gForward.CreateEvent(type, tpl, notify, context, event);
  NoteCreated(c, type, tpl, notify, context, status, event);
  return status;
}

EFI_STATUS EFIAPI RecordCreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                      const EFI_GUID* group, EFI_EVENT* event) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::CreateEventEx) : nullptr;
  EFI_STATUS status = gForward.CreateEventEx(type, tpl, notify, context, group, event);
  NoteCreated(c, type, tpl, notify, context, status, event);
  // NoteCreated does not take the group, so it is stored here.
  if (c != nullptr && group != nullptr) c->Guid = *group;
  return status;
}

EFI_STATUS EFIAPI RecordRegisterProtocolNotify(const EFI_GUID* guid, EFI_EVENT event, VOID** registration) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::RegisterProtocolNotify) : nullptr;
  EFI_STATUS status = gForward.RegisterProtocolNotify(guid, event, registration);
  NoteGuidCall(c, guid, event, status, registration);
  return status;
}

// A notification function may end in a tail jump to CloseEvent, which then
// returns straight to the firmware's dispatcher: a close of one of the
// driver's own open events is the driver's whatever the return address. A
// closed event leaves the set, since the firmware may reuse its memory for
// someone else's.
EFI_STATUS EFIAPI RecordCloseEvent(EFI_EVENT event) {
  // Take stands first because `||` stops at the first true operand; the other way round, a close
  // made directly from the driver would leave its event in the set.
  bool driver = gDriverEvents.Take(event) || FromDriver(__builtin_return_address(0));
  ServiceCall* c = driver ? Begin(Service::CloseEvent) : nullptr;
  EFI_STATUS status = gForward.CloseEvent(event);
  if (c != nullptr) {
    c->Arg[0] = Word(event);
    c->Status = status;
  }
  return status;
}

EFI_STATUS EFIAPI RecordLocateProtocol(const EFI_GUID* guid, VOID* registration, VOID** iface) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::LocateProtocol) : nullptr;
  EFI_STATUS status = gForward.LocateProtocol(guid, registration, iface);
  NoteGuidCall(c, guid, registration, status, iface);
  return status;
}

EFI_STATUS EFIAPI RecordAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::AllocatePool) : nullptr;
  EFI_STATUS status = gForward.AllocatePool(type, size, buffer);
  if (c != nullptr) {
    c->Arg[0] = type;
    c->Arg[1] = size;
    c->Status = status;
    c->Out = OutWord(status, buffer);
    // Only successful allocations enter the balance and the set.
    if (c->Out != 0) {
      ++gPool.Allocated;
      if (!gOwn.Add(*buffer)) gOverflow = true;
    }
  }
  return status;
}

// Size of the driver's live buffer at `buffer`, from the latest allocation
// that returned it.
UINTN AllocatedSize(VOID* buffer) {
  // Searches from the newest call back, because the pool may return an address again after a
  // release. If one address was given out for 64 and later for 128 bytes, the answer is 128.
  for (UINT32 i = gCount; i-- > 0;)
    if (gCalls[i].Name == Service::AllocatePool && gCalls[i].Out == Word(buffer))
      return static_cast<UINTN>(gCalls[i].Arg[1]);
  return 0;
}

EFI_STATUS EFIAPI RecordFreePool(VOID* buffer) {
  // Releases by anyone else pass straight through and touch neither the sets nor the balance.
  if (!FromDriver(__builtin_return_address(0))) return gForward.FreePool(buffer);
  ServiceCall* c = Begin(Service::FreePool);
  UINT64 kind = kFreedUnknown;
  if (gOwn.Take(buffer)) {
    kind = kFreedDriverBuffer;
    ++gPool.FreedOwn;
  } else if (gCopies.Take(buffer)) {
    kind = kFreedRecordCopy;
    ++gPool.FreedHandedOut;
  } else {
    ++gPool.UnknownFrees;
  }
  // What the driver's own buffer holds when it lets it go; the firmware's
  // pool may overwrite it once it is released.
  if (c != nullptr && kind == kFreedDriverBuffer)
    c->Arg[2] = smbios::Fingerprint(static_cast<const UINT8*>(buffer), AllocatedSize(buffer));
  // A release of something the driver does not hold is kept from the
  // firmware's pool, which may not survive it; the record shows it.
  EFI_STATUS status = kind == kFreedUnknown ? EFI_INVALID_PARAMETER : gForward.FreePool(buffer);
  if (c != nullptr) {
    c->Arg[0] = Word(buffer);
    c->Arg[1] = kind;
    c->Status = status;
  }
  return status;
}

VOID EFIAPI RecordCopyMem(VOID* destination, const VOID* source, UINTN length) {
  ServiceCall* c = FromDriver(__builtin_return_address(0)) ? Begin(Service::CopyMem) : nullptr;
  // The service returns nothing, so the arguments are the whole record.
  if (c != nullptr) {
    c->Arg[0] = Word(destination);
    c->Arg[1] = Word(source);
    c->Arg[2] = length;
  }
  gForward.CopyMem(destination, source, length);
}

// The header's checksum covers the service pointers, so each patch invalidates it. It is computed
// with its own field at zero, as UEFI defines it.
void Reseal(EFI_BOOT_SERVICES* table) {
  table->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  reinterpret_cast<EFI_CALCULATE_CRC32>(gForward.CalculateCrc32)(table, table->Hdr.HeaderSize, &crc);
  table->Hdr.CRC32 = crc;
}

}  // namespace

bool Install(EFI_SYSTEM_TABLE* systemTable, UINTN imageBase, UINTN imageSize) {
  // A second installation would save the recorders as the originals, and they would then forward
  // to themselves.
  if (gTable != nullptr) return false;
  EFI_BOOT_SERVICES* table = systemTable->BootServices;
  // The copy must be complete before the first pointer changes, since every recorder forwards
  // through it.
  gForward = *table;
  gBase = imageBase;
  gEnd = imageBase + imageSize;
  // At the highest level no event notification can run and meet a half-patched table or a stale
  // checksum.
  EFI_TPL old = gForward.RaiseTPL(TPL_HIGH_LEVEL);
  table->InstallProtocolInterface = RecordInstallProtocolInterface;
  table->CreateEvent = RecordCreateEvent;
  table->CreateEventEx = RecordCreateEventEx;
  table->RegisterProtocolNotify = RecordRegisterProtocolNotify;
  table->CloseEvent = RecordCloseEvent;
  table->LocateProtocol = RecordLocateProtocol;
  table->AllocatePool = RecordAllocatePool;
  table->FreePool = RecordFreePool;
  table->CopyMem = RecordCopyMem;
  Reseal(table);
  gForward.RestoreTPL(old);
  gTable = table;
  return true;
}

// Does nothing if Install has not run, so it can be called on any path out of the run. Only the
// replaced members are written back; changes made to other members since Install are kept.
void Remove() {
  if (gTable == nullptr) return;
  EFI_TPL old = gForward.RaiseTPL(TPL_HIGH_LEVEL);
  gTable->InstallProtocolInterface = gForward.InstallProtocolInterface;
  gTable->CreateEvent = gForward.CreateEvent;
  gTable->CreateEventEx = gForward.CreateEventEx;
  gTable->RegisterProtocolNotify = gForward.RegisterProtocolNotify;
  gTable->CloseEvent = gForward.CloseEvent;
  gTable->LocateProtocol = gForward.LocateProtocol;
  gTable->AllocatePool = gForward.AllocatePool;
  gTable->FreePool = gForward.FreePool;
  gTable->CopyMem = gForward.CopyMem;
  Reseal(gTable);
  gForward.RestoreTPL(old);
  gTable = nullptr;
}

// The end is exclusive: with base 0x1000 and size 0x200, 0x11FF is inside and 0x1200 is not.
bool InDriver(UINTN address) { return address >= gBase && address < gEnd; }

UINT32 Count() { return gCount; }
// The index must be below Count(); it is not clamped.
const ServiceCall& At(UINT32 index) { return gCalls[index]; }
// Once true it stays true: a log or a set ran full, so call counts and the pool balance may be
// incomplete.
bool Overflowed() { return gOverflow; }

// Counts within [from, to), cut off at the end of the log: with five calls logged, 2 to 10
// examines indexes 2, 3 and 4.
UINT32 CountOf(Service name, UINT32 from, UINT32 to) {
  UINT32 n = 0;
  for (UINT32 i = from; i < to && i < gCount; ++i)
    if (gCalls[i].Name == name) ++n;
  return n;
}

// Without a default label, compiler warnings can point out a Service value that has no name here.
const char* NameOf(Service name) {
  switch (name) {
    case Service::InstallProtocolInterface: return "InstallProtocolInterface";
    case Service::CreateEvent: return "CreateEvent";
    case Service::CreateEventEx: return "CreateEventEx";
    case Service::RegisterProtocolNotify: return "RegisterProtocolNotify";
    case Service::CloseEvent: return "CloseEvent";
    case Service::LocateProtocol: return "LocateProtocol";
    case Service::AllocatePool: return "AllocatePool";
    case Service::FreePool: return "FreePool";
    case Service::CopyMem: return "CopyMem";
  }
  return "?";
}

// Must be called for each record copy given to the driver; otherwise its release counts as unknown
// and is not forwarded.
void NoteHandedOut(VOID* buffer) {
  ++gPool.HandedOut;
  if (!gCopies.Add(buffer)) gOverflow = true;
}

PoolBalance Pool() { return gPool; }

// UEFI has no service that reports the TPL, so it is taken from what RaiseTPL returns and restored
// at once. Raising to the highest level is valid from any level. Before Install there is no saved
// table, and the answer is 0.
EFI_TPL CurrentTpl() {
  if (gForward.RaiseTPL == nullptr) return 0;
  EFI_TPL tpl = gForward.RaiseTPL(TPL_HIGH_LEVEL);
  gForward.RestoreTPL(tpl);
  return tpl;
}

}  // namespace trace

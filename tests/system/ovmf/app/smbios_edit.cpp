/*
 * Serves records by index, type or handle from a numbered list and passes reads and changes on to
 * the firmware's SMBIOS protocol, logging calls in a fixed array. Install must run first, since it
 * sets the two service pointers and fills the list. An entry holds a handle and a type but no
 * bytes, so a read fetches the record's present content from the firmware. Deleting marks an entry
 * and leaves it in place, which keeps the other indexes stable.
 */
#include "smbios_edit.h"

#include "service_trace.h"
#include "smbios_record.h"
#include "wrong_member.h"

namespace smbios_edit {
namespace {

constexpr UINT32 kMaxEntries = 96;
constexpr UINT32 kMaxCalls = 160;
// Bounds the stack copy that WriteRecord keeps for putting a record back; a larger stored record
// is refused before anything is removed.
constexpr UINTN kMaxRecord = 512;
constexpr UINTN kSearchLimit = 0x10000;
constexpr UINT16 kSyntheticEndHandle = 0xFEFF;
// Bytes 2 and 3 hold the handle low byte first, so 0xFF, 0xFE must stay in step with
// kSyntheticEndHandle, 0xFEFF.
constexpr UINT8 kSyntheticEnd[6] = {smbios::kTypeEndOfTable, 4, 0xFF, 0xFE, 0, 0};

constinit EFI_BOOT_SERVICES* gBs = nullptr;
constinit EFI_SMBIOS_PROTOCOL* gSmbios = nullptr;
constinit EditEntry gEntries[kMaxEntries] = {};
constinit UINT32 gEntryCount = 0;
constinit EditCall gCalls[kMaxCalls] = {};
constinit UINT32 gCallCount = 0;
// Shared by the call log and the entry list: whichever runs full sets it, and nothing here clears
// it.
constinit bool gOverflow = false;

// Returns nullptr once the log is full. The members still do their work then, so each tests the
// pointer before filling in its fields.
EditCall* Begin(EditMember member) {
  if (gCallCount >= kMaxCalls) {
    gOverflow = true;
    return nullptr;
  }
  EditCall* c = &gCalls[gCallCount++];
  *c = EditCall{};
  c->Member = member;
  c->Tpl = trace::CurrentTpl();
  return c;
}

// The firmware's current bytes of the record with `handle`.
const UINT8* Lookup(UINT16 handle, UINTN* size) {
  // The reserved handle asks GetNext for the first record; each call then moves h on to the record
  // it returned.
  EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  while (!EFI_ERROR(gSmbios->GetNext(gSmbios, &h, nullptr, &record, nullptr)) && record != nullptr) {
    if (record->Handle == handle) {
      auto* bytes = reinterpret_cast<const UINT8*>(record);
      *size = smbios::StructureSize(bytes, kSearchLimit);
      // A record whose closing NUL pair is not found within the limit counts as absent. The
      // pointer leads into the firmware's own storage, so it must not be used after a Remove of
      // that record.
      return *size != 0 ? bytes : nullptr;
    }
  }
  return nullptr;
}

const UINT8* EntryBytes(const EditEntry& e, UINTN* size) {
  if (e.Synthetic) {
    *size = sizeof(kSyntheticEnd);
    return kSyntheticEnd;
  }
  return Lookup(e.Handle, size);
}

// Synthetic entries are passed over because the firmware has no record behind them; the supplied
// End-of-Table can therefore be read but neither deleted nor rewritten.
EditEntry* LiveEntryWithHandle(UINT16 handle) {
  for (UINT32 i = 0; i < gEntryCount; ++i)
    if (!gEntries[i].Deleted && !gEntries[i].Synthetic && gEntries[i].Handle == handle) return &gEntries[i];
  return nullptr;
}

// A pool copy for the caller, who releases it with FreePool.
EFI_STATUS HandOut(const EditEntry& e, EditCall* c, VOID** record, UINT16* size) {
  UINTN n = 0;
  const UINT8* bytes = EntryBytes(e, &n);
  // The search limit allows a size of exactly 0x10000, one more than the UINT16 handed to the
  // caller can hold.
  if (bytes == nullptr || n > 0xFFFF) return EFI_NOT_FOUND;
  VOID* copy = nullptr;
  EFI_STATUS status = gBs->AllocatePool(EfiBootServicesData, n, &copy);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < n; ++i) static_cast<UINT8*>(copy)[i] = bytes[i];
  // Tells the trace about the copy, so that the driver's FreePool of it is counted as a record
  // copy and not as an unknown release.
  trace::NoteHandedOut(copy);
  *record = copy;
  *size = static_cast<UINT16>(n);
  if (c != nullptr) {
    c->Size = static_cast<UINT16>(n);
    c->RecordHandle = smbios::Read16(bytes + 2);
    c->RecordType = bytes[0];
  }
  return EFI_SUCCESS;
}

bool Clean(VOID** record, UINT16* size) {
  return record != nullptr && *record == nullptr && size != nullptr && *size == 0;
}

EFI_STATUS EFIAPI DeleteRecord(UINT16 handle) {
  EditCall* c = Begin(EditMember::DeleteRecord);
  EFI_STATUS status = EFI_NOT_FOUND;
  if (EditEntry* e = LiveEntryWithHandle(handle)) {
    status = gSmbios->Remove(gSmbios, handle);
    // The entry dies only when the firmware really removed the record; after a refusal its index
    // and handle keep working.
    if (!EFI_ERROR(status)) e->Deleted = true;
  }
  if (c != nullptr) {
    c->Key = handle;
    c->Status = status;
  }
  return status;
}

EFI_STATUS EFIAPI ReadRecordByIndex(UINT16 index, VOID** record, UINT16* size) {
  EditCall* c = Begin(EditMember::ReadRecordByIndex);
  EFI_STATUS status = EFI_NOT_FOUND;
  // Must be taken before HandOut, which overwrites both values when it succeeds.
  bool clean = Clean(record, size);
  if (record == nullptr || size == nullptr)
    status = EFI_INVALID_PARAMETER;
  else if (index < gEntryCount && !gEntries[index].Deleted)
    status = HandOut(gEntries[index], c, record, size);
  if (c != nullptr) {
    c->Key = index;
    c->CleanRequest = clean;
    c->Status = status;
  }
  return status;
}

EFI_STATUS EFIAPI ReadRecordByType(UINT8 type, UINT8 instance, VOID** record, UINT16* size) {
  EditCall* c = Begin(EditMember::ReadRecordByType);
  EFI_STATUS status = EFI_NOT_FOUND;
  bool clean = Clean(record, size);
  if (record == nullptr || size == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    UINT32 seen = 0;
    for (UINT32 i = 0; i < gEntryCount; ++i) {
      if (gEntries[i].Deleted || gEntries[i].Type != type) continue;
      // Counts live entries only, from 1, so instance 0 never matches. With type 17 at indexes 4,
      // 5 and 6 and index 5 deleted, instance 2 is index 6.
      if (++seen == instance) {
        status = HandOut(gEntries[i], c, record, size);
        break;
      }
    }
  }
  if (c != nullptr) {
    c->Type = type;
    c->Instance = instance;
    c->CleanRequest = clean;
    c->Status = status;
  }
  return status;
}

// Remove and Add under the same handle; on a failed Add the former record
// goes back.
EFI_STATUS EFIAPI WriteRecord(UINT16 handle, VOID* record, UINT16 size) {
  EditCall* c = Begin(EditMember::WriteRecord);
  EFI_STATUS status = EFI_NOT_FOUND;
  auto* bytes = static_cast<UINT8*>(record);
  UINT8 former[kMaxRecord];
  UINTN formerSize = 0;
  const UINT8* current = LiveEntryWithHandle(handle) != nullptr ? Lookup(handle, &formerSize) : nullptr;
  if (current != nullptr && formerSize > kMaxRecord) status = EFI_BUFFER_TOO_SMALL;
  if (current != nullptr && formerSize <= kMaxRecord) {
    // The copy has to be made before Remove takes the record away, as it serves both the
    // comparison and the way back.
    for (UINTN i = 0; i < formerSize; ++i) former[i] = current[i];
    if (bytes == nullptr || smbios::StructureSize(bytes, size) != size) {
      status = EFI_INVALID_PARAMETER;
    } else {
      if (c != nullptr) {
        // Unequal sizes keep the loop from starting, so former is not read beyond the bytes copied
        // into it. A write that changes nothing also counts as true.
        bool same = size == formerSize;
        for (UINTN i = 0; same && i < size; ++i)
          if (i != smbios::kMemoryArrayDeviceCount && i != smbios::kMemoryArrayDeviceCount + 1)
            same = bytes[i] == former[i];
        c->OnlyCountChanged = same;
        // The field covers offsets 0x0D and 0x0E, so the record needs at least 15 bytes; a shorter
        // one is logged as 0.
        c->CountField =
            size > smbios::kMemoryArrayDeviceCount + 1 ? smbios::Read16(bytes + smbios::kMemoryArrayDeviceCount) : 0;
      }
      // The old record goes first because the firmware refuses an Add under a handle that is still
      // in use.
      status = gSmbios->Remove(gSmbios, handle);
      if (!EFI_ERROR(status)) {
        EFI_SMBIOS_HANDLE h = handle;
        status = gSmbios->Add(gSmbios, nullptr, &h, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(bytes));
        if (EFI_ERROR(status)) {
          EFI_SMBIOS_HANDLE back = handle;
          // The status stays that of the failed Add, so the caller learns that its write did not
          // take effect.
          gSmbios->Add(gSmbios, nullptr, &back, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(former));
        } else if (h != handle) {
          status = EFI_INVALID_PARAMETER;  // the firmware moved the record to another handle
        }
      }
    }
  }
  if (c != nullptr) {
    c->Key = handle;
    c->Size = size;
    c->Status = status;
  }
  return status;
}

// The trap numbers pack interface and member as interface * 16 + member; CheckBalance splits them
// again with / 16 and % 16, which leaves room for 16 members per interface.
constinit SMBIOS_EDIT_PROTOCOL gInterface = {
    {wrong_member::Trap<wrong_member::kSmbiosEdit * 16 + 0>, wrong_member::Trap<wrong_member::kSmbiosEdit * 16 + 1>,
     wrong_member::Trap<wrong_member::kSmbiosEdit * 16 + 2>, wrong_member::Trap<wrong_member::kSmbiosEdit * 16 + 3>,
     wrong_member::Trap<wrong_member::kSmbiosEdit * 16 + 4>, wrong_member::Trap<wrong_member::kSmbiosEdit * 16 + 5>},
    DeleteRecord,
    ReadRecordByIndex,
    ReadRecordByType,
    WriteRecord,
};

void Append(UINT16 handle, UINT8 type, bool synthetic) {
  if (gEntryCount >= kMaxEntries) {
    gOverflow = true;
    return;
  }
  gEntries[gEntryCount++] = EditEntry{handle, type, false, synthetic};
}

}  // namespace

EFI_STATUS Install(EFI_BOOT_SERVICES* bs, EFI_SMBIOS_PROTOCOL* smbios) {
  gBs = bs;
  gSmbios = smbios;
  gEntryCount = 0;
  // The firmware's order, End-of-Table moved to the end as in a published
  // table; one is supplied when the firmware keeps none in its list.
  bool haveEnd = false;
  for (int pass = 0; pass < 2; ++pass) {
    EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER* record = nullptr;
    while (!EFI_ERROR(smbios->GetNext(smbios, &h, nullptr, &record, nullptr)) && record != nullptr) {
      bool end = record->Type == smbios::kTypeEndOfTable;
      // Pass 0 takes everything but End-of-Table and pass 1 only that: types 0, 127, 17 are
      // numbered as 0, 17, 127. Skipping is harmless to the walk, since GetNext has already
      // advanced h.
      if (end != (pass == 1)) continue;
      haveEnd = haveEnd || end;
      Append(record->Handle, record->Type, false);
    }
  }
  if (!haveEnd) Append(kSyntheticEndHandle, smbios::kTypeEndOfTable, true);
  EFI_HANDLE handle = nullptr;
  return bs->InstallProtocolInterface(&handle, &guids::kSmbiosEdit, EFI_NATIVE_INTERFACE, &gInterface);
}

SMBIOS_EDIT_PROTOCOL* Interface() { return &gInterface; }
UINT32 EntryCount() { return gEntryCount; }
// The index must lie below EntryCount().
const EditEntry& Entry(UINT32 index) { return gEntries[index]; }
UINT32 CallCount() { return gCallCount; }
const EditCall& Call(UINT32 index) { return gCalls[index]; }
bool Overflowed() { return gOverflow; }

}  // namespace smbios_edit

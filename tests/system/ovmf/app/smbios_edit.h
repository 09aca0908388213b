// SmbiosEditProtocol, the platform's record editing interface, built over
// the firmware's own EFI_SMBIOS_PROTOCOL. Records are numbered once, when
// the interface is installed, in the firmware's order with End-of-Table
// last; each index stays bound to its record (by handle) for the rest of
// the run, and a deleted record's index reads as EFI_NOT_FOUND. Instances
// of a type count, from 1, the records of that type that remain. Every call
// is recorded for the checks.
#pragma once
#include "platform_interfaces.h"
#include "uefi_protocols.h"

enum class EditMember : UINT8 { DeleteRecord, ReadRecordByIndex, ReadRecordByType, WriteRecord };

struct EditCall {
  EditMember Member;
  EFI_TPL Tpl;
  EFI_STATUS Status;
  UINT16 Key;             // handle (delete, write) or index (read by index)
  UINT8 Type;             // read by type
  UINT8 Instance;         // read by type
  UINT16 Size;            // handed out (reads) or passed (write)
  UINT16 RecordHandle;    // of the record read
  UINT8 RecordType;       // of the record read
  bool CleanRequest;      // reads: *Record was null and *Size 0 on entry
  bool OnlyCountChanged;  // writes: every byte but offsets 0x0D and 0x0E as stored
  UINT16 CountField;      // writes: the 16 bits at 0x0D
};

struct EditEntry {
  UINT16 Handle;
  UINT8 Type;
  bool Deleted;
  bool Synthetic;  // an End-of-Table that the firmware's list lacks
};

namespace smbios_edit {

// Numbers the firmware's records and installs the interface on a new handle.
EFI_STATUS Install(EFI_BOOT_SERVICES* bs, EFI_SMBIOS_PROTOCOL* smbios);
SMBIOS_EDIT_PROTOCOL* Interface();

UINT32 EntryCount();
const EditEntry& Entry(UINT32 index);

UINT32 CallCount();
const EditCall& Call(UINT32 index);
bool Overflowed();

}  // namespace smbios_edit

// The edit calls that the board's fix-up rules make on the table as the
// edit interface numbers it: the index walk up to End-of-Table (write back
// every Physical Memory Array, delete the Memory Devices "DIMMA2" and
// "DIMMB2"), then the two System Slots deletions that the riser code picks.
#pragma once
#include "smbios_edit.h"
#include "smbios_view.h"

// A name buffer: the bytes the fix-up obtains for each Memory Device's
// locator.
inline constexpr UINTN kNameBufferBytes = 255;

struct ExpectedEdit {
  EditMember Member;
  UINT16 Key;  // handle or index
  UINT8 Type;
  UINT8 Instance;
  bool Succeeds;
};

struct FixupExpectation {
  static constexpr UINT32 kCapacity = 160;
  ExpectedEdit Calls[kCapacity];
  UINT32 Count = 0;
  static constexpr UINT32 kMaxNames = 16;
  UINT32 MemoryDevicesRead = 0;  // each gets one name buffer
  // FNV-1a of each name buffer as it must be released, in the order the
  // Memory Devices are read.
  UINT32 NamePrints[kMaxNames];
  UINT16 Deleted[8];
  UINT32 DeletedCount = 0;
  UINT16 KeptSlot = 0;  // handle of the System Slots record left
  bool Overflow = false;

  bool IsDeleted(UINT16 handle) const;
};

// `before` describes the records by handle, as the fix-up will find them.
void ExpectFixup(const TableView& before, UINT8 riserCode, FixupExpectation* out);

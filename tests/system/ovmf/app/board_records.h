// The board's SMBIOS records that the platform would publish and that the
// driver's fix-up works on: one Physical Memory Array for four slots, a
// Memory Device per slot (DIMMA1, DIMMA2, DIMMB1, DIMMB2) and three System
// Slots records, one per riser slot.
#pragma once
#include "console.h"
#include "uefi_protocols.h"

struct BoardRecords {
  UINT16 MemoryArray;
  UINT16 MemoryDevice[4];  // in the order of kDimmLocators
  UINT16 Slot[3];          // in the order of kSlotDesignations
};

inline constexpr const char* kDimmLocators[4] = {"DIMMA1", "DIMMA2", "DIMMB1", "DIMMB2"};
inline constexpr const char* kSlotDesignations[3] = {"RISER SLOT1", "RISER SLOT2", "RISER SLOT3"};
inline constexpr UINT16 kMemoryArrayDevicesBefore = 4;

// Adds the records through the firmware's SMBIOS protocol; false, with
// `why`, when the firmware refuses one.
bool AddBoardRecords(EFI_SMBIOS_PROTOCOL* smbios, BoardRecords* handles, Line& why);

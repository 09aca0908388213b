// Reading raw SMBIOS structures (formatted area, string set, closing NUL
// pair) and finding the table that the firmware published.
#pragma once
#include "uefi/boot_services.h"

namespace smbios {

inline constexpr UINT8 kTypeSystemSlots = 9;
inline constexpr UINT8 kTypeMemoryArray = 16;
inline constexpr UINT8 kTypeMemoryDevice = 17;
inline constexpr UINT8 kTypeEndOfTable = 127;
inline constexpr UINT32 kMemoryArrayDeviceCount = 0x0D;  // 16 bits
inline constexpr UINT32 kMemoryDeviceLocator = 0x10;     // string number
inline constexpr UINT32 kSlotDesignation = 0x04;         // string number

inline UINT16 Read16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Size of the structure at `record`, closing NUL pair included; 0 when it
// does not end within `limit` bytes.
UINTN StructureSize(const UINT8* record, UINTN limit);

// String `number` (1-based) of a structure of `size` bytes, or nullptr.
const char* StructureString(const UINT8* record, UINTN size, UINT8 number);

bool SameText(const char* a, const char* b);
UINTN TextLength(const char* text);

// FNV-1a over the bytes: a short fingerprint of a record's content.
UINT32 Fingerprint(const UINT8* bytes, UINTN count);

struct PublishedTable {
  const UINT8* Bytes;
  UINTN Length;    // up to and including the End-of-Table structure
  UINTN Declared;  // as the entry point gives it
  UINT8 Major;
  UINT8 Minor;
  bool Smbios3;  // found through the 64-bit entry point
};

// The structure table behind the SMBIOS 3 entry point, or else the 2.x one.
bool FindPublishedTable(EFI_SYSTEM_TABLE* systemTable, PublishedTable* table);

}  // namespace smbios

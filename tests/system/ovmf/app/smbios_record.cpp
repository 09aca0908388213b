/*
 * Measures and reads raw structures within limits given by the caller, and locates the published
 * table through the system table's configuration entries. FindPublishedTable takes address and
 * declared length from an entry point, then steps over the structures with StructureSize until
 * End-of-Table gives the real length.
 */
#include "smbios_record.h"

#include "uefi_protocols.h"

namespace smbios {

UINTN StructureSize(const UINT8* record, UINTN limit) {
  // Byte 1 is the length of the formatted area, which includes the 4-byte header; testing limit
  // first keeps that read inside the range.
  if (limit < 4 || record[1] < 4 || record[1] > limit) return 0;
  // The search starts behind the formatted area, where zero bytes are ordinary data. A 4-byte area
  // followed by two NULs gives 6.
  for (UINTN i = record[1]; i + 1 < limit; ++i)
    if (record[i] == 0 && record[i + 1] == 0) return i + 2;
  return 0;
}

const char* StructureString(const UINT8* record, UINTN size, UINT8 number) {
  if (number == 0 || record[1] >= size) return nullptr;
  UINTN at = record[1];
  for (UINT8 i = 1; at < size && record[at] != 0; ++i) {
    UINTN end = at;
    while (end < size && record[end] != 0) ++end;
    // A string that runs to the end of the structure without its NUL is not returned.
    if (end >= size) return nullptr;
    if (i == number) return reinterpret_cast<const char*>(record + at);
    at = end + 1;
  }
  return nullptr;
}

bool SameText(const char* a, const char* b) {
  // Two null pointers are equal; null and a text, even an empty one, are not.
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

UINTN TextLength(const char* text) {
  UINTN n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
}

UINT32 Fingerprint(const UINT8* bytes, UINTN count) {
  UINT32 h = 0x811C9DC5u;
  for (UINTN i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x01000193u;
  return h;
}

namespace {

const VOID* FindConfigurationTable(EFI_SYSTEM_TABLE* st, const EFI_GUID& guid) {
  auto* entries = static_cast<const EFI_CONFIGURATION_TABLE*>(st->ConfigurationTable);
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (uefi::SameGuid(entries[i].VendorGuid, guid)) return entries[i].VendorTable;
  return nullptr;
}

bool Anchored(const UINT8* p, const char* anchor) {
  for (UINTN i = 0; anchor[i] != 0; ++i)
    if (p[i] != static_cast<UINT8>(anchor[i])) return false;
  return true;
}

// Length of the structures up to and including End-of-Table; 0 if the
// declared length ends first.
UINTN UsedLength(const UINT8* bytes, UINTN declared) {
  UINTN at = 0;
  while (at < declared) {
    UINTN size = StructureSize(bytes + at, declared - at);
    if (size == 0) return 0;
    bool end = bytes[at] == kTypeEndOfTable;
    at += size;
    if (end) return at;
  }
  return 0;
}

}  // namespace

bool FindPublishedTable(EFI_SYSTEM_TABLE* st, PublishedTable* table) {
  // The 2.x entry point is tried only when this one is absent or lacks its anchor, not when the
  // table behind it proves unusable.
  if (auto* ep = static_cast<const UINT8*>(FindConfigurationTable(st, uefi::kSmbios3Table));
      ep != nullptr && Anchored(ep, "_SM3_")) {
    UINT64 address = 0;
    // Little-endian, so the walk runs from the highest byte, 0x17, down to 0x10.
    for (int i = 7; i >= 0; --i) address = (address << 8) | ep[0x10 + i];
    table->Bytes = reinterpret_cast<const UINT8*>(static_cast<UINTN>(address));
    // The top byte is widened before its shift; as an int, 0x80 << 24 would turn negative and
    // spread ones through the upper half of a 64-bit UINTN.
    table->Declared =
        static_cast<UINTN>(ep[0x0C] | (ep[0x0D] << 8) | (ep[0x0E] << 16)) | (static_cast<UINTN>(ep[0x0F]) << 24);
    table->Major = ep[0x07];
    table->Minor = ep[0x08];
    table->Smbios3 = true;
  } else if (auto* ep2 = static_cast<const UINT8*>(FindConfigurationTable(st, uefi::kSmbiosTable));
             ep2 != nullptr && Anchored(ep2, "_SM_")) {
    UINT32 address =
        static_cast<UINT32>(ep2[0x18] | (ep2[0x19] << 8) | (ep2[0x1A] << 16)) | (static_cast<UINT32>(ep2[0x1B]) << 24);
    table->Bytes = reinterpret_cast<const UINT8*>(static_cast<UINTN>(address));
    table->Declared = Read16(ep2 + 0x16);
    table->Major = ep2[0x06];
    table->Minor = ep2[0x07];
    table->Smbios3 = false;
  } else {
    return false;
  }
  table->Length = UsedLength(table->Bytes, table->Declared);
  return table->Length != 0;
}

}  // namespace smbios

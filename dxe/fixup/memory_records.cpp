// The memory inventory of this board: every Physical Memory Array (type 16)
// reports two devices, and the Memory Device records (type 17) of the slots
// "DIMMA2" and "DIMMB2" are removed.
#include "board_dxe.h"
#include "smbios_record.h"

BOARD_EXPORT const CHAR16 RemovedLocatorNames[2][7] = {
    {'D', 'I', 'M', 'M', 'A', '2', 0},
    {'D', 'I', 'M', 'M', 'B', '2', 0},
};

namespace {

constexpr UINT8 kTypeMemoryArray = 16;
constexpr UINT8 kTypeMemoryDevice = 17;
constexpr UINT8 kTypeEndOfTable = 127;
constexpr UINT16 kMemoryArrayDeviceCount = 0x0D;  // 16 bits
constexpr UINT16 kMemoryDeviceLocator = 0x10;     // string number
constexpr UINT32 kLastIndex = 0xFFFF;

constexpr UINTN kNameBufferBytes = 255;
constexpr UINT32 kNameBufferUnits = 126;  // characters; then a 0 unit, the last byte stays 0
constexpr UINT32 kWorkingUnits = 255;     // characters; then a 0 unit

BOOLEAN SameName(const CHAR16* a, const CHAR16* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return FALSE;
    if (*a == 0) return TRUE;
  }
}

// The record's Device Locator, widened into a zero-filled 255-byte pool
// buffer that the caller releases; null when the record has no locator
// string or no buffer can be obtained.
CHAR16* ObtainLocatorName(const SmbiosCopy& copy) {
  if (copy.Size <= kMemoryDeviceLocator) return nullptr;
  const UINT8* text;
  UINT32 length;
  if (!FindSmbiosString(copy, copy.Bytes[kMemoryDeviceLocator], &text, &length)) return nullptr;

  VOID* buffer = nullptr;
  if (EFI_ERROR(BoardBootServices->AllocatePool(EfiBootServicesData, kNameBufferBytes, &buffer)) || buffer == nullptr)
    return nullptr;
  UINT8* bytes = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < kNameBufferBytes; ++i) bytes[i] = 0;

  // Widen by sign extension: bytes 0x80 to 0xFF become 0xFF80 to 0xFFFF.
  CHAR16 working[kWorkingUnits + 1];
  UINT32 units = length < kWorkingUnits ? length : kWorkingUnits;
  for (UINT32 i = 0; i < units; ++i) working[i] = static_cast<CHAR16>(static_cast<INT16>(static_cast<INT8>(text[i])));
  working[units] = 0;

  CHAR16* name = static_cast<CHAR16*>(buffer);
  UINT32 kept = units < kNameBufferUnits ? units : kNameBufferUnits;
  for (UINT32 i = 0; i < kept; ++i) name[i] = working[i];
  name[kept] = 0;
  return name;
}

BOOLEAN IsRemovedLocator(const CHAR16* name) {
  const CHAR16(*removed)[7] = board::Opaque(RemovedLocatorNames);
  return SameName(name, removed[0]) || SameName(name, removed[1]);
}

}  // namespace

BOARD_EXPORT EFI_STATUS FixMemoryRecords() {
  EFI_BOOT_SERVICES* bs = BoardBootServices;
  VOID* iface = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&SmbiosEditProtocolGuid, nullptr, &iface);
  if (EFI_ERROR(status)) return status;
  SMBIOS_EDIT_PROTOCOL* edit = static_cast<SMBIOS_EDIT_PROTOCOL*>(iface);
  if (edit == nullptr) return EFI_SUCCESS;

  // Every index is read once, in order, also after a deletion; a table
  // without an End-of-Table record ends after the last 16-bit index.
  for (UINT32 index = 0; index <= kLastIndex; ++index) {
    VOID* record = nullptr;
    UINT16 size = 0;
    if (EFI_ERROR(edit->ReadRecordByIndex(static_cast<UINT16>(index), &record, &size))) continue;
    if (record == nullptr) continue;
    SmbiosCopy copy{static_cast<const UINT8*>(record), size};
    if (size < kSmbiosHeaderSize) {
      bs->FreePool(record);
      continue;
    }
    UINT8 type = copy.Type();
    UINT16 handle = copy.Handle();
    if (type == kTypeEndOfTable) {
      bs->FreePool(record);
      break;
    }
    if (type == kTypeMemoryArray) {
      if (size >= kMemoryArrayDeviceCount + 2) {
        UINT8* bytes = static_cast<UINT8*>(record);
        bytes[kMemoryArrayDeviceCount] = 2;
        bytes[kMemoryArrayDeviceCount + 1] = 0;
        edit->WriteRecord(handle, record, size);
      }
    } else if (type == kTypeMemoryDevice) {
      // The name buffer outlives the deletion: it is released once the
      // record has been handled.
      if (CHAR16* name = ObtainLocatorName(copy)) {
        if (IsRemovedLocator(name)) edit->DeleteRecord(handle);
        bs->FreePool(name);
      }
    }
    bs->FreePool(record);
  }
  return EFI_SUCCESS;
}

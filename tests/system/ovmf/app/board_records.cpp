#include "board_records.h"

namespace {

// Builds one structure: the formatted area, then the strings, then the
// closing NUL (a structure without strings ends in two).
class RecordBuilder {
 public:
  RecordBuilder(UINT8 type, UINT8 length) {
    for (UINT32 i = 0; i < sizeof(bytes_); ++i) bytes_[i] = 0;
    bytes_[0] = type;
    bytes_[1] = length;
    Put16(2, SMBIOS_HANDLE_PI_RESERVED);
    size_ = length;
  }
  void Put8(UINT32 at, UINT8 v) { bytes_[at] = v; }
  void Put16(UINT32 at, UINT16 v) {
    bytes_[at] = static_cast<UINT8>(v);
    bytes_[at + 1] = static_cast<UINT8>(v >> 8);
  }
  void Put32(UINT32 at, UINT32 v) {
    Put16(at, static_cast<UINT16>(v));
    Put16(at + 2, static_cast<UINT16>(v >> 16));
  }
  void String(const char* text) {
    while (*text != 0 && size_ < sizeof(bytes_) - 2) bytes_[size_++] = static_cast<UINT8>(*text++);
    bytes_[size_++] = 0;
    ++strings_;
  }
  EFI_STATUS AddTo(EFI_SMBIOS_PROTOCOL* smbios, UINT16* handle) {
    if (strings_ == 0) bytes_[size_++] = 0;
    bytes_[size_++] = 0;
    EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
    EFI_STATUS status = smbios->Add(smbios, nullptr, &h, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(bytes_));
    *handle = h;
    return status;
  }

 private:
  UINT8 bytes_[160];
  UINT32 size_ = 0;
  UINT32 strings_ = 0;
};

bool Added(EFI_STATUS status, UINT16 handle, const char* what, Line& why) {
  if (!EFI_ERROR(status) && handle != SMBIOS_HANDLE_PI_RESERVED) return true;
  why.Str("Add of ").Str(what).Str(" returned ").Hex(status).Str(" handle ").Hex(handle, 4);
  return false;
}

}  // namespace

bool AddBoardRecords(EFI_SMBIOS_PROTOCOL* smbios, BoardRecords* handles, Line& why) {
  {
    // SMBIOS 2.7 layout, 0x17 bytes: system board, system memory,
    // multi-bit ECC, 256 GiB (in KiB), no error information, four devices.
    RecordBuilder r(16, 0x17);
    r.Put8(0x04, 0x03);
    r.Put8(0x05, 0x03);
    r.Put8(0x06, 0x06);
    r.Put32(0x07, 0x10000000);
    r.Put16(0x0B, 0xFFFE);
    r.Put16(0x0D, kMemoryArrayDevicesBefore);
    if (!Added(r.AddTo(smbios, &handles->MemoryArray), handles->MemoryArray, "the memory array", why)) return false;
  }
  for (UINT32 i = 0; i < 4; ++i) {
    // SMBIOS 2.3 layout, 0x1B bytes: a 16 GiB DDR4 DIMM, 72/64 bits wide.
    // The Device Locator is the second string, after the Bank Locator.
    RecordBuilder r(17, 0x1B);
    r.Put16(0x04, handles->MemoryArray);
    r.Put16(0x06, 0xFFFE);
    r.Put16(0x08, 72);
    r.Put16(0x0A, 64);
    r.Put16(0x0C, 0x4000);
    r.Put8(0x0E, 0x09);
    r.Put8(0x10, 2);
    r.Put8(0x11, 1);
    r.Put8(0x12, 0x1A);
    r.Put16(0x13, 0x0080);
    r.Put16(0x15, 2666);
    r.Put8(0x17, 3);
    r.String(i < 2 ? "P0 CHANNEL A" : "P0 CHANNEL B");
    r.String(kDimmLocators[i]);
    r.String("Board Test Memory");
    if (!Added(r.AddTo(smbios, &handles->MemoryDevice[i]), handles->MemoryDevice[i], kDimmLocators[i], why))
      return false;
  }
  for (UINT32 i = 0; i < 3; ++i) {
    // SMBIOS 2.6 layout, 0x11 bytes: a PCI Express x16 slot, available,
    // long, 3.3 V, PME.
    RecordBuilder r(9, 0x11);
    r.Put8(0x04, 1);
    r.Put8(0x05, 0xA5);
    r.Put8(0x06, 0x0D);
    r.Put8(0x07, 0x03);
    r.Put8(0x08, 0x04);
    r.Put16(0x09, static_cast<UINT16>(i + 1));
    r.Put8(0x0B, 0x04);
    r.Put8(0x0C, 0x01);
    r.Put8(0x0F, 0xFF);
    r.Put8(0x10, 0xFF);
    r.String(kSlotDesignations[i]);
    if (!Added(r.AddTo(smbios, &handles->Slot[i]), handles->Slot[i], kSlotDesignations[i], why)) return false;
  }
  return true;
}

// The inventory fix-up: memory records first, then two of the three System
// Slots records (type 9), chosen by the riser card.
#include "board_dxe.h"
#include "smbios_record.h"

namespace {
constexpr UINT8 kTypeSystemSlots = 9;
}  // namespace

BOARD_EXPORT VOID DeleteSlotRecord(UINT8 Instance) {
  EFI_BOOT_SERVICES* bs = BoardBootServices;
  VOID* iface = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(&SmbiosEditProtocolGuid, nullptr, &iface)) || iface == nullptr) return;
  SMBIOS_EDIT_PROTOCOL* edit = static_cast<SMBIOS_EDIT_PROTOCOL*>(iface);

  VOID* record = nullptr;
  UINT16 size = 0;
  if (EFI_ERROR(edit->ReadRecordByType(kTypeSystemSlots, Instance, &record, &size)) || record == nullptr) return;
  if (size >= kSmbiosHeaderSize) edit->DeleteRecord(SmbiosCopy{static_cast<const UINT8*>(record), size}.Handle());
  bs->FreePool(record);
}

BOARD_EXPORT VOID EFIAPI OnFixupTrigger(EFI_EVENT Event, VOID*) {
  // Closed first: the fix-up runs once per boot, whatever happens below.
  BoardBootServices->CloseEvent(Event);
  FixMemoryRecords();
  UINT8 code = ReadRiserCode();
  // The higher instance goes first, so the lower one keeps its number.
  if (code == kRiserQuessock) {
    DeleteSlotRecord(2);
    DeleteSlotRecord(1);
  } else {
    DeleteSlotRecord(3);
    DeleteSlotRecord(code == kRiserTamberlin ? 1 : 2);
  }
}

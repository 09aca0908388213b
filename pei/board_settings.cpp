// The fourteen board settings handed to the platform's settings interface.
#include "board_pei.h"
#include "hw/mmio.h"

BOARD_EXPORT const EFI_GUID BoardSettingsPpiGuid = board::ToEfiGuid(board::kBoardSettingsPpiGuid);

BOARD_EXPORT const BoardSettingRow BoardSettingTable[kBoardSettingRows] = {
    {0x7D, {4, 1, 1, 0}}, {0x7E, {4, 1, 1, 0}}, {0x7F, {4, 1, 1, 0}}, {0x80, {4, 1, 1, 0}}, {0x81, {4, 3, 1, 0}},
    {0x82, {4, 0, 1, 1}}, {0x83, {4, 1, 1, 0}}, {0x84, {4, 1, 1, 0}}, {0x85, {4, 1, 1, 0}}, {0x86, {4, 1, 1, 0}},
    {0x87, {2, 0, 3, 1}}, {0x88, {7, 5, 3, 0}}, {0x89, {7, 5, 3, 0}}, {0x8A, {4, 1, 1, 0}},
};

// Kept out of line: fourteen lookups share one copy of the IDTR read.
extern "C" __attribute__((used, noinline)) const EFI_PEI_SERVICES** GetPeiServices() {
  // The PEI Foundation keeps its EFI_PEI_SERVICES ** in the word just below
  // the interrupt descriptor table; read afresh on every call.
  UINTN base = hw::ReadIdtrBase();
  return *reinterpret_cast<const EFI_PEI_SERVICES** volatile*>(base - sizeof(UINT32));
}

BOARD_EXPORT BOARD_SETTINGS_PPI* GetBoardSettingsPpi() {
  const EFI_PEI_SERVICES** services = GetPeiServices();
  VOID* ppi = nullptr;
  if (EFI_ERROR((*services)->LocatePpi(services, &BoardSettingsPpiGuid, 0, nullptr, &ppi))) return nullptr;
  return static_cast<BOARD_SETTINGS_PPI*>(ppi);
}

BOARD_EXPORT VOID ApplyBoardSettings() {
  const BoardSettingRow* rows = board::Opaque(BoardSettingTable);
  for (UINT32 i = 0; i < kBoardSettingRows; ++i) {
    // Looked up for every row: the interface may come and go.
    BOARD_SETTINGS_PPI* ppi = GetBoardSettingsPpi();
    if (ppi == nullptr) continue;
    const UINT8* r = rows[i].Record;
    UINT32 record = static_cast<UINT32>(r[0]) | static_cast<UINT32>(r[1]) << 8 | static_cast<UINT32>(r[2]) << 16 |
                    static_cast<UINT32>(r[3]) << 24;
    ppi->SetBoardSetting(rows[i].Number, record);
  }
}

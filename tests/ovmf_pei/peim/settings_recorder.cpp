// The settings interface BoardPei looks up: a pool copy of
// RECORDING_SETTINGS_PPI whose SetBoardSetting records each call. The
// function is handed no interface pointer, so it finds its record through
// the PPI database, as BoardPei found the interface.
#include "check_peim.h"

namespace {

EFI_STATUS EFIAPI RecordBoardSetting(UINT32 settingNumber, UINT32 record) {
  RECORDING_SETTINGS_PPI* ppi = FindRecordingSettingsPpi(ServicesFromIdt());
  if (ppi == nullptr) return EFI_NOT_FOUND;
  if (ppi->Count < kRecordedCalls) {
    ppi->Calls[ppi->Count][0] = settingNumber;
    ppi->Calls[ppi->Count][1] = record;
  }
  ++ppi->Count;
  return EFI_SUCCESS;
}

}  // namespace

RECORDING_SETTINGS_PPI* FindRecordingSettingsPpi(const EFI_PEI_SERVICES** services) {
  VOID* ppi = nullptr;
  if (EFI_ERROR((*services)->LocatePpi(services, &kBoardSettingsPpiGuid, 0, nullptr, &ppi))) return nullptr;
  return static_cast<RECORDING_SETTINGS_PPI*>(ppi);
}

bool InstallRecordingSettingsPpi(const EFI_PEI_SERVICES** services) {
  VOID* memory = nullptr;
  EFI_STATUS status =
      (*services)->AllocatePool(services, sizeof(RECORDING_SETTINGS_PPI) + sizeof(EFI_PEI_PPI_DESCRIPTOR), &memory);
  if (EFI_ERROR(status) || memory == nullptr) {
    DebugLine().Text("AllocatePool failed with ").Hex(status, 8);
    return false;
  }
  RECORDING_SETTINGS_PPI* ppi = static_cast<RECORDING_SETTINGS_PPI*>(memory);
  for (UINT32 i = 0; i < board::kBoardSettingsSetOffset / 4; ++i) ppi->Unused[i] = 0;
  ppi->SetBoardSetting = &RecordBoardSetting;
  ppi->Count = 0;
  EFI_PEI_PPI_DESCRIPTOR* descriptor = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(ppi + 1);
  descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  descriptor->Guid = &kBoardSettingsPpiGuid;
  descriptor->Ppi = ppi;
  status = (*services)->InstallPpi(services, descriptor);
  if (EFI_ERROR(status)) {
    DebugLine().Text("InstallPpi of the settings interface failed with ").Hex(status, 8);
    return false;
  }
  DebugLine().Text("settings interface installed");
  return true;
}

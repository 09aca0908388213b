// The settings interface BoardPei looks up: a pool copy of
// RECORDING_SETTINGS_PPI whose SetBoardSetting records each call. The
// function is handed no interface pointer, so it finds its record through
// the PPI database, as BoardPei found the interface.
//
// On this platform another module already publishes an interface under the
// settings GUID, and every module takes the first instance of it. So the
// recording interface takes that instance's place (ReInstallPpi) only for
// the time BoardPei runs, and gives it back afterwards.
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
  RECORDING_SETTINGS_PPI* recording = static_cast<RECORDING_SETTINGS_PPI*>(ppi);
  return recording->SetBoardSetting == &RecordBoardSetting ? recording : nullptr;
}

bool InstallRecordingSettingsPpi(const EFI_PEI_SERVICES** services) {
  VOID* memory = nullptr;
  EFI_STATUS status = (*services)->AllocatePool(services, sizeof(RECORDING_SETTINGS_PPI), &memory);
  if (EFI_ERROR(status) || memory == nullptr) {
    DebugLine().Text("AllocatePool failed with ").Hex(status, 8);
    return false;
  }
  RECORDING_SETTINGS_PPI* ppi = static_cast<RECORDING_SETTINGS_PPI*>(memory);
  for (UINT32 i = 0; i < board::kBoardSettingsSetOffset / 4; ++i) ppi->Unused[i] = 0;
  ppi->SetBoardSetting = &RecordBoardSetting;
  ppi->Count = 0;
  ppi->Own.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  ppi->Own.Guid = &kBoardSettingsPpiGuid;
  ppi->Own.Ppi = ppi;
  ppi->Displaced = nullptr;
  VOID* platforms = nullptr;
  if (!EFI_ERROR((*services)->LocatePpi(services, &kBoardSettingsPpiGuid, 0, &ppi->Displaced, &platforms))) {
    status = ReInstallPpi(services, ppi->Displaced, &ppi->Own);
    if (EFI_ERROR(status)) {
      DebugLine().Text("ReInstallPpi over the platform's settings interface failed with ").Hex(status, 8);
      return false;
    }
    DebugLine().Text("settings interface installed in place of the platform's");
    return true;
  }
  ppi->Displaced = nullptr;
  status = (*services)->InstallPpi(services, &ppi->Own);
  if (EFI_ERROR(status)) {
    DebugLine().Text("InstallPpi of the settings interface failed with ").Hex(status, 8);
    return false;
  }
  DebugLine().Text("settings interface installed");
  return true;
}

bool GiveBackSettingsPpi(const EFI_PEI_SERVICES** services, RECORDING_SETTINGS_PPI* ppi) {
  if (ppi->Displaced == nullptr) return true;
  const EFI_STATUS status = ReInstallPpi(services, &ppi->Own, ppi->Displaced);
  if (EFI_ERROR(status)) {
    DebugLine().Text("giving the platform's settings interface back failed with ").Hex(status, 8);
    return false;
  }
  DebugLine().Text("platform's settings interface given back");
  return true;
}

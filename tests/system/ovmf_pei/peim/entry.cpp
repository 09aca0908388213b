// BoardPeiCheck's entry: install the settings interface BoardPei hands its
// settings to, and ask to be told once BoardHookPpi is installed. The
// notification is of the dispatch kind, so it runs after BoardPei's entry
// point has returned, with all its settings and register writes done.
// BoardPeiCheck is dispatched right before BoardPei: either both from the
// a-priori list, or both in volume order after memory is installed.
#include "check_peim.h"
#include "hw/mmio.h"

namespace {

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kOnBoardHookPpi = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kBoardHookPpiGuid,
    &OnBoardHookPpi};

// A service slot that the shared table leaves untyped, as the function it
// holds.
template <typename F>
F Service(EFI_PEI_UNUSED_SERVICE slot) {
  return reinterpret_cast<F>(slot);
}

}  // namespace

const EFI_PEI_SERVICES** ServicesFromIdt() {
  return *reinterpret_cast<const EFI_PEI_SERVICES** const*>(hw::ReadIdtrBase() - sizeof(UINT32));
}

EFI_STATUS ReInstallPpi(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* oldPpi,
                        const EFI_PEI_PPI_DESCRIPTOR* newPpi) {
  typedef EFI_STATUS(EFIAPI * Fn)(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*,
                                  const EFI_PEI_PPI_DESCRIPTOR*);
  return Service<Fn>((*services)->ReInstallPpi)(services, oldPpi, newPpi);
}

EFI_STATUS NotifyPpi(const EFI_PEI_SERVICES** services, const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  typedef EFI_STATUS(EFIAPI * Fn)(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*);
  return Service<Fn>((*services)->NotifyPpi)(services, list);
}

EFI_STATUS FfsFindNextVolume(const EFI_PEI_SERVICES** services, UINTN instance, EFI_PEI_FV_HANDLE* volume) {
  typedef EFI_STATUS(EFIAPI * Fn)(const EFI_PEI_SERVICES**, UINTN, EFI_PEI_FV_HANDLE*);
  return Service<Fn>((*services)->FfsFindNextVolume)(services, instance, volume);
}

EFI_STATUS FfsFindFileByName(const EFI_PEI_SERVICES** services, const EFI_GUID* name, EFI_PEI_FV_HANDLE volume,
                             EFI_PEI_FILE_HANDLE* file) {
  // This service alone takes no services pointer.
  typedef EFI_STATUS(EFIAPI * Fn)(const EFI_GUID*, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE*);
  return Service<Fn>((*services)->FfsFindFileByName)(name, volume, file);
}

EFI_STATUS FfsFindSectionData(const EFI_PEI_SERVICES** services, UINT8 type, EFI_PEI_FILE_HANDLE file, VOID** data) {
  typedef EFI_STATUS(EFIAPI * Fn)(const EFI_PEI_SERVICES**, UINT8, EFI_PEI_FILE_HANDLE, VOID**);
  return Service<Fn>((*services)->FfsFindSectionData)(services, type, file, data);
}

CHECK_EXPORT EFI_STATUS EFIAPI BoardPeiCheckEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  DebugLine().Text("started");
  if (services != ServicesFromIdt()) DebugLine().Text("services pointer below the IDT differs from the one passed");
  if (!InstallRecordingSettingsPpi(services)) {
    DebugLine().Text("FAIL");
    return EFI_SUCCESS;
  }
  const EFI_STATUS status = NotifyPpi(services, &kOnBoardHookPpi);
  if (EFI_ERROR(status)) {
    DebugLine().Text("NotifyPpi failed with ").Hex(status, 8);
    DebugLine().Text("FAIL");
  }
  return EFI_SUCCESS;
}

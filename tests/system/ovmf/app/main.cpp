// A UEFI application that plays the board's platform on top of a real
// firmware (OVMF): it adds the board's SMBIOS records, provides the
// platform interfaces the board driver uses, loads and starts BoardDxe.efi
// from its own volume, triggers each of the driver's notifications and
// checks every outcome. The verdict goes to the debug console and out
// through QEMU's debug-exit device.
#include "service_trace.h"
#include "stages.h"
#include "volume_files.h"

namespace {

constinit RunContext gRun = {};

void DescribeFirmware(EFI_SYSTEM_TABLE* st) {
  Line info;
  Info(info, "firmware");
  for (const CHAR16* v = st->FirmwareVendor; v != nullptr && *v != 0; ++v)
    info.Char(*v < 0x80 ? static_cast<char>(*v) : '?');
  info.Str(" revision ")
      .Hex(st->FirmwareRevision, 8)
      .Str(", UEFI ")
      .Dec(st->Hdr.Revision >> 16)
      .Char('.')
      .Dec((st->Hdr.Revision & 0xFFFF) / 10);
  info.Emit();
}

bool LocateSmbios(RunContext& run) {
  Check check("smbios-protocol");
  VOID* iface = nullptr;
  EFI_STATUS status = run.Bs->LocateProtocol(&uefi::kSmbiosProtocol, nullptr, &iface);
  if (EFI_ERROR(status)) check.Fail().Str("LocateProtocol returned ").Hex(status);
  run.Smbios = static_cast<EFI_SMBIOS_PROTOCOL*>(iface);
  if (run.Smbios != nullptr) {
    Line info;
    Info(info, "SMBIOS protocol").Str("version ").Dec(run.Smbios->MajorVersion).Char('.').Dec(run.Smbios->MinorVersion);
    info.Emit();
  }
  return check.Finish();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OvmfTestEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable) {
  RunContext& run = gRun;
  run.Application = image;
  run.System = systemTable;
  run.Bs = systemTable->BootServices;
  run.PlatformPortLocator = VolumeHasFile(image, run.Bs, "EFI/BOOT/platform-port-locator");
  DescribeFirmware(systemTable);

  if (LocateSmbios(run)) {
    CheckPublishedTable(run);
    bool ready = AddRecords(run);
    ready = PrepareMachine(run) && ready;
    ready = ready && InstallPlatformInterfaces(run);
    if (ready && StartDriver(run)) {
      CheckBoardHook(run);
      RunSetupLabel(run);
      RunFixup(run);
      RunSecondInstallations(run);
      RunNicAddresses(run);
      RunReadyToBoot(run);
      CheckBalance(run);
    }
  }
  trace::Remove();
  EndRun(systemTable);
}

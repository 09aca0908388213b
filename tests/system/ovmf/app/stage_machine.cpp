// The machine under the driver: bridges for the port locator, the board's
// configuration window, the riser pads, and the platform interfaces that
// must be there before the driver starts.
#include "ecam_window.h"
#include "platform_stubs.h"
#include "riser_pads.h"
#include "smbios_edit.h"
#include "stages.h"

namespace {

// Function 0 of device 0 on `bus`, which is where the driver looks.
bool OccupiedAtZero(const PciInventory& pci, UINT8 bus) {
  for (UINT32 i = 0; i < pci.Count; ++i) {
    const PciFunction& f = pci.Functions[i];
    if (f.Bus == bus && f.Device == 0 && f.Function == 0) return true;
  }
  return false;
}

void DescribeInventory(const PciInventory& pci) {
  Line line;
  Info(line, "pci");
  for (UINT32 i = 0; i < pci.Count; ++i) {
    const PciFunction& f = pci.Functions[i];
    line.Hex(f.PciAddress(), 4).Char('=').Hex(f.VendorId, 4).Char(':').Hex(f.DeviceId, 4);
    // The bus range is printed for bridges only; ChooseBridges decides by the upper number of that
    // range.
    if (f.IsBridge()) line.Str("[bus ").Dec(f.SecondaryBus).Char('-').Dec(f.SubordinateBus).Char(']');
    line.Char(' ');
  }
  line.Emit();
}

// Picks, in inventory order, the first bridge with a device at 0.0 of its subordinate bus and the
// first without one. InstallPlatformInterfaces later maps the two selectors to them, so one run
// covers both a populated and an empty port.
bool ChooseBridges(RunContext& run) {
  Check check("port-locator-bridges");
  bool haveFirst = false, haveSecond = false;
  for (UINT32 i = 0; i < run.Pci.Count; ++i) {
    const PciFunction& f = run.Pci.Functions[i];
    // A subordinate bus of 0 would send the lookup to bus 0, where a device at 0.0 would make the
    // bridge look occupied although nothing lies behind it.
    if (!f.IsBridge() || f.SubordinateBus == 0) continue;
    // The subordinate bus is used, not the secondary one: for a bridge covering buses 1 to 3, the
    // device must be on bus 3.
    bool occupied = OccupiedAtZero(run.Pci, f.SubordinateBus);
    if (occupied && !haveFirst) {
      run.FirstBridge = f.PciAddress();
      haveFirst = true;
    } else if (!occupied && !haveSecond) {
      run.SecondBridge = f.PciAddress();
      haveSecond = true;
    }
  }
  if (!haveFirst) check.Fail().Str("no bridge with a device at 0.0 of its subordinate bus");
  if (!haveSecond) check.Fail().Str("no bridge with an empty subordinate bus");
  if (haveFirst && haveSecond) {
    Line info;
    Info(info, "port locator")
        .Str("selector 8 -> bridge ")
        .Hex(run.FirstBridge, 4)
        .Str(", selector 0x18C -> bridge ")
        .Hex(run.SecondBridge, 4);
    info.Emit();
  }
  return check.Finish();
}

bool CheckConfigWindow(const RunContext& run) {
  Check check("board-config-window");
  Line info;
  Info(info, "firmware MMCONFIG base").Hex(ecam::FirmwareBase(), 8).Str(", board base ").Hex(ecam::kBoardBase, 8);
  info.Emit();
  const PciFunction* hit = nullptr;
  UINT64 at = 0;
  // A device decoding inside the range would conflict with the board's window, so the window is
  // opened only when none is found. `hit` and `at` are read only after a successful search.
  if (FindDecodeIn(run.Pci, ecam::kBoardBase, ecam::kBoardBase + ecam::kBoardSize, &hit, &at)) {
    check.Fail().Str("PciAddress ").Hex(hit->PciAddress(), 4).Str(" decodes ").Hex(at, 8).Str(" inside the window");
  } else {
    Line why;
    // This is a trial opening; the stages that need the window open it again for themselves.
    if (!ecam::Open(why)) check.Fail().Append(why);
    ecam::Close();
  }
  return check.Finish();
}

bool PlaceRiserPads(RunContext& run) {
  const PciFunction* hit = nullptr;
  UINT64 at = 0;
  // The search has to come before Attach, which may place the ivshmem RAM in this very range;
  // afterwards the RAM itself could be taken for a conflicting device.
  bool occupied = FindDecodeIn(run.Pci, riser::kWindowBase, riser::kWindowBase + riser::kWindowSize, &hit, &at);
  Line why;
  bool ok = riser::Attach(run.Pci, riser::kTamberlinWithForeignPad0, &run.RiserAttached, why);
  // Having no riser RAM is not a failure. The pads are logged as they read, no check is recorded,
  // and preparation goes on with true.
  if (!run.RiserAttached) {
    riser::PadRegisters pads = riser::Read();
    Line info;
    Info(info, "riser pads").Str("unassigned MMIO; ownership ").Hex(pads.Ownership, 8).Str(" dw0");
    for (UINT32 v : pads.Dw0) info.Char(' ').Hex(v, 8);
    info.Emit();
    return true;
  }
  Check check("riser-pad-window");
  // `occupied` guards the dereference of `hit`, which stays null when the search finds nothing.
  if (occupied) check.Fail().Str("PciAddress ").Hex(hit->PciAddress(), 4).Str(" already decodes ").Hex(at, 8);
  if (!ok) check.Fail().Append(why);
  Line info;
  Info(info, "riser pads").Str("ivshmem RAM at ").Hex(riser::kWindowBase, 8);
  info.Emit();
  return check.Finish();
}

}  // namespace

bool PrepareMachine(RunContext& run) {
  // The scan comes first because the steps after it work from run.Pci instead of scanning again.
  ScanPci(&run.Pci);
  DescribeInventory(run.Pci);
  bool ok = ChooseBridges(run);
  // The call stands to the left of && so that it runs even when an earlier step has failed; with
  // `ok` first, one failure would hide the results of the remaining steps.
  ok = CheckConfigWindow(run) && ok;
  ok = PlaceRiserPads(run) && ok;
  return ok;
}

namespace {

// Interfaces that the firmware itself holds under PortLocatorProtocol's
// GUID; LocateProtocol finds the first of them before any installed later.
void DescribeFirmwareLocators(RunContext& run) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = run.Bs->LocateHandleBuffer(ByProtocol, &guids::kPortLocator, nullptr, &count, &handles);
  Line info;
  Info(info, "firmware interfaces under PortLocatorProtocol's GUID");
  // An error, which includes finding no handle at all, is logged as none, and there is then no
  // buffer to release.
  if (EFI_ERROR(status)) {
    info.Str("none");
  } else {
    for (UINTN i = 0; i < count; ++i) {
      VOID* iface = nullptr;
      run.Bs->HandleProtocol(handles[i], &guids::kPortLocator, &iface);
      info.Str("handle ")
          .Hex(reinterpret_cast<UINTN>(handles[i]))
          .Str(" interface ")
          .Hex(reinterpret_cast<UINTN>(iface))
          .Char(' ');
    }
    // LocateHandleBuffer allocates the handle array and leaves its release to the caller.
    run.Bs->FreePool(handles);
  }
  info.Str(run.PlatformPortLocator ? "; the board's own answers the driver" : "; the firmware's answers the driver");
  info.Emit();
}

}  // namespace

bool InstallPlatformInterfaces(RunContext& run) {
  Check check("platform-interfaces");
  // Must precede the installation below, or the board's own interface would be listed among the
  // firmware's.
  DescribeFirmwareLocators(run);
  // The bridges are mapped before the interface becomes visible, so a caller that finds it can
  // already get its answers. ChooseBridges must have run by then.
  port_locator::Map(run.FirstBridge, run.SecondBridge);
  run.PortLocatorHandle = nullptr;
  // The handle is kept in `run` because the NIC stage needs it, to tell this interface from the
  // firmware's and to uninstall it.
  EFI_STATUS status = run.Bs->InstallProtocolInterface(&run.PortLocatorHandle, &guids::kPortLocator,
                                                       EFI_NATIVE_INTERFACE, port_locator::Interface());
  if (EFI_ERROR(status)) check.Fail().Str("installing PortLocatorProtocol returned ").Hex(status);
  status = smbios_edit::Install(run.Bs, run.Smbios);
  if (EFI_ERROR(status)) check.Fail().Str("installing SmbiosEditProtocol returned ").Hex(status);
  if (smbios_edit::Overflowed()) check.Fail().Str("more records than the edit interface numbers");
  Line info;
  Info(info, "edit interface").Dec(smbios_edit::EntryCount()).Str(" indices");
  // With no entries this unsigned subtraction wraps to 0xFFFFFFFF. The next line tests the count
  // first, so Entry is not called with that index.
  UINT32 last = smbios_edit::EntryCount() - 1;
  if (smbios_edit::EntryCount() != 0 && smbios_edit::Entry(last).Synthetic)
    info.Str(", End-of-Table supplied at index ").Dec(last).Str(" (the firmware lists none)");
  info.Emit();
  return check.Finish();
}

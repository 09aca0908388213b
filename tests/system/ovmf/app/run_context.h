// What the stages of the run share: the firmware's tables, the machine's
// inventory, the driver as loaded and what its initialization set up.
#pragma once
#include "board_model.h"
#include "board_records.h"
#include "pci_scan.h"
#include "smbios_view.h"
#include "uefi_protocols.h"

struct LoadedDriver {
  EFI_HANDLE Handle;
  UINTN ImageBase;
  UINTN ImageSize;
};

struct DriverSetup {
  EFI_HANDLE HookHandle;
  VOID* HookInterface;
  EFI_EVENT ReadyToBootEvent;
  EFI_EVENT SetupStringEvent;
  EFI_EVENT FixupEvent;
  bool Complete;  // every piece above was seen
};

struct RunContext {
  EFI_HANDLE Application;
  EFI_SYSTEM_TABLE* System;
  EFI_BOOT_SERVICES* Bs;
  EFI_SMBIOS_PROTOCOL* Smbios;

  PciInventory Pci;
  UINT16 FirstBridge;   // selector 8: a bridge with a controller below it
  UINT16 SecondBridge;  // selector 0x18C: a bridge with an empty bus below it
  bool RiserAttached;
  // The board's own port locator answers the driver, in place of any
  // interface the firmware holds under the same GUID.
  bool PlatformPortLocator;
  EFI_HANDLE PortLocatorHandle;

  BoardRecords Records;
  LoadedDriver Driver;
  DriverSetup Setup;
  model::Riser Riser;
  TableView Before;  // the table as the fix-up found it
};

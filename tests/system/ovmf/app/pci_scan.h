// The PCI functions of the machine, found through legacy configuration
// access, and the memory ranges that their BARs and bridge windows decode.
#pragma once
#include "uefi/base.h"

struct PciFunction {
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 HeaderType;  // without the multi-function bit
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 SecondaryBus;    // bridges only
  UINT8 SubordinateBus;  // bridges only

  // The board's 16-bit bus/device/function code.
  UINT16 PciAddress() const { return static_cast<UINT16>((Bus << 8) | ((Device & 0x1F) << 3) | (Function & 7)); }
  bool IsBridge() const { return HeaderType == 1; }
};

struct PciInventory {
  static constexpr UINT32 kCapacity = 64;
  PciFunction Functions[kCapacity];
  UINT32 Count = 0;

  const PciFunction* Find(UINT16 vendor, UINT16 device) const;
};

// Every function present, bus by bus.
void ScanPci(PciInventory* inventory);

// Whether any memory BAR or bridge memory window starts inside
// [low, high); the first such function and address are returned.
bool FindDecodeIn(const PciInventory& inventory, UINT64 low, UINT64 high, const PciFunction** hit, UINT64* address);

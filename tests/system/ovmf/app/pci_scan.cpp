/*
 * Walks PCI configuration space through port I/O into a fixed-size inventory, then searches that
 * inventory by ID or by decoded memory range. ScanPci must run first; both searches go in scan
 * order and stop at the first match. The inventory keeps identities and bus numbers only, so
 * FindDecodeIn rereads BARs and windows and sees their present programming.
 */
#include "pci_scan.h"

#include "port_io.h"

namespace {

constexpr UINT32 kRegVendorDevice = 0x00;
constexpr UINT32 kRegHeaderType = 0x0E;
constexpr UINT32 kRegBar0 = 0x10;
constexpr UINT32 kRegBusNumbers = 0x18;
constexpr UINT32 kRegMemoryWindow = 0x20;
constexpr UINT32 kRegPrefetchWindow = 0x24;
constexpr UINT32 kRegPrefetchBaseHigh = 0x28;
constexpr UINT32 kRegPrefetchLimitHigh = 0x2C;

bool InRange(UINT64 address, UINT64 low, UINT64 high) { return address >= low && address < high; }

// A bridge window decodes [base, limit] only when its limit is not below its
// base; unlike a BAR it may reach into the range from below.
bool WindowOverlaps(UINT64 base, UINT64 limit, UINT64 low, UINT64 high) {
  // A window from 0xFD000000 to 0xFD6FFFFF overlaps [0xFD600000, 0xFD700000) although its base
  // lies below the range.
  return limit >= base && base < high && limit >= low;
}

// `ids` is the dword at offset 0: 0x11101AF4 splits into vendor 0x1AF4 and device 0x1110.
// Functions beyond the capacity are left out.
void Record(PciInventory* inv, UINT8 bus, UINT8 dev, UINT8 fn, UINT32 ids) {
  if (inv->Count >= PciInventory::kCapacity) return;
  PciFunction& f = inv->Functions[inv->Count++];
  f.Bus = bus;
  f.Device = dev;
  f.Function = fn;
  f.VendorId = static_cast<UINT16>(ids);
  f.DeviceId = static_cast<UINT16>(ids >> 16);
  // Bit 7 is the multi-function flag; left in, it would make IsBridge miss a bridge.
  f.HeaderType = io::PciRead8(bus, dev, fn, kRegHeaderType) & 0x7F;
  f.SecondaryBus = 0;
  f.SubordinateBus = 0;
  if (f.IsBridge()) {
    // Bytes from the bottom are primary, secondary and subordinate bus: 0x00020100 gives secondary
    // 1 and subordinate 2.
    UINT32 buses = io::PciRead32(bus, dev, fn, kRegBusNumbers);
    f.SecondaryBus = static_cast<UINT8>(buses >> 8);
    f.SubordinateBus = static_cast<UINT8>(buses >> 16);
  }
}

}  // namespace

// The pointer refers into the inventory, so a new scan changes what it shows.
const PciFunction* PciInventory::Find(UINT16 vendor, UINT16 device) const {
  for (UINT32 i = 0; i < Count; ++i)
    if (Functions[i].VendorId == vendor && Functions[i].DeviceId == device) return &Functions[i];
  return nullptr;
}

void ScanPci(PciInventory* inventory) {
  inventory->Count = 0;
  // The counter is wider than a bus number, since a UINT8 would wrap from 255 to 0 and never end
  // the loop.
  for (UINT32 bus = 0; bus < 256; ++bus) {
    for (UINT8 dev = 0; dev < 32; ++dev) {
      UINT32 ids = io::PciRead32(static_cast<UINT8>(bus), dev, 0, kRegVendorDevice);
      // An absent function reads as all ones; without function 0 the whole device is skipped.
      if ((ids & 0xFFFF) == 0xFFFF) continue;
      bool multi = (io::PciRead8(static_cast<UINT8>(bus), dev, 0, kRegHeaderType) & 0x80) != 0;
      Record(inventory, static_cast<UINT8>(bus), dev, 0, ids);
      for (UINT8 fn = 1; multi && fn < 8; ++fn) {
        ids = io::PciRead32(static_cast<UINT8>(bus), dev, fn, kRegVendorDevice);
        if ((ids & 0xFFFF) != 0xFFFF) Record(inventory, static_cast<UINT8>(bus), dev, fn, ids);
      }
    }
  }
}

bool FindDecodeIn(const PciInventory& inventory, UINT64 low, UINT64 high, const PciFunction** hit, UINT64* address) {
  for (UINT32 i = 0; i < inventory.Count; ++i) {
    const PciFunction& f = inventory.Functions[i];
    // A bridge header has only two BARs; its bus numbers start at 0x18.
    UINT32 bars = f.IsBridge() ? 2 : 6;
    for (UINT32 b = 0; b < bars; ++b) {
      UINT32 value = io::PciRead32(f.Bus, f.Device, f.Function, kRegBar0 + 4 * b);
      if ((value & 1) != 0) continue;  // I/O space
      UINT64 base = value & ~0xFull;
      // Type 2 marks a 64-bit BAR: the next register holds the upper half and must not be read as
      // a BAR of its own.
      if (((value >> 1) & 3) == 2 && b + 1 < bars) {
        base |= static_cast<UINT64>(io::PciRead32(f.Bus, f.Device, f.Function, kRegBar0 + 4 * (b + 1))) << 32;
        ++b;
      }
      if (base != 0 && InRange(base, low, high)) {
        *hit = &f;
        *address = base;
        return true;
      }
    }
    if (!f.IsBridge()) continue;
    UINT32 memory = io::PciRead32(f.Bus, f.Device, f.Function, kRegMemoryWindow);
    // Each half holds address bits 31 to 20 in its upper twelve bits: 0xFD70FD60 gives base
    // 0xFD600000 and limit 0xFD7FFFFF.
    UINT64 memBase = static_cast<UINT64>(memory & 0xFFF0) << 16;
    UINT64 memLimit = (static_cast<UINT64>((memory >> 16) & 0xFFF0) << 16) | 0xFFFFF;
    UINT32 prefetch = io::PciRead32(f.Bus, f.Device, f.Function, kRegPrefetchWindow);
    UINT64 preBase = (static_cast<UINT64>(prefetch & 0xFFF0) << 16) |
                     (static_cast<UINT64>(io::PciRead32(f.Bus, f.Device, f.Function, kRegPrefetchBaseHigh)) << 32);
    UINT64 preLimit = (static_cast<UINT64>((prefetch >> 16) & 0xFFF0) << 16) | 0xFFFFF |
                      (static_cast<UINT64>(io::PciRead32(f.Bus, f.Device, f.Function, kRegPrefetchLimitHigh)) << 32);
    if (WindowOverlaps(memBase, memLimit, low, high)) {
      *hit = &f;
      *address = memBase;
      return true;
    }
    if (WindowOverlaps(preBase, preLimit, low, high)) {
      *hit = &f;
      *address = preBase;
      return true;
    }
  }
  // The out parameters are left untouched when nothing matches.
  return false;
}

/*
 * Places an ivshmem device's RAM over the pad register window, stores the wanted pad values there
 * and reads them back as proof. Attach depends on an inventory already filled by ScanPci; Read
 * returns the stored values only after Attach has placed the device.
 */
#include "riser_pads.h"

#include "port_io.h"

namespace riser {
namespace {

constexpr UINT16 kIvshmemVendor = 0x1AF4;
constexpr UINT16 kIvshmemDevice = 0x1110;
constexpr UINT32 kRegCommand = 0x04;
constexpr UINT32 kRegBar2 = 0x18;
constexpr UINT32 kRegBar2High = 0x1C;
constexpr UINT32 kCommandMemory = 0x2;

// Volatile makes each access a real one, so the read-back cannot be answered from the values just
// stored.
UINT32 Load(UINTN address) { return *reinterpret_cast<volatile UINT32*>(address); }
void Store(UINTN address, UINT32 value) { *reinterpret_cast<volatile UINT32*>(address) = value; }

}  // namespace

bool Attach(const PciInventory& inventory, const PadRegisters& pads, bool* attached, Line& why) {
  *attached = false;
  const PciFunction* dev = inventory.Find(kIvshmemVendor, kIvshmemDevice);
  // A machine without the device is a valid setup, not a failure.
  if (dev == nullptr) return true;
  *attached = true;

  UINT8 b = dev->Bus, d = dev->Device, f = dev->Function;
  if (b != 0) {
    why.Str("ivshmem sits on bus ").Dec(b).Str("; it must be on the root bus to decode anywhere");
    return false;
  }
  UINT32 command = io::PciRead32(b, d, f, kRegCommand);
  // Decoding stays off while the BAR holds the sizing pattern, so the device claims no stray
  // addresses.
  io::PciWrite32(b, d, f, kRegCommand, command & ~kCommandMemory);
  // Size the BAR before placing it: it must cover the whole window.
  io::PciWrite32(b, d, f, kRegBar2, 0xFFFFFFFF);
  // The low four bits are flags. A reading of 0xFFF0000C gives mask 0xFFF00000 and size 0x100000,
  // the smallest accepted.
  UINT32 mask = io::PciRead32(b, d, f, kRegBar2) & ~0xFu;
  UINT64 size = static_cast<UINT64>(static_cast<UINT32>(~mask)) + 1;
  io::PciWrite32(b, d, f, kRegBar2, static_cast<UINT32>(kWindowBase));
  // A zero upper half keeps the 64-bit BAR below 4 GiB.
  io::PciWrite32(b, d, f, kRegBar2High, 0);
  // The upper 16 bits are the status register, where written ones clear flags; zeros leave it
  // alone.
  io::PciWrite32(b, d, f, kRegCommand, (command | kCommandMemory) & 0xFFFF);
  // An unimplemented BAR gives mask 0 and a computed size of 4 GiB, so the size test alone would
  // accept it.
  if (mask == 0 || size < kWindowSize) {
    why.Str("ivshmem BAR2 covers ").Hex(size).Str(" bytes, less than the window");
    return false;
  }

  Store(kOwnershipRegister, pads.Ownership);
  // Pad 2, for example, lies at 0xFD6B0620.
  for (UINT32 i = 0; i < 4; ++i) Store(kPad0Config + 16 * i, pads.Dw0[i]);
  PadRegisters back = Read();
  bool same = back.Ownership == pads.Ownership;
  for (UINT32 i = 0; i < 4; ++i) same = same && back.Dw0[i] == pads.Dw0[i];
  if (!same) {
    why.Str("pad registers read ").Hex(back.Ownership, 8).Str(" after storing ").Hex(pads.Ownership, 8);
    return false;
  }
  return true;
}

PadRegisters Read() {
  PadRegisters r;
  r.Ownership = Load(kOwnershipRegister);
  for (UINT32 i = 0; i < 4; ++i) r.Dw0[i] = Load(kPad0Config + 16 * i);
  return r;
}

}  // namespace riser

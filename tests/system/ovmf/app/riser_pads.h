// The riser card's identification pads are GPIO pads of the board's chipset
// (community port 0x6B of the private register window); q35 has no such
// community, so the addresses are unassigned. A run may supply one: an
// ivshmem-plain device, whose RAM (BAR2) is placed over the community's
// window, so that the pad registers read what this application stores there.
#pragma once
#include "console.h"
#include "pci_scan.h"

namespace riser {

inline constexpr UINT64 kWindowBase = 0xFD600000;  // ports 0x60 to 0x6F
inline constexpr UINT64 kWindowSize = 0x100000;
inline constexpr UINTN kOwnershipRegister = 0xFD6B0020;  // pads 0 to 7 of GPP_K
inline constexpr UINTN kPad0Config = 0xFD6B0600;         // DW0, 16 bytes per pad

struct PadRegisters {
  UINT32 Ownership;
  UINT32 Dw0[4];
};

// Pad 0 not owned by the host (code 1 in its field), pad 2's field with a
// bit above the two that count, pads 1 to 3 reading 1: riser code 0x0E.
inline constexpr PadRegisters kTamberlinWithForeignPad0 = {0x00000401,
                                                           {0x00000002, 0x00000002, 0xFFFFFFFF, 0x00000003}};

// Places the device's RAM over the window and stores `pads` there. Sets
// *attached when a device was found; returns false, with `why`, only when a
// device is there but cannot serve.
bool Attach(const PciInventory& inventory, const PadRegisters& pads, bool* attached, Line& why);

// The four pads' registers as the processor reads them now.
PadRegisters Read();

}  // namespace riser

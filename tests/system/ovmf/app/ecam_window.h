// The board's firmware reaches PCI configuration space at the fixed address
// 0xE0000000, while OVMF on q35 puts the chipset's MMCONFIG window at an
// address of its own. While the driver works, the window is moved to the
// board's address through the MCH's PCIEXBAR register and moved back
// afterwards, so that the driver's configuration reads meet the real devices
// of the machine. Between the two no firmware code may use configuration
// space through the old window; only the driver's notification functions,
// its board hook and this application's interfaces run then.
#pragma once
#include "console.h"
#include "uefi/base.h"

namespace ecam {

inline constexpr UINT64 kBoardBase = 0xE0000000;
inline constexpr UINT64 kBoardSize = 0x10000000;  // 256 buses

// The MMCONFIG base that the firmware programmed.
UINT64 FirmwareBase();

// Moves the window to the board's address and checks that devices answer
// there; on failure `why` says what went wrong and the window is back.
bool Open(Line& why);
void Close();

// 32-bit read of register `reg` of a PciAddress through the board's window.
UINT32 Read32(UINT16 address, UINT32 reg);
UINT16 Read16(UINT16 address, UINT32 reg);
UINT8 Read8(UINT16 address, UINT32 reg);

}  // namespace ecam

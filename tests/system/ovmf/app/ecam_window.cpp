/*
 * Moves the q35 MMCONFIG window to the board's base and back, and reads configuration registers
 * through it. The base register itself is accessed through the legacy ports, which work wherever
 * the window lies. Open saves the firmware's setting and Close restores it; the Read functions are
 * meant for the time between.
 */
#include "ecam_window.h"

#include "port_io.h"

namespace ecam {
namespace {

constexpr UINT32 kRegPciexbarLow = 0x60;
constexpr UINT32 kRegPciexbarHigh = 0x64;
constexpr UINT32 kPciexbarEnable = 0x1;  // length field 0: 256 MiB
constexpr UINT32 kQ35HostBridge = 0x29C08086;

constinit UINT32 gSavedLow = 0;
constinit UINT32 gSavedHigh = 0;
constinit bool gOpen = false;

UINTN ConfigAddress(UINT16 address, UINT32 reg) {
  // Bus, device and function occupy address bits 15-8, 7-3 and 2-0, and each function has 4 KiB:
  // 0x00F8 maps to 0xE00F8000.
  return static_cast<UINTN>(kBoardBase) + (static_cast<UINTN>(address) << 12) + reg;
}

void Program(UINT32 low, UINT32 high) {
  // The low half carries the enable bit and goes last, when the upper half of the base is already
  // in place.
  io::PciWrite32(0, 0, 0, kRegPciexbarHigh, high);
  io::PciWrite32(0, 0, 0, kRegPciexbarLow, low);
}

}  // namespace

UINT64 FirmwareBase() {
  UINT32 low = io::PciRead32(0, 0, 0, kRegPciexbarLow);
  UINT32 high = io::PciRead32(0, 0, 0, kRegPciexbarHigh);
  return ((static_cast<UINT64>(high) << 32) | low) & 0xFFFFFFF0000000ull;
}

bool Open(Line& why) {
  UINT32 host = io::PciRead32(0, 0, 0, 0);
  if (host != kQ35HostBridge) {
    why.Str("host bridge ").Hex(host, 8).Str(" is not the q35 MCH");
    return false;
  }
  // A repeated Open must not save again, or the board's base would replace the firmware's and
  // Close could not restore it. The probes below run each time.
  if (!gOpen) {
    gSavedLow = io::PciRead32(0, 0, 0, kRegPciexbarLow);
    gSavedHigh = io::PciRead32(0, 0, 0, kRegPciexbarHigh);
    Program(static_cast<UINT32>(kBoardBase) | kPciexbarEnable, 0);
    gOpen = true;
  }
  // Host bridge and LPC bridge must read the same through both paths.
  const UINT16 probes[] = {0x0000, 0x00F8};
  for (UINT16 probe : probes) {
    UINT32 legacy = io::PciRead32(static_cast<UINT8>(probe >> 8), (probe >> 3) & 0x1F, probe & 7, 0);
    UINT32 mapped = Read32(probe, 0);
    if (legacy != mapped) {
      why.Str("PciAddress ")
          .Hex(probe, 4)
          .Str(" reads ")
          .Hex(mapped, 8)
          .Str(" at 0xE0000000, ")
          .Hex(legacy, 8)
          .Str(" through 0xCF8");
      Close();
      return false;
    }
  }
  return true;
}

void Close() {
  if (!gOpen) return;
  Program(gSavedLow, gSavedHigh);
  gOpen = false;
}

UINT32 Read32(UINT16 address, UINT32 reg) { return *reinterpret_cast<volatile UINT32*>(ConfigAddress(address, reg)); }
UINT16 Read16(UINT16 address, UINT32 reg) { return *reinterpret_cast<volatile UINT16*>(ConfigAddress(address, reg)); }
UINT8 Read8(UINT16 address, UINT32 reg) { return *reinterpret_cast<volatile UINT8*>(ConfigAddress(address, reg)); }

}  // namespace ecam

// x86 port I/O and PCI configuration through the legacy 0xCF8/0xCFC
// mechanism, which works wherever the chipset's MMCONFIG window lies.
#pragma once
#include "uefi/base.h"

namespace io {

inline UINT8 In8(UINT16 port) {
  UINT8 v;
  __asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline UINT32 In32(UINT16 port) {
  UINT32 v;
  __asm__ __volatile__("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void Out8(UINT16 port, UINT8 v) { __asm__ __volatile__("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline void Out32(UINT16 port, UINT32 v) { __asm__ __volatile__("outl %0, %1" : : "a"(v), "Nd"(port)); }

// Bit 31 enables the configuration cycle, and the register is rounded down to a dword. Bus 0,
// device 2, function 1, register 0x0E gives 0x8000110C.
inline UINT32 PciAddressWord(UINT8 bus, UINT8 device, UINT8 function, UINT32 reg) {
  return 0x80000000u | (static_cast<UINT32>(bus) << 16) | (static_cast<UINT32>(device & 0x1F) << 11) |
         (static_cast<UINT32>(function & 7) << 8) | (reg & 0xFC);
}

// The address must be selected before the data port is read, and no other access may change 0xCF8
// in between.
inline UINT32 PciRead32(UINT8 bus, UINT8 device, UINT8 function, UINT32 reg) {
  Out32(0xCF8, PciAddressWord(bus, device, function, reg));
  return In32(0xCFC);
}

inline void PciWrite32(UINT8 bus, UINT8 device, UINT8 function, UINT32 reg, UINT32 value) {
  Out32(0xCF8, PciAddressWord(bus, device, function, reg));
  Out32(0xCFC, value);
}

// Reads the containing dword and shifts the byte down: register 0x0E reads dword 0x0C and shifts
// by 16.
inline UINT8 PciRead8(UINT8 bus, UINT8 device, UINT8 function, UINT32 reg) {
  return static_cast<UINT8>(PciRead32(bus, device, function, reg) >> ((reg & 3) * 8));
}

}  // namespace io

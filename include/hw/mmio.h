// The one hardware access layer of the firmware: single volatile loads and
// stores of exactly 8, 16 or 32 bits at a physical address (identity-mapped
// in both boot phases), and the IDTR base read. Nothing else in the firmware
// touches hardware.
#pragma once
#include "uefi/base.h"

namespace hw {

inline UINT8 Read8(UINTN address) { return *reinterpret_cast<volatile UINT8*>(address); }
inline UINT16 Read16(UINTN address) { return *reinterpret_cast<volatile UINT16*>(address); }
inline UINT32 Read32(UINTN address) { return *reinterpret_cast<volatile UINT32*>(address); }
inline void Write8(UINTN address, UINT8 value) { *reinterpret_cast<volatile UINT8*>(address) = value; }
inline void Write16(UINTN address, UINT16 value) { *reinterpret_cast<volatile UINT16*>(address) = value; }
inline void Write32(UINTN address, UINT32 value) { *reinterpret_cast<volatile UINT32*>(address) = value; }

// Base address of the interrupt descriptor table, from the processor's IDTR.
inline UINTN ReadIdtrBase() {
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINTN Base;
  } idtr;
  __asm__ __volatile__("sidt %0" : "=m"(idtr));
  return idtr.Base;
}

}  // namespace hw

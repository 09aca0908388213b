// Traps for the members of the platform interfaces that the driver must
// never call. A call through a wrong offset lands here and is counted, so
// that a layout fault shows as a failed check instead of a crash.
#pragma once
#include "uefi/base.h"

namespace wrong_member {

enum Interface : UINT32 { kPortLocator = 1, kSmbiosEdit = 2, kSetupString = 3 };

void Note(UINT32 code);
UINT32 Count();
// interface * 16 + member index of the first wrong call.
UINT32 First();

template <UINT32 Code>
UINTN EFIAPI Trap() {
  Note(Code);
  return EFI_UNSUPPORTED;
}

}  // namespace wrong_member

// Loads the board driver from the volume this application was started
// from and starts it, as the platform's dispatcher would.
#pragma once
#include "console.h"
#include "uefi_protocols.h"

struct LoadedDriver {
  EFI_HANDLE Handle;
  UINTN ImageBase;
  UINTN ImageSize;
};

// Reads `path` from the application's own volume into pool memory and
// hands it to LoadImage; false, with `why`, on any failure.
bool LoadDriver(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path, LoadedDriver* driver, Line& why);

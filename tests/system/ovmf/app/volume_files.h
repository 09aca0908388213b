// Files on the volume this application was started from.
#pragma once
#include "console.h"
#include "uefi_protocols.h"

// Reads `path` ('/' separated, from the volume's root) into pool memory of
// the caller's, released with FreePool; false, with `why`, on any failure.
bool ReadVolumeFile(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path, VOID** data, UINTN* size,
                    Line& why);

bool VolumeHasFile(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path);

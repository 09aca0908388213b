// EFI_PEI_SERVICES (PI, every slot in table order) and the PPI descriptor.
#pragma once
#include "uefi/base.h"

// Declares the PEI counterpart of the boot services table, together with the descriptor by which a
// module publishes an interface. A caller holds a pointer to the table pointer and hands that same
// double pointer back as the first argument of the typed services. Position alone selects a
// service, and the IA-32 assertions at the end hold the layout in place.
struct EFI_PEI_SERVICES;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  const VOID* Ppi;
};

constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001u;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010u;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020u;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040u;
// InstallPpi receives no count, so the last descriptor of a list must carry this flag. A list of
// one combines it with the PPI flag: 0x10 | 0x80000000 = 0x80000010.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000u;

typedef VOID* EFI_PEI_UNUSED_SERVICE;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI* InstallPpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_STATUS(EFIAPI* LocatePpi)
  (const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
   VOID** Ppi);
  EFI_PEI_UNUSED_SERVICE NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_UNUSED_SERVICE GetHobList;
  EFI_PEI_UNUSED_SERVICE CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_STATUS(EFIAPI* AllocatePool)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, VOID** Buffer);
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  // This and PciCfg are interface pointers rather than services, yet each fills one slot of the
  // table.
  VOID* CpuIo;
  VOID* PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

#if defined(__i386__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "IA-32 PPI descriptor is 12 bytes");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18, "InstallPpi at 0x18");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20, "LocatePpi at 0x20");
// Thirteen 4-byte slots lie between the header and this one: 24 + 13 * 4 = 76, or 0x4C.
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, AllocatePool) == 0x4C, "AllocatePool at 0x4C");
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88, "EFI_PEI_SERVICES size");
#endif

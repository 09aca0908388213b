// EFI_SYSTEM_TABLE and EFI_BOOT_SERVICES, every slot in table order.
#pragma once
#include "uefi/base.h"

// Describes in C++ the tables through which a DXE driver reaches the platform's boot services. A
// driver follows BootServices in the system table and calls through the function pointers found
// there, so a slot's position, not its name, decides which service runs. Slots without a signature
// still take up one pointer each, and on x86-64 the assertions at the end tie the positions to
// fixed offsets.
typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);

// Slots the driver never calls keep an opaque type: only their place matters.
typedef VOID* EFI_UNUSED_SERVICE;

// The table is built by the platform, so no member may be added, dropped or moved: each slot after
// the change would call a neighbouring service with the wrong arguments. Giving an opaque slot its
// real signature is harmless to the layout, since both are one pointer wide.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI* RestoreTPL)(EFI_TPL OldTpl);
  EFI_STATUS(EFIAPI* AllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  EFI_STATUS(EFIAPI* FreePool)(VOID* Buffer);
  EFI_STATUS(EFIAPI* CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext, EFI_EVENT* Event);
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_STATUS(EFIAPI* SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT Event);
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_STATUS(EFIAPI* InstallProtocolInterface)
  (EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_STATUS(EFIAPI* UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface);
  EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
  // Holds a place in the table; without it RegisterProtocolNotify and the slots after it would
  // move down by one pointer.
  VOID* Reserved;
  EFI_STATUS(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration);
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  EFI_STATUS(EFIAPI* LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, VOID* DevicePath, VOID* SourceBuffer, UINTN SourceSize,
   EFI_HANDLE* ImageHandle);
  EFI_STATUS(EFIAPI* StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  // On success the handle array comes from pool and belongs to the caller, who releases it with
  // FreePool.
  EFI_STATUS(EFIAPI* LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
  EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  VOID(EFIAPI* CopyMem)(VOID* Destination, const VOID* Source, UINTN Length);
  VOID(EFIAPI* SetMem)(VOID* Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI* CreateEventEx)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const VOID* NotifyContext,
   const EFI_GUID* EventGroup, EFI_EVENT* Event);
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // Four bytes of padding follow on x86-64, because the next handle needs 8-byte alignment: this
  // field is at 0x20 and ConsoleInHandle at 0x28.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID* ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID* StdErr;
  VOID* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  VOID* ConfigurationTable;
};

#if defined(__x86_64__)
// Stops the build when a slot is off its offset and prints the slot's name. AllocatePool, for
// instance, follows the 24-byte header and five pointers: 24 + 5 * 8 = 64, or 0x40.
#define BS_SLOT(f, off) static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, f) == (off), #f)
BS_SLOT(RaiseTPL, 0x18);
BS_SLOT(AllocatePool, 0x40);
BS_SLOT(FreePool, 0x48);
BS_SLOT(CreateEvent, 0x50);
BS_SLOT(SignalEvent, 0x68);
BS_SLOT(CloseEvent, 0x70);
BS_SLOT(InstallProtocolInterface, 0x80);
BS_SLOT(UninstallProtocolInterface, 0x90);
BS_SLOT(RegisterProtocolNotify, 0xA8);
BS_SLOT(LoadImage, 0xC8);
BS_SLOT(StartImage, 0xD0);
BS_SLOT(LocateHandleBuffer, 0x138);
BS_SLOT(LocateProtocol, 0x140);
BS_SLOT(CopyMem, 0x160);
BS_SLOT(CreateEventEx, 0x170);
#undef BS_SLOT
// The header plus 44 slots of 8 bytes gives 24 + 352 = 376, or 0x178, which also catches a slot
// added or lost after the last one checked above.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES size");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices at 0x60");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78, "EFI_SYSTEM_TABLE size");
#endif

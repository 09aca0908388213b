// UEFI and PI interfaces that the test application uses beyond those in
// include/uefi: loaded image, simple file system, file, SMBIOS protocol,
// configuration table and the runtime reset service. Written from the
// published table layouts.
#pragma once
#include "uefi/boot_services.h"

namespace uefi {
inline constexpr EFI_GUID kLoadedImageProtocol = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kSimpleFileSystemProtocol = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kSmbiosProtocol = {
    0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}};
// This GUID and the next name entries of the system's configuration table, not protocols: they are
// matched against VendorGuid there, one for each kind of SMBIOS entry point.
inline constexpr EFI_GUID kSmbiosTable = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kSmbios3Table = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
}  // namespace uefi

// Firmware fills this structure, so the order and width of the fields must stay as they are,
// including fields the application has no use for.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID* Unload;
};
// With 8-byte pointers, Revision takes bytes 0 to 3 and four bytes of padding follow. ParentHandle
// is then at 8, SystemTable at 16 and DeviceHandle at 24.
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "DeviceHandle");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "ImageSize");

// Members declared VOID* are not callable here but keep their slots: without Delete, Read would
// move from byte 32 to 24 and a call would reach another function.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* Open)
  (EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  VOID* Delete;
  // BufferSize goes in as the buffer's capacity and comes back as the number of bytes read.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  VOID* Write;
  VOID* GetPosition;
  VOID* SetPosition;
  VOID* GetInfo;
  VOID* SetInfo;
  VOID* Flush;
};
constexpr UINT64 EFI_FILE_MODE_READ = 0x1;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // Root is an open file handle of its own, which the caller has to close.
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

typedef UINT16 EFI_SMBIOS_HANDLE;
// Passed to Add, it asks the protocol to choose a free handle; passed to GetNext, it starts the
// walk at the first record.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

struct EFI_SMBIOS_TABLE_HEADER {
  UINT8 Type;
  // Counts the formatted part of the record only; the strings that follow it are not included.
  UINT8 Length;
  UINT16 Handle;
};

struct EFI_SMBIOS_PROTOCOL {
  EFI_STATUS(EFIAPI* Add)
  (const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE* SmbiosHandle,
   EFI_SMBIOS_TABLE_HEADER* Record);
  EFI_STATUS(EFIAPI* UpdateString)
  (const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, UINTN* StringNumber, CHAR8* String);
  EFI_STATUS(EFIAPI* Remove)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);
  EFI_STATUS(EFIAPI* GetNext)
  (const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, UINT8* Type, EFI_SMBIOS_TABLE_HEADER** Record,
   EFI_HANDLE* ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(__builtin_offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24, "GetNext");

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
// The table is an array of these entries, so the stride matters: 16 bytes of GUID and an 8-byte
// pointer.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry");

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // GetTime to GetNextHighMonotonicCount.
  VOID* TimeVariableAndCountServices[10];
  VOID(EFIAPI* ResetSystem)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID* ResetData);
};
// The 24-byte header and ten 8-byte slots put ResetSystem at 24 + 80 = 104.
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem");
constexpr UINT32 EfiResetShutdown = 2;

typedef EFI_STATUS(EFIAPI* EFI_CALCULATE_CRC32)(const VOID* Data, UINTN DataSize, UINT32* Crc32);

/*
 * Opens files on the volume that holds the running application and reads them whole into pool
 * memory. Both public functions go through OpenFile, which gets from the application's handle to
 * its device, the volume's root and then the file. The first step that fails puts its name and
 * status into the caller's line.
 */
#include "volume_files.h"

namespace {

constexpr UINTN kMaxFile = 4 * 1024 * 1024;
constexpr UINTN kMaxPath = 128;

bool Failed(EFI_STATUS status, const char* step, Line& why) {
  if (!EFI_ERROR(status)) return false;
  why.Str(step).Str(" returned ").Hex(status);
  return true;
}

EFI_FILE_PROTOCOL* OpenFile(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path, Line& why) {
  CHAR16 wide[kMaxPath];
  UINTN n = 0;
  // UEFI file names separate directories with a backslash, so "a/b" is opened as "a\b".
  for (; path[n] != 0 && n + 1 < kMaxPath; ++n) wide[n] = static_cast<CHAR16>(path[n] == '/' ? '\\' : path[n]);
  wide[n] = 0;

  VOID* iface = nullptr;
  if (Failed(bs->HandleProtocol(application, &uefi::kLoadedImageProtocol, &iface), "HandleProtocol(LoadedImage)", why))
    return nullptr;
  auto* self = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface);
  if (Failed(bs->HandleProtocol(self->DeviceHandle, &uefi::kSimpleFileSystemProtocol, &iface),
             "HandleProtocol(SimpleFileSystem)", why))
    return nullptr;
  auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(iface);
  EFI_FILE_PROTOCOL* root = nullptr;
  if (Failed(volume->OpenVolume(volume, &root), "OpenVolume", why)) return nullptr;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = root->Open(root, &file, wide, EFI_FILE_MODE_READ, 0);
  // Closed before the status is looked at, so the root is released on both outcomes; an opened
  // file stays usable without it.
  root->Close(root);
  return Failed(status, "Open", why) ? nullptr : file;
}

}  // namespace

bool ReadVolumeFile(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path, VOID** data, UINTN* size,
                    Line& why) {
  EFI_FILE_PROTOCOL* file = OpenFile(application, bs, path, why);
  if (file == nullptr) return false;
  VOID* buffer = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, kMaxFile, &buffer);
  if (Failed(status, "AllocatePool", why)) {
    file->Close(file);
    return false;
  }
  UINTN n = kMaxFile;
  status = file->Read(file, &n, buffer);
  file->Close(file);
  bool read = !Failed(status, "Read", why);
  // A full buffer cannot be told from a file cut off at its end, so 4194303 bytes is the most that
  // is accepted.
  if (read && n == kMaxFile) {
    why.Str("the file is larger than ").Dec(kMaxFile).Str(" bytes");
    read = false;
  }
  if (!read) {
    bs->FreePool(buffer);
    return false;
  }
  *data = buffer;
  *size = n;
  return true;
}

bool VolumeHasFile(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path) {
  Line ignored;
  EFI_FILE_PROTOCOL* file = OpenFile(application, bs, path, ignored);
  if (file == nullptr) return false;
  file->Close(file);
  return true;
}

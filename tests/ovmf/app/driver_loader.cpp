/*
 * Finds the application's own volume through its loaded-image protocol, reads the driver file into
 * a temporary pool buffer and has LoadImage build the image from it. Any failure ends the load
 * with its reason in `why`. The image's base and size are filled in last.
 */
#include "driver_loader.h"

namespace {

constexpr UINTN kMaxImage = 4 * 1024 * 1024;

// Warnings pass as success and leave `why` untouched, since EFI_ERROR tests only the top bit.
bool Failed(EFI_STATUS status, const char* step, Line& why) {
  if (!EFI_ERROR(status)) return false;
  why.Str(step).Str(" returned ").Hex(status);
  return true;
}

}  // namespace

bool LoadDriver(EFI_HANDLE application, EFI_BOOT_SERVICES* bs, const char* path, LoadedDriver* driver, Line& why) {
  CHAR16 widePath[128];
  UINTN n = 0;
  for (; path[n] != 0 && n + 1 < 128; ++n) widePath[n] = static_cast<CHAR16>(path[n] == '/' ? '\\' : path[n]);
  widePath[n] = 0;

  VOID* iface = nullptr;
  if (Failed(bs->HandleProtocol(application, &uefi::kLoadedImageProtocol, &iface), "HandleProtocol(LoadedImage)", why))
    return false;
  auto* self = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface);
  if (Failed(bs->HandleProtocol(self->DeviceHandle, &uefi::kSimpleFileSystemProtocol, &iface),
             "HandleProtocol(SimpleFileSystem)", why))
    return false;
  auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(iface);
  EFI_FILE_PROTOCOL* root = nullptr;
  if (Failed(volume->OpenVolume(volume, &root), "OpenVolume", why)) return false;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = root->Open(root, &file, widePath, EFI_FILE_MODE_READ, 0);
  // An open file outlives its root handle, so closing here covers a failed Open too.
  root->Close(root);
  if (Failed(status, "Open", why)) return false;

  VOID* buffer = nullptr;
  status = bs->AllocatePool(EfiLoaderData, kMaxImage, &buffer);
  if (Failed(status, "AllocatePool", why)) {
    file->Close(file);
    return false;
  }
  UINTN size = kMaxImage;
  status = file->Read(file, &size, buffer);
  file->Close(file);
  bool read = !Failed(status, "Read", why);
  // Read lowers `size` to the bytes delivered; a full 4194304 could mean a longer file, cut short,
  // so it is refused.
  if (read && (size == 0 || size == kMaxImage)) {
    why.Str("the image file holds ").Dec(size).Str(" bytes");
    read = false;
  }
  if (read) status = bs->LoadImage(FALSE, application, nullptr, buffer, size, &driver->Handle);
  // LoadImage works from its own copy, so the buffer can go before the outcome is tested.
  bs->FreePool(buffer);
  if (!read || Failed(status, "LoadImage", why)) return false;

  if (Failed(bs->HandleProtocol(driver->Handle, &uefi::kLoadedImageProtocol, &iface), "HandleProtocol(driver)", why))
    return false;
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface);
  driver->ImageBase = reinterpret_cast<UINTN>(image->ImageBase);
  driver->ImageSize = image->ImageSize;
  return true;
}

// UEFI and PI constants as the host models use them, the one place on the
// host for EFI status values. Statuses are kept in their 64-bit form;
// efiStatus() narrows an error to a 32-bit guest, and efi32 holds the
// narrowed values a 32-bit guest returns.
#pragma once
#include <cstdint>
#include <string>

namespace emu::efi {

inline constexpr std::uint64_t kErrorBit = 0x8000000000000000ull;
inline constexpr std::uint64_t kSuccess = 0;
inline constexpr std::uint64_t kWarnUnknownGlyph = 1;  // a warning: error bit clear
inline constexpr std::uint64_t kLoadError = kErrorBit | 1;
inline constexpr std::uint64_t kInvalidParameter = kErrorBit | 2;
inline constexpr std::uint64_t kUnsupported = kErrorBit | 3;
inline constexpr std::uint64_t kBufferTooSmall = kErrorBit | 5;
inline constexpr std::uint64_t kOutOfResources = kErrorBit | 9;
inline constexpr std::uint64_t kNotFound = kErrorBit | 14;

// The status as a guest of `pointerSize` bytes sees it: the error bit is the
// top bit of the guest's word.
constexpr std::uint64_t efiStatus(std::uint64_t status, unsigned pointerSize) {
  if (pointerSize == 8 || !(status & kErrorBit)) return status;
  return 0x80000000u | (status & 0x7FFFFFFFu);
}
constexpr bool isError(std::uint64_t status, unsigned pointerSize) {
  return pointerSize == 8 ? (status & kErrorBit) != 0 : (status & 0x80000000u) != 0;
}

inline constexpr std::uint64_t kTplApplication = 4;
inline constexpr std::uint64_t kTplCallback = 8;
inline constexpr std::uint64_t kTplNotify = 16;
inline constexpr std::uint64_t kTplHighLevel = 31;

inline constexpr std::uint32_t kEvtTimer = 0x80000000u;
inline constexpr std::uint32_t kEvtRuntime = 0x40000000u;
inline constexpr std::uint32_t kEvtNotifyWait = 0x00000100u;
inline constexpr std::uint32_t kEvtNotifySignal = 0x00000200u;
inline constexpr std::uint32_t kEvtSignalExitBootServices = 0x00000201u;
inline constexpr std::uint32_t kEvtSignalVirtualAddressChange = 0x60000202u;

inline constexpr std::uint32_t kEfiNativeInterface = 0;

inline constexpr std::uint32_t kEfiBootServicesData = 4;
inline constexpr std::uint32_t kEfiConventionalMemory = 7;
inline constexpr std::uint32_t kEfiPersistentMemory = 14;
inline constexpr std::uint32_t kEfiMaxMemoryType = 15;
// Types from here on are OEM and OS-vendor defined, and valid for pool.
inline constexpr std::uint32_t kEfiOemTypesStart = 0x70000000u;

}  // namespace emu::efi

namespace emu {

// The status's name in the UEFI status code tables ("EFI_SUCCESS",
// "EFI_NOT_FOUND", "EFI_WARN_UNKNOWN_GLYPH", ...), or its value in hex,
// e.g. "0x8000000000000077" (a 32-bit guest's "0x80000077").
std::string efiStatusName(std::uint64_t status, bool is64);

}  // namespace emu

namespace emu::efi32 {
inline constexpr std::uint64_t kSuccess = efi::kSuccess;
inline constexpr std::uint64_t kWarnUnknownGlyph = efi::kWarnUnknownGlyph;
inline constexpr std::uint64_t kInvalidParameter = efi::efiStatus(efi::kInvalidParameter, 4);
inline constexpr std::uint64_t kUnsupported = efi::efiStatus(efi::kUnsupported, 4);
inline constexpr std::uint64_t kOutOfResources = efi::efiStatus(efi::kOutOfResources, 4);
inline constexpr std::uint64_t kNotFound = efi::efiStatus(efi::kNotFound, 4);
}  // namespace emu::efi32

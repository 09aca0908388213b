// The slot order of EFI_PEI_SERVICES on IA-32 (32-bit slots after the
// 24-byte header) and the PPI descriptor layout.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace emu::pei_layout {

inline constexpr std::uint64_t kTableHeaderSize = 24;
inline constexpr std::uint64_t kSlotSize = 4;

struct Slot {
  std::string_view name;
  unsigned argCount;  // 32-bit stack words; a 64-bit argument takes two
  bool function;      // CpuIo and PciCfg hold interface pointers, not services
};

inline constexpr std::array<Slot, 28> kPeiServices = {{
    {"InstallPpi", 2, true},
    {"ReInstallPpi", 3, true},
    {"LocatePpi", 5, true},
    {"NotifyPpi", 2, true},
    {"GetBootMode", 2, true},
    {"SetBootMode", 2, true},
    {"GetHobList", 2, true},
    {"CreateHob", 4, true},
    {"FfsFindNextVolume", 3, true},
    {"FfsFindNextFile", 4, true},
    {"FfsFindSectionData", 4, true},
    {"InstallPeiMemory", 5, true},
    {"AllocatePages", 4, true},
    {"AllocatePool", 3, true},
    {"CopyMem", 3, true},
    {"SetMem", 3, true},
    {"ReportStatusCode", 6, true},
    {"ResetSystem", 1, true},
    {"CpuIo", 0, false},
    {"PciCfg", 0, false},
    {"FfsFindFileByName", 3, true},
    {"FfsGetFileInfo", 2, true},
    {"FfsGetVolumeInfo", 2, true},
    {"RegisterForShadow", 1, true},
    {"FindSectionData3", 5, true},
    {"FfsGetFileInfo2", 2, true},
    {"ResetSystem2", 4, true},
    {"FreePages", 4, true},
}};

inline constexpr std::uint64_t kPeiServicesSize = kTableHeaderSize + kSlotSize * kPeiServices.size();
static_assert(kPeiServicesSize == 0x88, "EFI_PEI_SERVICES is 0x88 bytes on IA-32");

constexpr std::uint64_t peiServiceOffset(std::string_view name) {
  for (std::size_t i = 0; i < kPeiServices.size(); ++i)
    if (kPeiServices[i].name == name) return kTableHeaderSize + kSlotSize * i;
  return 0;
}
static_assert(peiServiceOffset("InstallPpi") == 0x18);
static_assert(peiServiceOffset("LocatePpi") == 0x20);
static_assert(peiServiceOffset("AllocatePool") == 0x4C);

inline constexpr std::uint64_t kPeiServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
inline constexpr std::uint32_t kPiRevision = (1u << 16) | 70u;                 // PI 1.70

// EFI_PEI_PPI_DESCRIPTOR on IA-32: flags, GUID pointer, PPI pointer.
inline constexpr std::uint64_t kDescriptorSize = 12;
inline constexpr std::uint32_t kDescriptorPpi = 0x00000010u;
inline constexpr std::uint32_t kDescriptorNotifyCallback = 0x00000020u;
inline constexpr std::uint32_t kDescriptorNotifyDispatch = 0x00000040u;
inline constexpr std::uint32_t kDescriptorTerminateList = 0x80000000u;

// IDT: 256 gate descriptors of 8 bytes.
inline constexpr std::uint64_t kIdtSize = 256 * 8;

}  // namespace emu::pei_layout

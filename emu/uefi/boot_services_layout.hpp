// The slot order of EFI_BOOT_SERVICES and EFI_RUNTIME_SERVICES (x64), and
// the field offsets of EFI_SYSTEM_TABLE, as this emulator builds them.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace emu::uefi_layout {

// Offset of slot 0 in both service tables: the common EFI table header (8-byte signature, then
// revision, header size, CRC32 and a reserved word of 4 bytes each) comes first.
inline constexpr std::uint64_t kTableHeaderSize = 24;
// A slot holds one x64 function pointer, so slot i lies at 24 + 8 * i.
inline constexpr std::uint64_t kSlotSize = 8;

// One table entry. Its position in the array decides its offset, so entries must not be reordered,
// dropped or inserted.
struct Slot {
  std::string_view name;
  unsigned argCount;
};

// Boot services in table order, after the 24-byte header.
inline constexpr std::array<Slot, 44> kBootServices = {{
    {"RaiseTPL", 1},
    {"RestoreTPL", 1},
    {"AllocatePages", 4},
    {"FreePages", 2},
    {"GetMemoryMap", 5},
    {"AllocatePool", 3},
    {"FreePool", 1},
    {"CreateEvent", 5},
    {"SetTimer", 3},
    {"WaitForEvent", 3},
    {"SignalEvent", 1},
    {"CloseEvent", 1},
    {"CheckEvent", 1},
    {"InstallProtocolInterface", 4},
    {"ReinstallProtocolInterface", 4},
    {"UninstallProtocolInterface", 3},
    {"HandleProtocol", 3},
    {"Reserved", 0},
    {"RegisterProtocolNotify", 3},
    {"LocateHandle", 5},
    {"LocateDevicePath", 3},
    {"InstallConfigurationTable", 2},
    {"LoadImage", 6},
    {"StartImage", 3},
    {"Exit", 4},
    {"UnloadImage", 1},
    {"ExitBootServices", 2},
    {"GetNextMonotonicCount", 1},
    {"Stall", 1},
    {"SetWatchdogTimer", 4},
    {"ConnectController", 4},
    {"DisconnectController", 3},
    {"OpenProtocol", 6},
    {"CloseProtocol", 4},
    {"OpenProtocolInformation", 4},
    {"ProtocolsPerHandle", 3},
    {"LocateHandleBuffer", 5},
    {"LocateProtocol", 3},
    {"InstallMultipleProtocolInterfaces", 4},
    {"UninstallMultipleProtocolInterfaces", 4},
    {"CalculateCrc32", 3},
    {"CopyMem", 3},
    {"SetMem", 3},
    {"CreateEventEx", 6},
}};

inline constexpr std::uint64_t kBootServicesSize = kTableHeaderSize + kSlotSize * kBootServices.size();
// 24 + 8 * 44 = 376 = 0x178. A lost or doubled entry stops the build here, while two swapped
// entries pass and are left to the offset checks below.
static_assert(kBootServicesSize == 0x178, "EFI_BOOT_SERVICES is 0x178 bytes");

// Finds the slot by exact, case-sensitive name and turns its index into a byte offset from the
// table start. CreateEvent has index 7, giving 24 + 56 = 80 = 0x50.
constexpr std::uint64_t bootServiceOffset(std::string_view name) {
  for (std::size_t i = 0; i < kBootServices.size(); ++i)
    if (kBootServices[i].name == name) return kTableHeaderSize + kSlotSize * i;
  // 0 means no such service. It cannot be mistaken for a real offset, since slots start at 0x18,
  // after the header.
  return 0;
}
// These checks pin slots along the whole table, so an entry out of place shows up as a later
// offset shifted by 8.
static_assert(bootServiceOffset("RaiseTPL") == 0x18);
static_assert(bootServiceOffset("AllocatePool") == 0x40);
static_assert(bootServiceOffset("FreePool") == 0x48);
static_assert(bootServiceOffset("CreateEvent") == 0x50);
static_assert(bootServiceOffset("SignalEvent") == 0x68);
static_assert(bootServiceOffset("CloseEvent") == 0x70);
static_assert(bootServiceOffset("InstallProtocolInterface") == 0x80);
static_assert(bootServiceOffset("UninstallProtocolInterface") == 0x90);
// Index 18. The Reserved entry before it has no arguments but still takes 8 bytes; without it this
// slot would land at 0xA0.
static_assert(bootServiceOffset("RegisterProtocolNotify") == 0xA8);
static_assert(bootServiceOffset("LocateProtocol") == 0x140);
static_assert(bootServiceOffset("CopyMem") == 0x160);
static_assert(bootServiceOffset("CreateEventEx") == 0x170);

inline constexpr std::array<Slot, 14> kRuntimeServices = {{
    {"GetTime", 2},
    {"SetTime", 1},
    {"GetWakeupTime", 3},
    {"SetWakeupTime", 2},
    {"SetVirtualAddressMap", 4},
    {"ConvertPointer", 2},
    {"GetVariable", 5},
    {"GetNextVariableName", 3},
    {"SetVariable", 5},
    {"GetNextHighMonotonicCount", 1},
    {"ResetSystem", 4},
    {"UpdateCapsule", 3},
    {"QueryCapsuleCapabilities", 4},
    {"QueryVariableInfo", 4},
}};
// 24 + 8 * 14 = 136 = 0x88 bytes.
inline constexpr std::uint64_t kRuntimeServicesSize = kTableHeaderSize + kSlotSize * kRuntimeServices.size();

// EFI_SYSTEM_TABLE fields.
inline constexpr std::uint64_t kSystemTableSize = 0x78;
inline constexpr std::uint64_t kStFirmwareVendor = 0x18;
// A 32-bit field followed by 4 bytes of padding; the console handles and protocol pointers fill
// 0x28 to 0x57.
inline constexpr std::uint64_t kStFirmwareRevision = 0x20;
inline constexpr std::uint64_t kStRuntimeServices = 0x58;
inline constexpr std::uint64_t kStBootServices = 0x60;
inline constexpr std::uint64_t kStNumberOfTableEntries = 0x68;
inline constexpr std::uint64_t kStConfigurationTable = 0x70;

// Signatures are written so that their little-endian bytes in guest memory read as the quoted
// text: the low byte 0x49 is the leading "I".
inline constexpr std::uint64_t kSystemTableSignature = 0x5453595320494249ull;      // "IBI SYST"
inline constexpr std::uint64_t kBootServicesSignature = 0x56524553544F4F42ull;     // "BOOTSERV"
inline constexpr std::uint64_t kRuntimeServicesSignature = 0x56524553544E5552ull;  // "RUNTSERV"
// Major version in the upper 16 bits, minor times ten in the lower: 0x00020046.
inline constexpr std::uint32_t kUefiRevision = (2u << 16) | 70u;                   // 2.70

}  // namespace emu::uefi_layout

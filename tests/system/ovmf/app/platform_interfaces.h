// The platform's side of the board's interfaces, as this application
// implements them on top of the real firmware. Laid out here on their own,
// from the member offsets, and checked against the board's layout constants
// and against the plain numbers, so that a wrong constant shows on one side.
#pragma once
#include "board/efi_guids.h"
#include "board/layout.h"
#include "uefi/base.h"

// Members that the driver must never call point to traps (see wrong_member.h).
typedef UINTN(EFIAPI* TRAP_MEMBER)();

struct PORT_LOCATOR_PROTOCOL {
  TRAP_MEMBER Reserved[3];
  UINTN(EFIAPI* LocatePort)(UINTN Selector);
};

struct SMBIOS_EDIT_PROTOCOL {
  TRAP_MEMBER Reserved[6];
  EFI_STATUS(EFIAPI* DeleteRecord)(UINT16 Handle);
  EFI_STATUS(EFIAPI* ReadRecordByIndex)(UINT16 Index, VOID** Record, UINT16* Size);
  EFI_STATUS(EFIAPI* ReadRecordByType)(UINT8 Type, UINT8 Instance, VOID** Record, UINT16* Size);
  EFI_STATUS(EFIAPI* WriteRecord)(UINT16 Handle, VOID* Record, UINT16 Size);
};

struct SETUP_STRING_PROTOCOL {
  TRAP_MEMBER Reserved;
  EFI_STATUS(EFIAPI* ReplaceSetupString)(const CHAR8* Name, UINTN StringId, const CHAR8* Text);
};

// Only its installation matters; the content marks which instance it is.
struct FIXUP_TRIGGER_PROTOCOL {
  UINT64 Instance;
};

#define MEMBER_AT(type, member, offset, constant)                                 \
  static_assert(__builtin_offsetof(type, member) == (offset), #type "." #member); \
  static_assert((offset) == (constant), #type "." #member " constant")
MEMBER_AT(PORT_LOCATOR_PROTOCOL, LocatePort, 24, board::kPortLocatorLocateOffset);
MEMBER_AT(SMBIOS_EDIT_PROTOCOL, DeleteRecord, 48, board::kSmbiosEditDeleteRecordOffset);
MEMBER_AT(SMBIOS_EDIT_PROTOCOL, ReadRecordByIndex, 56, board::kSmbiosEditReadByIndexOffset);
MEMBER_AT(SMBIOS_EDIT_PROTOCOL, ReadRecordByType, 64, board::kSmbiosEditReadByTypeOffset);
MEMBER_AT(SMBIOS_EDIT_PROTOCOL, WriteRecord, 72, board::kSmbiosEditWriteRecordOffset);
MEMBER_AT(SETUP_STRING_PROTOCOL, ReplaceSetupString, 8, board::kSetupStringReplaceOffset);
#undef MEMBER_AT

namespace guids {
inline constexpr EFI_GUID kBoardHook = board::ToEfiGuid(board::kBoardHookProtocolGuid);
inline constexpr EFI_GUID kSetupString = board::ToEfiGuid(board::kSetupStringProtocolGuid);
inline constexpr EFI_GUID kFixupTrigger = board::ToEfiGuid(board::kFixupTriggerProtocolGuid);
inline constexpr EFI_GUID kSmbiosEdit = board::ToEfiGuid(board::kSmbiosEditProtocolGuid);
inline constexpr EFI_GUID kPortLocator = board::ToEfiGuid(board::kPortLocatorProtocolGuid);
inline constexpr EFI_GUID kReadyToBoot = board::ToEfiGuid(board::kReadyToBootGroupGuid);

// A GUID against its registry form, the last eight bytes as one number.
constexpr bool Is(const EFI_GUID& g, UINT32 d1, UINT16 d2, UINT16 d3, UINT64 d4) {
  for (int i = 0; i < 8; ++i)
    if (g.Data4[i] != static_cast<UINT8>(d4 >> (56 - 8 * i))) return false;
  return g.Data1 == d1 && g.Data2 == d2 && g.Data3 == d3;
}
static_assert(Is(kBoardHook, 0x6B588D7C, 0xC72E, 0x4A78, 0x885877E1DA8FC7F7), "BoardHookProtocol");
static_assert(Is(kSetupString, 0x41EADC00, 0x8DB2, 0x4BFE, 0xB0EACBAAE7F4D31B), "SetupStringProtocol");
static_assert(Is(kFixupTrigger, 0xDBC9FD21, 0xFAD8, 0x45B0, 0x9E7827158867CC93), "FixupTriggerProtocol");
static_assert(Is(kSmbiosEdit, 0x5E90A50D, 0x6955, 0x4A49, 0x9032DA3812F8E8E5), "SmbiosEditProtocol");
static_assert(Is(kPortLocator, 0x11B34006, 0xD85B, 0x4D0A, 0xA290D5A571310EF7), "PortLocatorProtocol");
static_assert(Is(kReadyToBoot, 0x7CE88FB3, 0x4BD7, 0x4679, 0x87A8A8D8DEE50D2B), "ReadyToBoot group");
}  // namespace guids

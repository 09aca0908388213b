// BoardPei's internal interfaces. The module runs in place and keeps no
// writable variables: everything here is code or constant data.
#pragma once
#include "board/efi_guids.h"
#include "board/export.h"
#include "board/layout.h"
#include "board/opaque.h"
#include "uefi/pei_services.h"

typedef VOID* EFI_PEI_FILE_HANDLE;

// BoardHookPpi: ten 32-bit pointer slots.
struct BOARD_HOOK_PPI {
  const VOID* Slot[board::kBoardHookPpiSlots];
};

// The platform's settings interface; only SetBoardSetting is used. It takes
// exactly two stack words: no interface or services pointer.
struct BOARD_SETTINGS_PPI {
  UINT32 Reserved[board::kBoardSettingsSetOffset / 4];
  UINTN(EFIAPI* SetBoardSetting)(UINT32 SettingNumber, UINT32 Record);
};

// One board setting: its number and the four record bytes, byte 0 first.
struct BoardSettingRow {
  UINT8 Number;
  UINT8 Record[4];
};

struct LaneRegisterEntry {
  UINT8 LaneIndex;
  UINT8 LaneKind;
  UINT16 RegisterOffset;
  UINT32 Value;
};

#if defined(__i386__)
static_assert(sizeof(BOARD_HOOK_PPI) == board::kBoardHookPpiSlots * board::kBoardHookPpiSlotSize, "ten slots");
static_assert(__builtin_offsetof(BOARD_SETTINGS_PPI, SetBoardSetting) == board::kBoardSettingsSetOffset, "68");
#endif
static_assert(sizeof(LaneRegisterEntry) == board::kLaneRegisterEntrySize, "no gaps");
static_assert(sizeof(BoardSettingRow) == 5, "packed rows");

constexpr UINT32 kBoardSettingRows = 14;

BOARD_DECL const EFI_GUID BoardHookPpiGuid;
BOARD_DECL const EFI_GUID BoardSettingsPpiGuid;
BOARD_DECL const BOARD_HOOK_PPI BoardHookPpi;
BOARD_DECL const BoardSettingRow BoardSettingTable[kBoardSettingRows];
BOARD_DECL const LaneRegisterEntry LaneRegisterTable[board::kLaneRegisterRows];

BOARD_DECL EFI_STATUS EFIAPI BoardPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
BOARD_DECL BOOLEAN EFIAPI PeiHookReturnFalse();
BOARD_DECL EFI_STATUS EFIAPI PeiHookGetRecord(UINTN Ignored0, UINTN Ignored1, UINT8* Record, UINT8* Flag);
BOARD_DECL BOOLEAN EFIAPI PeiHookReturnTrue();
BOARD_DECL VOID ApplyBoardSettings();
BOARD_DECL BOARD_SETTINGS_PPI* GetBoardSettingsPpi();
BOARD_DECL const EFI_PEI_SERVICES** GetPeiServices();
BOARD_DECL VOID ProgramLaneRegisters();

// BoardDxe's internal interfaces: the module globals, the operations that
// one room calls in another, and the layouts of the platform interfaces the
// driver calls. Every operation is extern "C" and kept in the map so the
// emulator can reach it by name.
#pragma once
#include "board/efi_guids.h"
#include "board/export.h"
#include "board/layout.h"
#include "board/opaque.h"
#include "uefi/boot_services.h"

// --- Platform interfaces (the callee receives no interface pointer) -------

struct PORT_LOCATOR_PROTOCOL {
  VOID* Reserved[3];
  // Maps a selector (passed with all upper bits clear) to the PciAddress of
  // the bridge above a controller, in the low 16 bits of the result.
  UINTN(EFIAPI* LocatePort)(UINTN Selector);
};

struct SMBIOS_EDIT_PROTOCOL {
  VOID* Reserved[6];
  EFI_STATUS(EFIAPI* DeleteRecord)(UINT16 Handle);
  EFI_STATUS(EFIAPI* ReadRecordByIndex)(UINT16 Index, VOID** Record, UINT16* Size);
  EFI_STATUS(EFIAPI* ReadRecordByType)(UINT8 Type, UINT8 Instance, VOID** Record, UINT16* Size);
  EFI_STATUS(EFIAPI* WriteRecord)(UINT16 Handle, VOID* Record, UINT16 Size);
};

struct SETUP_STRING_PROTOCOL {
  VOID* Reserved;
  // The identifier travels zero-extended in a full register.
  EFI_STATUS(EFIAPI* ReplaceSetupString)(const CHAR8* Name, UINTN StringId, const CHAR8* Text);
};

struct BOARD_HOOK_PROTOCOL {
  VOID* Slot[board::kBoardHookProtocolSlots];
};

#if defined(__x86_64__)
static_assert(__builtin_offsetof(PORT_LOCATOR_PROTOCOL, LocatePort) == board::kPortLocatorLocateOffset, "slot 3");
static_assert(__builtin_offsetof(SMBIOS_EDIT_PROTOCOL, DeleteRecord) == board::kSmbiosEditDeleteRecordOffset, "48");
static_assert(__builtin_offsetof(SMBIOS_EDIT_PROTOCOL, ReadRecordByIndex) == board::kSmbiosEditReadByIndexOffset, "56");
static_assert(__builtin_offsetof(SMBIOS_EDIT_PROTOCOL, ReadRecordByType) == board::kSmbiosEditReadByTypeOffset, "64");
static_assert(__builtin_offsetof(SMBIOS_EDIT_PROTOCOL, WriteRecord) == board::kSmbiosEditWriteRecordOffset, "72");
static_assert(__builtin_offsetof(SETUP_STRING_PROTOCOL, ReplaceSetupString) == board::kSetupStringReplaceOffset, "8");
static_assert(sizeof(BOARD_HOOK_PROTOCOL) == board::kBoardHookProtocolSlots * board::kBoardHookProtocolSlotSize,
              "8 slots");
#endif

// --- Pad group tables ------------------------------------------------------

struct PadGroupRecord {
  UINT16 PortId;
  UINT16 OwnershipOffset;
  UINT16 FurtherOffsets[11];
  UINT16 ConfigBaseOffset;
  UINT16 PadCount;
};
static_assert(sizeof(PadGroupRecord) == board::kPadGroupRecordSize, "fifteen 16-bit fields");

// --- Module globals ----------------------------------------------------------

BOARD_DECL EFI_BOOT_SERVICES* BoardBootServices;     // set once by BoardDxeEntry
BOARD_DECL PORT_LOCATOR_PROTOCOL* PortLocatorCache;  // NULL until the first successful lookup
BOARD_DECL UINT8 ChipsetSeries;                      // a board::kChipsetSeries* value

BOARD_DECL const BOARD_HOOK_PROTOCOL BoardHookProtocol;
BOARD_DECL const PadGroupRecord LpPadGroupTable[board::kLpPadGroupCount];
BOARD_DECL const PadGroupRecord HPadGroupTable[board::kHPadGroupCount];

BOARD_DECL const EFI_GUID BoardHookProtocolGuid;
BOARD_DECL const EFI_GUID ReadyToBootGroupGuid;
BOARD_DECL const EFI_GUID SetupStringProtocolGuid;
BOARD_DECL const EFI_GUID FixupTriggerProtocolGuid;
BOARD_DECL const EFI_GUID SmbiosEditProtocolGuid;
BOARD_DECL const EFI_GUID PortLocatorProtocolGuid;

// --- Operations --------------------------------------------------------------

BOARD_DECL EFI_STATUS EFIAPI BoardDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
BOARD_DECL EFI_STATUS BoardDxeInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
BOARD_DECL VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID* Context);
BOARD_DECL VOID EFIAPI OnSetupStringReady(EFI_EVENT Event, VOID* Context);
BOARD_DECL VOID EFIAPI OnFixupTrigger(EFI_EVENT Event, VOID* Context);

BOARD_DECL BOOLEAN EFIAPI DxeHookReturnFalse();
BOARD_DECL UINT64 EFIAPI DxeHookReturnZero();
BOARD_DECL BOOLEAN EFIAPI DxeHookReturnTrue();
BOARD_DECL EFI_STATUS EFIAPI GetOnboardNicAddresses(UINT8* FirstBuffer, UINT8* SecondBuffer);
BOARD_DECL EFI_STATUS AppendNicAddress(UINT16 Address, UINT8* List);
BOARD_DECL PORT_LOCATOR_PROTOCOL* GetPortLocator();

BOARD_DECL UINT8 DetectChipsetSeries();
BOARD_DECL const PadGroupRecord* SelectPadGroupTable(UINT32* GroupCount);
BOARD_DECL BOOLEAN ValidatePad(UINT32 PadId);
BOARD_DECL EFI_STATUS ReadPadOwner(UINT32 PadId, UINT32* Owner);
BOARD_DECL UINT32 ReadPadDw0(UINT32 PadId);
BOARD_DECL EFI_STATUS ReadPadInput(UINT32 PadId, UINT32* Value);

BOARD_DECL const UINT32 RiserPadTable[4];
BOARD_DECL const CHAR16 RemovedLocatorNames[2][7];
BOARD_DECL UINT8 ReadRiserCode();
// The riser codes of the two cards, each also the mask that the Setup label
// tests a code against; all four pads high means no card.
inline constexpr UINT8 kRiserQuessock = 0x0C;
inline constexpr UINT8 kRiserTamberlin = 0x0E;
inline constexpr UINT8 kRiserNoCard = 0x0F;
BOARD_DECL EFI_STATUS FixMemoryRecords();
BOARD_DECL VOID DeleteSlotRecord(UINT8 Instance);

// --- Helpers -------------------------------------------------------------------

// Memory-mapped configuration address of register `reg` of a PciAddress.
inline UINTN PciConfigAddress(UINT16 address, UINT32 reg) {
  return static_cast<UINTN>(board::kPcieConfigBase) + (static_cast<UINTN>(address >> 8) << 20) +
         (static_cast<UINTN>((address >> 3) & 0x1F) << 15) + (static_cast<UINTN>(address & 7) << 12) + reg;
}

// Address in the private register window; the offset wraps within 16 bits.
inline UINTN SidebandAddress(UINT32 port, UINT32 offset) {
  return static_cast<UINTN>(board::kSidebandBase) | ((port & 0xFF) << 16) | (offset & 0xFFFF);
}

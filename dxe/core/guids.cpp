// GUIDs of the interfaces the driver installs, waits for and looks up.
#include "board_dxe.h"

using board::ToEfiGuid;

// BoardDxeInit installs the table under this GUID and Withdraw removes it under the same one.
BOARD_EXPORT const EFI_GUID BoardHookProtocolGuid = ToEfiGuid(board::kBoardHookProtocolGuid);
BOARD_EXPORT const EFI_GUID ReadyToBootGroupGuid = ToEfiGuid(board::kReadyToBootGroupGuid);
BOARD_EXPORT const EFI_GUID SetupStringProtocolGuid = ToEfiGuid(board::kSetupStringProtocolGuid);
BOARD_EXPORT const EFI_GUID FixupTriggerProtocolGuid = ToEfiGuid(board::kFixupTriggerProtocolGuid);
// Looked up afresh for each use, whereas GetPortLocator caches the interface behind the GUID
// below.
BOARD_EXPORT const EFI_GUID SmbiosEditProtocolGuid = ToEfiGuid(board::kSmbiosEditProtocolGuid);
BOARD_EXPORT const EFI_GUID PortLocatorProtocolGuid = ToEfiGuid(board::kPortLocatorProtocolGuid);

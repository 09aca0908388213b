// BoardHookPpi: the interface table and its three operations.
#include "board_pei.h"

BOARD_EXPORT const EFI_GUID BoardHookPpiGuid = board::ToEfiGuid(board::kBoardHookPpiGuid);

BOARD_EXPORT BOOLEAN EFIAPI PeiHookReturnFalse() { return FALSE; }
BOARD_EXPORT BOOLEAN EFIAPI PeiHookReturnTrue() { return TRUE; }

BOARD_EXPORT EFI_STATUS EFIAPI PeiHookGetRecord(UINTN, UINTN, UINT8* Record, UINT8* Flag) {
  // Byte by byte, in order: exactly these five bytes are written.
  volatile UINT8* record = Record;
  record[0] = 0x0E;
  record[1] = 0x1B;
  record[2] = 0x01;
  record[3] = 0x01;
  *static_cast<volatile UINT8*>(Flag) = 1;
  return EFI_SUCCESS;
}

BOARD_EXPORT const BOARD_HOOK_PPI BoardHookPpi = {{
    reinterpret_cast<const VOID*>(&PeiHookReturnFalse),  // 0
    nullptr,                                             // 1
    nullptr,                                             // 2
    reinterpret_cast<const VOID*>(&PeiHookGetRecord),    // 3
    reinterpret_cast<const VOID*>(&PeiHookReturnTrue),   // 4
    nullptr, nullptr, nullptr, nullptr, nullptr,         // 5 to 9
}};

// The BoardHookProtocol interface table and its fixed-answer operations.
#include "board_dxe.h"

// FALSE answers for slots 0 and 2 of the table below.
BOARD_EXPORT BOOLEAN EFIAPI DxeHookReturnFalse() { return FALSE; }
BOARD_EXPORT UINT64 EFIAPI DxeHookReturnZero() { return 0; }
BOARD_EXPORT BOOLEAN EFIAPI DxeHookReturnTrue() { return TRUE; }

// Position is the whole contract: the casts to VOID* drop each signature, so the compiler cannot
// catch an entry in the wrong slot. Slots 3 and 7 hold no function.
BOARD_EXPORT const BOARD_HOOK_PROTOCOL BoardHookProtocol = {{
    reinterpret_cast<VOID*>(&DxeHookReturnFalse),      // 0
    reinterpret_cast<VOID*>(&DxeHookReturnZero),       // 1
    reinterpret_cast<VOID*>(&DxeHookReturnFalse),      // 2
    nullptr,                                           // 3
    reinterpret_cast<VOID*>(&GetOnboardNicAddresses),  // 4
    reinterpret_cast<VOID*>(&DxeHookReturnTrue),       // 5
    reinterpret_cast<VOID*>(&DxeHookReturnZero),       // 6
    nullptr,                                           // 7
}};

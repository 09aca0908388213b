// The riser card code from four identification pads, bit i from pad i.
#include "board_dxe.h"

BOARD_EXPORT const UINT32 RiserPadTable[4] = {0x030A0000, 0x030A0001, 0x030A0002, 0x030A0003};

BOARD_EXPORT UINT8 ReadRiserCode() {
  const UINT32* pads = board::Opaque(RiserPadTable);
  // One cell for all four pads, cleared once: a pad whose read fails repeats
  // the level of the pad before it.
  UINT32 cell = 0;
  UINT8 code = 0;
  for (UINT32 i = 0; i < 4; ++i) {
    ReadPadInput(pads[i], &cell);
    code = static_cast<UINT8>(code | static_cast<UINT8>(static_cast<UINT8>(cell) << i));
  }
  return code;
}

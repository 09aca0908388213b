// The board's GUIDs as EFI_GUID values for the firmware.
#pragma once
#include "board/layout.h"
#include "uefi/base.h"

namespace board {
constexpr EFI_GUID ToEfiGuid(const GuidValue& g) {
  return EFI_GUID{g.data1,
                  g.data2,
                  g.data3,
                  {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]}};
}
}  // namespace board

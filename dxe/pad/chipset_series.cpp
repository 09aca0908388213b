// Chipset series from the LPC/eSPI bridge's device ID, cached once known.
#include "board_dxe.h"
#include "hw/mmio.h"

BOARD_EXPORT UINT8 ChipsetSeries = board::kChipsetSeriesUnrecognised;

namespace {
constexpr UINT16 kLpcBridge = 0x00F8;  // bus 0, device 31, function 0
constexpr UINT32 kRegDeviceId = 0x02;
constexpr UINT16 kSeriesMask = 0xFFE0;  // each series is a block of 32 device IDs
constexpr UINT16 kHSeriesIds = 0xA300;
constexpr UINT16 kLpSeriesIds = 0x9D80;
}  // namespace

BOARD_EXPORT UINT8 DetectChipsetSeries() {
  // Unrecognised is also "not yet detected": an unknown chipset is looked at
  // again on every call.
  if (ChipsetSeries != board::kChipsetSeriesUnrecognised) return ChipsetSeries;
  UINT16 masked = hw::Read16(PciConfigAddress(kLpcBridge, kRegDeviceId)) & kSeriesMask;
  UINT8 series = masked == kLpSeriesIds  ? board::kChipsetSeriesLp
                 : masked == kHSeriesIds ? board::kChipsetSeriesH
                                         : board::kChipsetSeriesUnrecognised;
  ChipsetSeries = series;
  return series;
}

BOARD_EXPORT const PadGroupRecord* SelectPadGroupTable(UINT32* GroupCount) {
  if (DetectChipsetSeries() == board::kChipsetSeriesLp) {
    *GroupCount = board::kLpPadGroupCount;
    return board::Opaque(LpPadGroupTable);
  }
  *GroupCount = board::kHPadGroupCount;
  return board::Opaque(HPadGroupTable);
}

#include "board_model.h"

#include "board/layout.h"
#include "ecam_window.h"

namespace model {
namespace {

constexpr UINT16 kLpcBridge = 0x00F8;
constexpr UINT32 kRegDeviceId = 0x02;
constexpr UINT32 kRegCommand = 0x04;
constexpr UINT32 kRegSubordinateBus = 0x1A;

UINT8 SeriesOf(UINT16 deviceId) {
  UINT16 masked = deviceId & 0xFFE0;
  if (masked == 0x9D80) return board::kChipsetSeriesLp;
  if (masked == 0xA300) return board::kChipsetSeriesH;
  return board::kChipsetSeriesUnrecognised;
}

// The identification pads are pads 0 to 3 of H-series group GPP_K, valid on
// every series but LP. All four have their ownership fields in the group's
// first ownership register. One value cell serves all four reads: a pad
// that cannot be read repeats the level of the pad before it.
UINT8 CodeOf(UINT8 series, const riser::PadRegisters& pads) {
  if (series == board::kChipsetSeriesLp) return 0;
  UINT32 cell = 0;
  UINT8 code = 0;
  for (UINT32 i = 0; i < 4; ++i) {
    UINT32 owner = (pads.Ownership >> (i * 4)) & 3;
    if (owner == 0) cell = (pads.Dw0[i] >> 1) & 1;
    code = static_cast<UINT8>(code | ((cell & 0xFF) << i));
  }
  return code;
}

}  // namespace

Riser ReadRiser() {
  Riser r;
  r.DeviceId = ecam::Read16(kLpcBridge, kRegDeviceId);
  r.Series = SeriesOf(r.DeviceId);
  r.Pads = riser::Read();
  r.Code = CodeOf(r.Series, r.Pads);
  return r;
}

Label LabelFor(UINT8 code) {
  if ((code & 0x0F) == 0x0F) return Label::None;
  if ((code & 0x0E) == 0x0E) return Label::Tamberlin;
  if ((code & 0x0C) == 0x0C) return Label::Quessock;
  return Label::None;
}

const char* LabelOptionName(Label label) {
  if (label == Label::Tamberlin) return "Tamberlin OPROM";
  if (label == Label::Quessock) return "Quessock OPROM";
  return nullptr;
}

const char* LabelOptionHelp(Label label) {
  if (label == Label::Tamberlin) return "Enable or Disable Tamberlin OPROM option.";
  if (label == Label::Quessock) return "Enable or Disable Quessock OPROM option.";
  return nullptr;
}

SlotDeletions SlotDeletionsFor(UINT8 code) {
  if (code == 0x0C) return {2, 1};
  if (code == 0x0E) return {3, 1};
  return {3, 2};
}

Nic ReadNic(UINT16 bridge) {
  Nic n;
  n.Bridge = bridge;
  n.SubordinateBus = ecam::Read8(bridge, kRegSubordinateBus);
  UINT16 device = static_cast<UINT16>(n.SubordinateBus << 8);
  n.Ids = ecam::Read32(device, 0);
  n.Command = ecam::Read8(device, kRegCommand);
  return n;
}

}  // namespace model

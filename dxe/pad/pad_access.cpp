// Validation of a PadId against the detected series, and the pad's
// ownership and input state. Every access is a 32-bit read; nothing is
// written.
#include "board_dxe.h"
#include "hw/mmio.h"

namespace {

constexpr UINT32 ChipsetCode(UINT32 pad) { return pad >> 24; }
constexpr UINT32 GroupIndex(UINT32 pad) { return (pad >> 16) & 0xFF; }
constexpr UINT32 PadNumber(UINT32 pad) { return pad & 0xFFFF; }

constexpr UINT32 kHChipsetCode = 3;
constexpr UINT32 kLpChipsetCode = 4;
constexpr UINT32 kPadInputBit = 1;  // of DW0

const PadGroupRecord& GroupOf(UINT32 pad) {
  UINT32 count;
  return SelectPadGroupTable(&count)[GroupIndex(pad)];
}

}  // namespace

BOARD_EXPORT BOOLEAN ValidatePad(UINT32 PadId) {
  UINT32 required = DetectChipsetSeries() == board::kChipsetSeriesLp ? kLpChipsetCode : kHChipsetCode;
  if (ChipsetCode(PadId) != required) return FALSE;
  UINT32 count;
  const PadGroupRecord* table = SelectPadGroupTable(&count);
  if (GroupIndex(PadId) >= count) return FALSE;
  if (PadNumber(PadId) >= table[GroupIndex(PadId)].PadCount) return FALSE;
  return TRUE;
}

BOARD_EXPORT EFI_STATUS ReadPadOwner(UINT32 PadId, UINT32* Owner) {
  if (!ValidatePad(PadId)) return EFI_INVALID_PARAMETER;
  const PadGroupRecord& group = GroupOf(PadId);
  UINT32 n = PadNumber(PadId);
  // Eight pads per register, a 4-bit field each; only its low two bits count.
  UINT32 value = hw::Read32(SidebandAddress(group.PortId, group.OwnershipOffset + (n >> 3) * 4));
  *Owner = (value >> ((n & 7) * 4)) & 3;
  return EFI_SUCCESS;
}

BOARD_EXPORT UINT32 ReadPadDw0(UINT32 PadId) {
  const PadGroupRecord& group = GroupOf(PadId);
  return hw::Read32(SidebandAddress(group.PortId, group.ConfigBaseOffset + PadNumber(PadId) * 16));
}

BOARD_EXPORT EFI_STATUS ReadPadInput(UINT32 PadId, UINT32* Value) {
  if (!ValidatePad(PadId)) return EFI_INVALID_PARAMETER;
  UINT32 owner = 0;
  // Cannot fail after the validation above unless the series changed in
  // between; then the pad is not read at all.
  EFI_STATUS status = ReadPadOwner(PadId, &owner);
  if (EFI_ERROR(status)) return status;
  if (owner != 0) return EFI_UNSUPPORTED;
  *Value = (ReadPadDw0(PadId) >> kPadInputBit) & 1;
  return EFI_SUCCESS;
}

// Per-lane register writes in the private register window, table-driven.
// Thirty global lane numbers over three sideband ports, one 0x400-byte
// register block per lane.
#include "board_pei.h"
#include "hw/mmio.h"

BOARD_EXPORT const LaneRegisterEntry LaneRegisterTable[board::kLaneRegisterRows] = {
    // LaneIndex, LaneKind, RegisterOffset, Value
    {0, 2, 0x0158, 0x152C2800}, {1, 2, 0x0158, 0x152C2800}, {2, 2, 0x0158, 0x152C2800}, {3, 2, 0x0158, 0x152C2800},
    {0, 2, 0x0250, 0x033F3F3F}, {1, 2, 0x0250, 0x033F3F3F}, {4, 2, 0x0250, 0x013F3F3F},
};

namespace {

constexpr UINT8 kLastLane = 29;
constexpr UINT32 kBlockSize = 0x400;

struct LanePortRange {
  UINT8 FirstLane;
  UINT8 Port;
};
// Ranges by global lane number, highest first.
constexpr LanePortRange kLanePorts[] = {{14, 0xA8}, {10, 0xAA}, {0, 0xAB}};

}  // namespace

BOARD_EXPORT VOID ProgramLaneRegisters() {
  const LaneRegisterEntry* rows = board::Opaque(LaneRegisterTable);
  for (UINT32 i = 0; i < board::kLaneRegisterRows; ++i) {
    const LaneRegisterEntry& row = rows[i];
    UINT8 lane;  // 8-bit arithmetic: kind 1 index 0 wraps to 255
    switch (row.LaneKind) {
      case 0: lane = static_cast<UINT8>(row.LaneIndex + 5); break;
      case 1: lane = static_cast<UINT8>(row.LaneIndex - 1); break;
      case 2: lane = static_cast<UINT8>(row.LaneIndex + 18); break;
      default: continue;
    }
    if (lane > kLastLane) continue;
    const LanePortRange* range = kLanePorts;
    while (lane < range->FirstLane) ++range;
    UINT32 offset = static_cast<UINT16>((lane - range->FirstLane) * kBlockSize + row.RegisterOffset);
    hw::Write32(static_cast<UINTN>(board::kSidebandBase) | static_cast<UINTN>(range->Port) << 16 | offset, row.Value);
  }
}

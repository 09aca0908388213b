// File names (GUIDs) of this board's modules in a firmware volume: the one
// place they are kept. Plain constants of the board's one GUID type, so that
// the host tools and freestanding firmware (a test PEIM looking BoardPei up
// by name) can both include this header.
#pragma once

#include "board/layout.h"

namespace boardfiles {

// BoardPei, a PEIM file: 7A9FD839-11CD-444C-AC17-4C6A337643B2.
inline constexpr board::GuidValue kBoardPeiFile = {
    0x7A9FD839, 0x11CD, 0x444C, {0xAC, 0x17, 0x4C, 0x6A, 0x33, 0x76, 0x43, 0xB2}};
// BoardDxe, a DRIVER file: A3244E71-CD64-45CD-AE80-B58154C9EFA1.
inline constexpr board::GuidValue kBoardDxeFile = {
    0xA3244E71, 0xCD64, 0x45CD, {0xAE, 0x80, 0xB5, 0x81, 0x54, 0xC9, 0xEF, 0xA1}};

}  // namespace boardfiles

// Facts about the built firmware that the suites hold it to, written down
// once from the board's documents and independently of the firmware's own
// tables, so that a row changed in the firmware shows as a failure instead
// of changing the oracle with it. Included by the host suites and by the
// OVMF test PEIM, hence freestanding: no library headers, only built-in
// types (unsigned is 32 bits on every target here).
#pragma once

namespace expected {

// BoardPei's board settings: SetBoardSetting once per setting, numbers from
// kFirstSettingNumber on in this order, each with its record's 32-bit word.
inline constexpr unsigned kFirstSettingNumber = 125;
inline constexpr unsigned kSettingCount = 14;
inline constexpr unsigned kSettingWords[kSettingCount] = {
    0x00010104, 0x00010104, 0x00010104, 0x00010104, 0x00010304, 0x01010004, 0x00010104,
    0x00010104, 0x00010104, 0x00010104, 0x01030002, 0x00030507, 0x00030507, 0x00010104,
};

}  // namespace expected

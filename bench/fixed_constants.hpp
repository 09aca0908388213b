// The constant data whose bytes the firmware's own definition fixes: what an
// image cannot do without, whatever its code looks like. The image sizes are
// set against these figures.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "tests/support/expected_firmware_facts.h"

namespace bench {

struct FixedConstant {
  std::string_view what;
  std::uint32_t bytes;
};

// BoardDxe.efi.
inline constexpr FixedConstant kDxeConstants[] = {
    // HPadGroupTable (17 records) and LpPadGroupTable (15 records), each
    // record fifteen 16-bit fields.
    {"pad group tables, 32 x 30 bytes", 32 * 30},
    // BoardHookProtocol, ReadyToBoot group, SetupStringProtocol,
    // FixupTriggerProtocol, SmbiosEditProtocol, PortLocatorProtocol.
    {"GUIDs, 6 x 16 bytes", 6 * 16},
    // The BoardHookProtocol interface table: eight pointer-sized slots.
    {"BoardHookProtocol table, 8 x 8 bytes", 8 * 8},
    // The four riser identification PadIds, 32 bits each.
    {"riser identification pads, 4 x 4 bytes", 4 * 4},
    // "DIMMA2" and "DIMMB2" as CHAR16 strings with their terminating 0 unit.
    {"removed locator names, 2 x 7 x 2 bytes", 2 * 7 * 2},
    // "Tamberlin OPROM" (16), "Enable or Disable Tamberlin OPROM option."
    // (42), "Quessock OPROM" (15), "Enable or Disable Quessock OPROM option."
    // (41), each with its NUL.
    {"label texts", 16 + 42 + 15 + 41},
    // The Setup string name with its NUL.
    {"\"Setup\"", 6},
};

// BoardPei.te.
inline constexpr FixedConstant kPeiConstants[] = {
    // BoardHookPpiGuid and BoardSettingsPpiGuid.
    {"GUIDs, 2 x 16 bytes", 2 * 16},
    // The BoardHookPpi interface table: ten 32-bit slots.
    {"BoardHookPpi table, 10 x 4 bytes", 10 * 4},
    // A row per setting: its number (125 on, fits a byte) and a 4-byte
    // BoardSettingRecord.
    {"board settings, 5 bytes a row", expected::kSettingCount * 5},
    // LaneRegisterTable: seven 8-byte LaneRegisterEntry rows.
    {"lane register table, 7 x 8 bytes", 7 * 8},
};

constexpr std::uint32_t totalBytes(std::span<const FixedConstant> constants) {
  std::uint32_t sum = 0;
  for (const FixedConstant& c : constants) sum += c.bytes;
  return sum;
}

}  // namespace bench

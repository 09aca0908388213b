// The chipset's GPIO communities in the private register window
// (0xFD000000 | port << 16 | offset). The model keeps its own copy of the
// register layout of both series (the PortId, OwnershipOffset,
// ConfigBaseOffset and PadCount columns of the pad group tables), picks
// the series from the chipset device ID (masked 0xFFE0:
// 0xA300 H, 0x9D80 LP, anything else H) and serves per pad:
//   - its owner code: a 4-bit field of the 32-bit ownership register at
//     OwnershipOffset + (n >> 3) * 4, pad n at bits (n & 7) * 4;
//   - its DW0 at ConfigBaseOffset + 16 * n: bit 1 is the input level, the
//     other bits come from a settable default (or are set per pad).
// Every register is a plain 32-bit value by address; any register of a
// community port that was never set reads 0. The model serves 1, 2 and
// 4 bytes within one register (the bus splits the rest); writes are stored.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "board/layout.h"
#include "emu/hw/device.hpp"
#include "emu/hw/register_values.hpp"

namespace emu {

inline constexpr std::uint64_t kSidebandBase = board::kSidebandBase;  // where the firmware's contract puts it
inline constexpr std::uint64_t kSidebandSize = 0x01000000ull;         // 16 MiB

constexpr std::uint64_t sidebandAddress(std::uint8_t port, std::uint16_t offset) {
  return kSidebandBase | (std::uint64_t{port} << 16) | offset;
}

enum class PadSeries { H, LP };

struct PadGroupLayout {
  std::string_view name;  // label only
  std::uint8_t port;
  std::uint16_t ownershipOffset;
  std::uint16_t configBaseOffset;
  std::uint16_t padCount;
};

// The series' table (H: 17 groups, LP: 15 groups).
std::span<const PadGroupLayout> padGroupLayouts(PadSeries series);
// 0xA300 -> H, 0x9D80 -> LP (after masking with 0xFFE0); anything else H.
PadSeries padSeriesForDeviceId(std::uint16_t deviceId);
std::string_view padSeriesName(PadSeries series);  // "H", "LP"

// Register addresses of pad `pad` of group `group` (std::out_of_range when
// the group or pad is not in the series' table).
std::uint64_t padOwnershipAddress(PadSeries series, unsigned group, unsigned pad);
unsigned padOwnershipShift(unsigned pad);  // (pad & 7) * 4
std::uint64_t padDw0Address(PadSeries series, unsigned group, unsigned pad);

// The riser identification pads: H-series group 10 (GPP_K), pads 0 to 3.
inline constexpr unsigned kRiserPadGroup = 10;
inline constexpr unsigned kRiserPadCount = 4;

class GpioCommunities : public Device {
 public:
  // Every pad of the series' table starts host-owned (code 0) with level 0
  // and DW0 = dw0Default with bit 1 cleared.
  explicit GpioCommunities(std::uint16_t chipsetDeviceId, std::uint32_t dw0Default = 0);

  std::string_view name() const override { return "gpio"; }
  std::vector<Window> windows() const override;  // one 64 KiB window per community port
  unsigned accessWidths() const override { return widths::kUpToDword; }
  bool read(std::uint64_t address, unsigned width, std::uint64_t& value) override;
  bool write(std::uint64_t address, unsigned width, std::uint64_t value) override;

  PadSeries series() const { return series_; }
  std::uint32_t dw0Default() const { return dw0Default_; }

  // Per pad, by (group index, pad number) in the model's own series' table,
  // or in the given series' table (e.g. the riser pads, H-series group 10,
  // on any board). std::out_of_range for a group or pad not in the table.
  void setPadOwner(unsigned group, unsigned pad, std::uint8_t code) { setPadOwner(series_, group, pad, code); }
  void setPadLevel(unsigned group, unsigned pad, bool level) { setPadLevel(series_, group, pad, level); }
  void setPadDw0(unsigned group, unsigned pad, std::uint32_t dw0) { setPadDw0(series_, group, pad, dw0); }
  std::uint8_t padOwner(unsigned group, unsigned pad) const { return padOwner(series_, group, pad); }
  bool padLevel(unsigned group, unsigned pad) const { return padLevel(series_, group, pad); }
  std::uint32_t padDw0(unsigned group, unsigned pad) const { return padDw0(series_, group, pad); }

  void setPadOwner(PadSeries s, unsigned group, unsigned pad, std::uint8_t code);  // 4-bit code (0 to 15)
  void setPadLevel(PadSeries s, unsigned group, unsigned pad, bool level);         // DW0 bit 1
  void setPadDw0(PadSeries s, unsigned group, unsigned pad, std::uint32_t dw0);    // whole DW0, bit 1 included
  std::uint8_t padOwner(PadSeries s, unsigned group, unsigned pad) const;          // the 4-bit field
  bool padLevel(PadSeries s, unsigned group, unsigned pad) const;
  std::uint32_t padDw0(PadSeries s, unsigned group, unsigned pad) const;

  // Raw 32-bit registers, by sideband address (the low two bits are
  // ignored). Setting a register in a port that is no community port of the
  // series makes the model claim that port too.
  void setRegister(std::uint64_t address, std::uint32_t value);
  void setRegister(std::uint8_t port, std::uint16_t offset, std::uint32_t value) {
    setRegister(sidebandAddress(port, offset), value);
  }
  std::uint32_t reg(std::uint64_t address) const;  // host-side, unlogged

  bool claimsPort(std::uint8_t port) const { return ports_.count(port) != 0; }

 private:
  bool claims(std::uint64_t address) const;
  PadSeries series_;
  std::uint32_t dw0Default_;
  std::set<std::uint8_t> ports_;
  RegisterValues regs_;  // by dword-aligned sideband address
};

}  // namespace emu

// The per-lane registers that BoardPei writes: sideband ports 0xAB (lanes 0
// to 9), 0xAA (lanes 10 to 13) and 0xA8 (lanes 14 to 29), one block of 0x400
// bytes per lane. The model claims the three whole ports; every write is
// recorded (address, width, value) in order and reads back; a register never
// written reads 0.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "emu/hw/device.hpp"

namespace emu {

inline constexpr std::uint8_t kLanePorts[] = {0xAB, 0xAA, 0xA8};
inline constexpr std::uint64_t kLaneBlockSize = 0x400;

// Where global lane `lane` (0 to 29) has its block: port and block number;
// nullopt above 29.
struct LaneBlock {
  std::uint8_t port;
  unsigned block;
};
std::optional<LaneBlock> laneBlock(unsigned lane);

struct LaneWrite {
  std::uint64_t address = 0;
  unsigned width = 0;
  std::uint64_t value = 0;
  friend bool operator==(const LaneWrite&, const LaneWrite&) = default;
};

class LaneRegisters : public Device {
 public:
  std::string_view name() const override { return "lane"; }
  std::vector<Window> windows() const override;
  bool read(std::uint64_t address, unsigned width, std::uint64_t& value) override;
  bool write(std::uint64_t address, unsigned width, std::uint64_t value) override;
  // Records each guest write as it was made, whatever its alignment.
  void wrote(std::uint64_t address, unsigned width, std::uint64_t value) override;

  const std::vector<LaneWrite>& writes() const { return writes_; }
  std::uint32_t reg(std::uint64_t address) const;  // the dword at address & ~3, host-side
  void clearWrites() { writes_.clear(); }

 private:
  static bool claims(std::uint64_t address);
  std::map<std::uint64_t, std::uint8_t> bytes_;
  std::vector<LaneWrite> writes_;
};

}  // namespace emu

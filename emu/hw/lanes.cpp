/*
 * Stores the per-lane sideband registers byte by byte and keeps a separate log of writes. write()
 * changes the stored bytes without logging, while wrote() logs without storing, so a write needs
 * both calls to show up in both places.
 */
#include "emu/hw/lanes.hpp"

#include "emu/hw/gpio.hpp"

namespace emu {

std::optional<LaneBlock> laneBlock(unsigned lane) {
  if (lane <= 9) return LaneBlock{0xAB, lane};
  // Block numbers restart at 0 in each port: lane 12 is block 2 of port 0xAA.
  if (lane <= 13) return LaneBlock{0xAA, lane - 10};
  if (lane <= 29) return LaneBlock{0xA8, lane - 14};
  return std::nullopt;
}

std::vector<Window> LaneRegisters::windows() const {
  std::vector<Window> out;
  for (std::uint8_t p : kLanePorts) out.push_back({sidebandAddress(p, 0), 0x10000});
  return out;
}

bool LaneRegisters::claims(std::uint64_t address) {
  // The range check must come first, because the cast below keeps just address bits 16 to 23 and
  // would match a port number anywhere in memory.
  if (address < kSidebandBase || address >= kSidebandBase + kSidebandSize) return false;
  std::uint8_t port = static_cast<std::uint8_t>(address >> 16);
  for (std::uint8_t p : kLanePorts)
    if (p == port) return true;
  return false;
}

bool LaneRegisters::read(std::uint64_t address, unsigned width, std::uint64_t& value) {
  if (!claims(address)) return false;
  value = 0;
  for (unsigned i = 0; i < width; ++i) {
    auto it = bytes_.find(address + i);
    value |= std::uint64_t{it == bytes_.end() ? std::uint8_t{0} : it->second} << (8 * i);
  }
  return true;
}

bool LaneRegisters::write(std::uint64_t address, unsigned width, std::uint64_t value) {
  if (!claims(address)) return false;
  for (unsigned i = 0; i < width; ++i) bytes_[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

void LaneRegisters::wrote(std::uint64_t address, unsigned width, std::uint64_t value) {
  writes_.push_back({address, width, value});
}

std::uint32_t LaneRegisters::reg(std::uint64_t address) const {
  std::uint64_t base = address & ~std::uint64_t{3};
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) {
    auto it = bytes_.find(base + i);
    if (it != bytes_.end()) v |= std::uint32_t{it->second} << (8 * i);
  }
  return v;
}

}  // namespace emu

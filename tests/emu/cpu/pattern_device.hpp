// A device whose every byte reads as the low byte of its own address, and
// that accepts every write: a read's value shows exactly which bytes the
// guest asked for.
#pragma once
#include <string_view>
#include <vector>

#include "emu/hw/device.hpp"

namespace emu::test {

class PatternDevice : public Device {
 public:
  static constexpr std::uint64_t kBase = 0xC0000000;
  static constexpr std::uint64_t kSize = 0x1000;

  std::string_view name() const override { return "pattern"; }
  std::vector<Window> windows() const override { return {{kBase, kSize}}; }
  bool read(std::uint64_t address, unsigned width, std::uint64_t& value) override {
    if (!claims(address)) return false;
    value = expected(address, width);
    return true;
  }
  bool write(std::uint64_t address, unsigned, std::uint64_t) override { return claims(address); }

  // The value a read of `width` bytes at `address` gives.
  static std::uint64_t expected(std::uint64_t address, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= ((address + i) & 0xFF) << (8 * i);
    return value;
  }

 private:
  static bool claims(std::uint64_t address) { return address >= kBase && address - kBase < kSize; }
};

}  // namespace emu::test

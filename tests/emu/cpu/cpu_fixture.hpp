// A machine of either width with the CPU probe guest loaded and a pattern
// device on its bus.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "emu/hw/bus.hpp"
#include "guest_machine.hpp"
#include "pattern_device.hpp"

namespace emu {
// Test names and failure messages show the mode by name.
inline void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::X64 ? "X64" : "Ia32"); }
}  // namespace emu

namespace emu::test {

class CpuProbe : public ::testing::TestWithParam<Mode> {
 protected:
  CpuProbe()
      : machine(GetParam(), log, &bus),
        image(loadGuest(machine, GetParam() == Mode::X64 ? "cpu_probe64.efi" : "cpu_probe32.te")) {}

  std::uint64_t fn(const std::string& name) const { return image.symbol(name); }
  // A value that fills the guest's pointer width, distinct per index.
  std::uint64_t wide(unsigned i) const {
    return machine.is64() ? 0xA5A5000000000000ull | (0x1111ull * i) << 16 | i : 0xA5000000u | (0x1111u * i);
  }

  EventLog log;
  Bus bus{log};
  PatternDevice& device = bus.emplace<PatternDevice>();
  Machine machine;
  LoadedImage image;
};

inline std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::X64 ? "X64" : "Ia32";
}

}  // namespace emu::test

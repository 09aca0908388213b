// PortLocatorProtocol as the platform provides it: slot 3 (offset 24) maps a
// selector to the PciAddress of the bridge above a controller. Unknown
// selectors name a bridge address where nothing answers.
#pragma once
#include <cstdint>
#include <map>

#include "emu/cpu/machine.hpp"
#include "emu/platform/platform_interfaces.hpp"

namespace emu {

class PortLocatorProtocol : public InterfaceModel {
 public:
  static constexpr PlatformInterface kInterface = PlatformInterface::PortLocatorProtocol;
  static constexpr unsigned kLocateOffset = 24;
  static constexpr unsigned kSize = 32;
  static constexpr std::uint16_t kNoBridge = 0xFFFF;

  PortLocatorProtocol(Machine& machine, std::map<std::uint64_t, std::uint16_t> bridges);
  std::uint64_t address() const override { return address_; }

 private:
  std::uint64_t address_ = 0;
  std::map<std::uint64_t, std::uint16_t> bridges_;
};

}  // namespace emu

// FixupTriggerProtocol: only its installation matters; the table is empty.
#pragma once
#include <cstdint>

#include "emu/cpu/machine.hpp"
#include "emu/platform/platform_interfaces.hpp"

namespace emu {

class FixupTriggerProtocol : public InterfaceModel {
 public:
  static constexpr PlatformInterface kInterface = PlatformInterface::FixupTriggerProtocol;
  explicit FixupTriggerProtocol(Machine& machine) : address_(machine.allocateTable(16)) {}
  std::uint64_t address() const override { return address_; }

 private:
  std::uint64_t address_;
};

}  // namespace emu

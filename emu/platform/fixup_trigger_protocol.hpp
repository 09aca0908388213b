// FixupTriggerProtocol: only its installation matters; the table is empty.
#pragma once
#include <cstdint>

#include "emu/cpu/machine.hpp"

namespace emu {

class FixupTriggerProtocol {
 public:
  explicit FixupTriggerProtocol(Machine& machine) : address_(machine.allocateTable(16)) {}
  std::uint64_t address() const { return address_; }

 private:
  std::uint64_t address_;
};

}  // namespace emu

// A debugger attached to one machine: a code hook over the machine's images
// that stops the guest for the debugger at breakpoints, after single steps,
// at the first instruction of a chosen function and at guest faults. The
// hook exists only while a debugger is attached; a machine without one runs
// as fast as ever.
#pragma once
#include <cstdint>
#include <unordered_set>

#include "emu/cpu/debug_target.hpp"
#include "emu/cpu/machine.hpp"

namespace emu {

class MachineDebug final : public DebugTarget {
 public:
  // Attaches `debugger` to `machine`, whose images are mapped already. The
  // first stop is before the instruction at `firstStop` (a phase's entry
  // point). Must outlive the machine's guest calls, or be destroyed before
  // them (which detaches it).
  MachineDebug(Machine& machine, Debugger& debugger, std::uint64_t firstStop);
  ~MachineDebug() override;
  MachineDebug(const MachineDebug&) = delete;
  MachineDebug& operator=(const MachineDebug&) = delete;

  bool is64() const override;
  std::vector<std::uint8_t> readRegister(DebugRegister r) override;
  void writeRegister(DebugRegister r, std::span<const std::uint8_t> value) override;
  std::vector<std::uint8_t> peek(std::uint64_t address, std::size_t size) override;
  bool poke(std::uint64_t address, std::span<const std::uint8_t> bytes) override;
  void addBreakpoint(std::uint64_t address) override;
  void removeBreakpoint(std::uint64_t address) override;

 private:
  void onCode(std::uint64_t address);
  void stop(DebugStopKind kind, std::uint64_t pc, std::optional<FaultKind> fault = std::nullopt);

  Machine& machine_;
  Debugger& debugger_;
  std::uint64_t firstStop_;
  bool firstStopDone_ = false;
  bool stepping_ = false;
  bool detached_ = false;
  std::uint32_t sincePoll_ = 0;
  std::unordered_set<std::uint64_t> breakpoints_;
  std::uint64_t hook_ = 0;
  std::uint64_t hookBegin_ = 0, hookEnd_ = 0;
};

}  // namespace emu

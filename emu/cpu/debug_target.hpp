// The seam between the CPU binding and a debugger: what a debugger sees of
// a stopped guest and how it lets the guest go on. The CPU side is
// MachineDebug (machine_debug.hpp); a debugger (the GDB remote stub in
// emu/gdb) implements Debugger.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/cpu/guest_fault.hpp"

namespace emu {

// The processor's registers as a debugger names them. In IA-32 mode the
// general registers are their 32-bit halves (Rax is EAX, Rip is EIP).
enum class DebugRegister {
  Rax,
  Rbx,
  Rcx,
  Rdx,
  Rsi,
  Rdi,
  Rbp,
  Rsp,
  R8,
  R9,
  R10,
  R11,
  R12,
  R13,
  R14,
  R15,
  Rip,
  Eflags,
  Cs,
  Ss,
  Ds,
  Es,
  Fs,
  Gs,
  St0,
  St1,
  St2,
  St3,
  St4,
  St5,
  St6,
  St7,  // 10 bytes each
  Fctrl,
  Fstat,
  Ftag,
  Fiseg,
  Fioff,
  Foseg,
  Fooff,
  Fop,
};

enum class DebugStopKind {
  Entry,       // before the first instruction of the entry point
  Breakpoint,  // before an instruction that carries a breakpoint
  Step,        // after one instruction of a single step
  Interrupt,   // the debugger asked the running guest to stop
  Fault,       // the guest faulted (a memory fault, a CPU exception, its budget)
};

struct DebugStop {
  DebugStopKind kind = DebugStopKind::Entry;
  std::uint64_t pc = 0;
  std::optional<FaultKind> fault;  // for kind Fault
};

// A stopped guest, offered to the debugger while it is stopped.
class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  virtual bool is64() const = 0;
  // Little-endian bytes of a register: 8 (x64) or 4 (IA-32) for the general
  // registers and RIP, 4 for EFLAGS, the segment and x87 control registers,
  // 10 for ST0 to ST7.
  virtual std::vector<std::uint8_t> readRegister(DebugRegister r) = 0;
  virtual void writeRegister(DebugRegister r, std::span<const std::uint8_t> value) = 0;
  // Guest memory as the guest would read it, without effects the firmware
  // could observe: RAM directly, device windows through the models' values
  // without a logged access. Stops at the first unmapped byte (returns fewer
  // bytes than asked).
  virtual std::vector<std::uint8_t> peek(std::uint64_t address, std::size_t size) = 0;
  // Writes guest memory (device windows through the models, logged as device
  // writes); false when any byte is not mapped.
  virtual bool poke(std::uint64_t address, std::span<const std::uint8_t> bytes) = 0;
  // Breakpoints: the guest stops before the instruction at `address`.
  virtual void addBreakpoint(std::uint64_t address) = 0;
  virtual void removeBreakpoint(std::uint64_t address) = 0;
};

// How the guest goes on when the debugger lets it.
enum class DebugResume {
  Continue,  // run to the next breakpoint, fault or the end
  Step,      // run one instruction, then stop
  Detach,    // run to the end; the debugger is gone
};

class Debugger {
 public:
  virtual ~Debugger() = default;
  // The guest is stopped; returns when the debugger lets it go on.
  virtual DebugResume stopped(DebugTarget& target, const DebugStop& stop) = 0;
  // Asked now and then while the guest runs: whether the debugger wants it
  // stopped (gdb's interrupt, Ctrl-C).
  virtual bool interruptRequested() = 0;
};

}  // namespace emu

// A guest that faults: an access to unmapped or protected memory, an invalid
// instruction, a CPU exception, or a run over its instruction budget. The
// message is a report: what happened, where, the instruction, and the last
// service calls the faulting machine made before it (not those of another
// machine on the same log, such as the PEI phase before a DXE fault).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emu/log.hpp"

namespace emu {

enum class FaultKind {
  UnmappedRead,
  UnmappedWrite,
  UnmappedFetch,
  ProtectedRead,
  ProtectedWrite,
  ProtectedFetch,
  InvalidInstruction,
  CpuException,     // an interrupt or exception vector the guest raised
  BudgetExhausted,  // the instruction budget of a guest call ran out
  UnexpectedStop,   // emulation stopped elsewhere than at the return address (e.g. hlt)
  HostAccess,       // the host touched unmapped guest memory on the guest's behalf
};

std::string_view faultKindName(FaultKind kind);

struct FaultReport {
  FaultKind kind = FaultKind::UnexpectedStop;
  std::uint64_t address = 0;             // data address of a memory fault; the pc otherwise
  unsigned width = 0;                    // access width of a memory fault
  std::uint64_t pc = 0;                  // instruction pointer at the fault
  std::string instruction;               // disassembly at pc, or a note why there is none
  std::string where;                     // image and symbol around pc, when known
  std::string note;                      // extra detail (vector number, budget, ...)
  std::vector<ServiceCall> recentCalls;  // the faulting machine's last service calls, oldest first
};

class GuestFault : public std::runtime_error {
 public:
  explicit GuestFault(FaultReport report);
  const FaultReport& report() const { return report_; }
  FaultKind kind() const { return report_.kind; }
  std::uint64_t address() const { return report_.address; }

 private:
  FaultReport report_;
};

}  // namespace emu

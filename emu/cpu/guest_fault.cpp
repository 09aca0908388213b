/*
 * Builds the text of a guest fault exception. The constructor formats the whole report once, with
 * faultKindName supplying the headline, and passes the result to std::runtime_error, so what() has
 * nothing left to compute. The structured report is stored next to the text for callers that want
 * single fields.
 */
#include "emu/cpu/guest_fault.hpp"

#include <fmt/format.h>

namespace emu {

std::string_view faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::UnmappedRead: return "read of unmapped memory";
    case FaultKind::UnmappedWrite: return "write to unmapped memory";
    case FaultKind::UnmappedFetch: return "execution of unmapped memory";
    case FaultKind::ProtectedRead: return "read of protected memory";
    case FaultKind::ProtectedWrite: return "write to protected memory";
    case FaultKind::ProtectedFetch: return "execution of non-executable memory";
    case FaultKind::InvalidInstruction: return "invalid instruction";
    case FaultKind::CpuException: return "CPU exception";
    case FaultKind::BudgetExhausted: return "instruction budget exhausted";
    case FaultKind::UnexpectedStop: return "guest stopped unexpectedly";
    case FaultKind::HostAccess: return "host access to unmapped guest memory";
  }
  // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
  // warn when a new kind lacks its text.
  return "guest fault";
}

namespace {

std::string formatReport(const FaultReport& r) {
  std::string text = fmt::format("guest fault: {}", faultKindName(r.kind));
  // Fetch faults are left out, so their text gives the pc alone, without address and width.
  const bool memory = r.kind == FaultKind::UnmappedRead || r.kind == FaultKind::UnmappedWrite ||
                      r.kind == FaultKind::ProtectedRead || r.kind == FaultKind::ProtectedWrite ||
                      r.kind == FaultKind::HostAccess;
  if (memory) text += fmt::format(" at 0x{:x} ({} bytes)", r.address, r.width);
  if (!r.note.empty()) text += fmt::format(" ({})", r.note);
  text += fmt::format("\n  pc 0x{:x}", r.pc);
  if (!r.where.empty()) text += fmt::format(" {}", r.where);
  if (!r.instruction.empty()) text += fmt::format(": {}", r.instruction);
  if (!r.recentCalls.empty()) {
    text += "\n  last service calls:";
    for (const ServiceCall& c : r.recentCalls) {
      std::string args;
      // An empty args string marks the first argument, which gets no comma: 1 and 0x20 give "0x1,
      // 0x20".
      for (std::uint64_t a : c.args) args += fmt::format("{}0x{:x}", args.empty() ? "" : ", ", a);
      text += fmt::format("\n    {}({}) -> 0x{:x}", c.name, args, c.result);
      if (!c.detail.empty()) text += fmt::format("  [{}]", c.detail);
    }
  }
  return text;
}

}  // namespace

// The base is initialised before report_, so the text is formatted before the parameter is moved
// from.
GuestFault::GuestFault(FaultReport report) : std::runtime_error(formatReport(report)), report_(std::move(report)) {}

}  // namespace emu

/*
 * Shared steps for handling a guest's service call, built on the machine's image lookup, error
 * list and pool.
 */
#include "emu/uefi/guest_call.hpp"

#include <vector>

#include <fmt/format.h>

#include "emu/cpu/memory_map.hpp"

namespace emu {

std::string callerName(const TrapCall& call) {
  std::string owner = call.machine.ownerOf(call.returnAddress);
  return owner.empty() ? "guest" : owner;
}

void recordRefusal(TrapCall& call, const std::string& why) {
  call.machine.reportError(fmt::format("{}: {}", call.name, why));
  // Several refusals in one call are joined with "; ", keeping the earlier detail.
  call.detail += call.detail.empty() ? why : "; " + why;
}

std::uint64_t allocateGuestPool(TrapCall& call, std::uint64_t size, std::uint32_t memoryType) {
  const std::uint64_t buffer = call.machine.allocatePool(size, memoryType, callerName(call));
  // Skipped for address 0, which reports a failed allocation.
  if (buffer != 0) call.machine.write(buffer, std::vector<std::uint8_t>(size, kUnclearedPoolByte));
  return buffer;
}

}  // namespace emu

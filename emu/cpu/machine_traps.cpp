// Machine: service trap stubs, their dispatch, logging and fault injection.
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/cpu/machine_impl.hpp"

namespace emu {

namespace {
constexpr std::uint64_t kStubSize = 16;
constexpr std::uint8_t kRet = 0xC3;
}  // namespace

std::uint64_t Machine::addTrap(std::string name, unsigned argCount, TrapHandler handler) {
  Impl& m = *impl_;
  if (m.nextStub + kStubSize > memory_map::kStubsBase + memory_map::kStubsSize)
    throw std::runtime_error("no room for another service stub");
  const std::uint64_t address = m.nextStub;
  m.nextStub += kStubSize;
  // The code hook runs the service in front of this ret; the ret then takes
  // the guest back to its caller, who removes the arguments. The byte goes
  // straight into the host memory behind the stubs. Before any guest code
  // of this machine ran, whatever is translated there is the ret of the
  // engine's last machine, the same code (the hook finds the trap by
  // address); after, the int3 that was there may have been translated.
  m.stubs[address - memory_map::kStubsBase] = kRet;
  if (m.stubsSettled) uc_ctl_remove_cache(m.uc, address, address + kStubSize);
  unsigned* calls = &m.callCounts[name];
  m.traps.emplace(address, Impl::Trap{std::move(name), argCount, std::move(handler), calls});
  return address;
}

void Machine::injectFault(std::string name, unsigned ordinal, std::uint64_t status) {
  impl_->injections[std::move(name)][ordinal] = Impl::Injection{status, false};
}

void Machine::injectStatus(std::string name, unsigned ordinal, std::uint64_t status) {
  impl_->injections[std::move(name)][ordinal] = Impl::Injection{status, true};
}

void Machine::clearFaults() { impl_->injections.clear(); }

unsigned Machine::callCount(std::string_view name) const {
  auto it = impl_->callCounts.find(name);
  return it == impl_->callCounts.end() ? 0 : it->second;
}

std::string Machine::trapName(std::uint64_t address) const {
  auto it = impl_->traps.find(address);
  return it == impl_->traps.end() ? std::string{} : it->second.name;
}

std::optional<Machine::Impl::Injection> Machine::Impl::injected(const std::string& name, unsigned ordinal) const {
  auto service = injections.find(name);
  if (service == injections.end()) return std::nullopt;
  if (auto it = service->second.find(ordinal); it != service->second.end()) return it->second;
  if (auto it = service->second.find(0); it != service->second.end()) return it->second;
  return std::nullopt;
}

std::vector<std::uint64_t> Machine::Impl::readArgs(unsigned count) {
  std::vector<std::uint64_t> args(count);
  const std::uint64_t stack = sp();  // the return address is at [sp]
  if (mode == Mode::X64) {
    const unsigned inRegisters = std::min(count, 4u);
    int registers[4];
    void* values[4];
    for (unsigned i = 0; i < inRegisters; ++i) {
      registers[i] = kX64ArgRegisters[i];
      values[i] = &args[i];
    }
    if (inRegisters) uc_reg_read_batch(uc, registers, values, static_cast<int>(inRegisters));
    for (unsigned i = 4; i < count; ++i) args[i] = self.read64(stack + 8 + 32 + 8 * (i - 4));
  } else {
    for (unsigned i = 0; i < count; ++i) args[i] = self.read32(stack + 4 + 4 * i);
  }
  return args;
}

void Machine::Impl::dispatchTrap(const Trap& trap) {
  const unsigned ordinal = ++*trap.calls;
  TrapCall call{self, trap.name, readArgs(trap.argCount), self.readPointer(sp()), {}, {}};
  std::uint64_t value;
  if (std::optional<Impl::Injection> injection = injected(trap.name, ordinal)) {
    // A warning means the service did its work: such an injection runs the
    // service and only changes the status it returns.
    if (injection->runService) trap.handler(call);
    value = injection->status;
    call.detail += fmt::format("{}injected status, call {}", call.detail.empty() ? "" : "; ", ordinal);
  } else {
    value = trap.handler(call);
  }
  if (mode == Mode::Ia32) value &= 0xFFFFFFFFu;
  recentCalls.note(log.size(), trap.name);
  // The arguments and the detail are the log's now: work after the call
  // does not look at them.
  log.add(ServiceCall{trap.name, std::move(call.args), value, std::move(call.detail)});
  for (auto& work : call.afterWork) work();
  setResult(value);
}

}  // namespace emu

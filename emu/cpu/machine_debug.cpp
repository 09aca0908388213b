/*
 * Lets a debugger stop and inspect a running guest. A code hook over the address range of the
 * machine's images calls onCode before each instruction there, which decides whether to stop;
 * guest faults arrive through the machine's onFault callback instead. Both routes end in stop,
 * which hands this object to the debugger and turns its answer into the stepping and detached
 * flags that the next hook call reads. Register and memory access work directly on the engine
 * while the guest stands still.
 */
#include "emu/cpu/machine_debug.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/cpu/machine_impl.hpp"
#include "emu/hw/bus.hpp"

namespace emu {

namespace {

// How many hooked instructions run between two questions to the debugger
// whether it wants the guest stopped.
constexpr std::uint32_t kInterruptPollInterval = 4096;

// The Unicorn register behind a debugger's register, by mode; -1 for the
// x87 pointer registers, which Unicorn does not keep (they read as 0).
int unicornRegister(DebugRegister r, bool is64) {
  using R = DebugRegister;
  switch (r) {
    case R::Rax: return is64 ? UC_X86_REG_RAX : UC_X86_REG_EAX;
    case R::Rbx: return is64 ? UC_X86_REG_RBX : UC_X86_REG_EBX;
    case R::Rcx: return is64 ? UC_X86_REG_RCX : UC_X86_REG_ECX;
    case R::Rdx: return is64 ? UC_X86_REG_RDX : UC_X86_REG_EDX;
    case R::Rsi: return is64 ? UC_X86_REG_RSI : UC_X86_REG_ESI;
    case R::Rdi: return is64 ? UC_X86_REG_RDI : UC_X86_REG_EDI;
    case R::Rbp: return is64 ? UC_X86_REG_RBP : UC_X86_REG_EBP;
    case R::Rsp: return is64 ? UC_X86_REG_RSP : UC_X86_REG_ESP;
    // Returned in 32-bit mode too; readRegister and writeRegister filter out R8 to R15 there.
    case R::R8: return UC_X86_REG_R8;
    case R::R9: return UC_X86_REG_R9;
    case R::R10: return UC_X86_REG_R10;
    case R::R11: return UC_X86_REG_R11;
    case R::R12: return UC_X86_REG_R12;
    case R::R13: return UC_X86_REG_R13;
    case R::R14: return UC_X86_REG_R14;
    case R::R15: return UC_X86_REG_R15;
    case R::Rip: return is64 ? UC_X86_REG_RIP : UC_X86_REG_EIP;
    case R::Eflags: return UC_X86_REG_EFLAGS;
    case R::Cs: return UC_X86_REG_CS;
    case R::Ss: return UC_X86_REG_SS;
    case R::Ds: return UC_X86_REG_DS;
    case R::Es: return UC_X86_REG_ES;
    case R::Fs: return UC_X86_REG_FS;
    case R::Gs: return UC_X86_REG_GS;
    case R::St0: return UC_X86_REG_FP0;
    case R::St1: return UC_X86_REG_FP1;
    case R::St2: return UC_X86_REG_FP2;
    case R::St3: return UC_X86_REG_FP3;
    case R::St4: return UC_X86_REG_FP4;
    case R::St5: return UC_X86_REG_FP5;
    case R::St6: return UC_X86_REG_FP6;
    case R::St7: return UC_X86_REG_FP7;
    case R::Fctrl: return UC_X86_REG_FPCW;
    case R::Fstat: return UC_X86_REG_FPSW;
    case R::Ftag: return UC_X86_REG_FPTAG;
    default: return -1;
  }
}

// Width in bytes as the debugger sees it: Rax is 8 or 4 by mode, St0 is 10, Eflags and the segment
// registers are 4. The comparisons depend on the declaration order of DebugRegister.
std::size_t registerSize(DebugRegister r, bool is64) {
  if (r >= DebugRegister::St0 && r <= DebugRegister::St7) return 10;
  if (r <= DebugRegister::Rip) return is64 ? 8 : 4;
  return 4;
}

}  // namespace

MachineDebug::MachineDebug(Machine& machine, Debugger& debugger, std::uint64_t firstStop)
    : machine_(machine), debugger_(debugger), firstStop_(firstStop) {
  Machine::Impl& m = *machine_.impl_;
  // Without an image the loop below would leave hookBegin_ at UINT64_MAX and hookEnd_ at 0, which
  // is no range to hook.
  if (m.images.empty()) throw std::logic_error("MachineDebug: the machine has no image mapped");
  hookBegin_ = UINT64_MAX;
  // One range covers all images, gaps included: 0x10000 with size 0x2000 and 0x40000 with size
  // 0x1000 give 0x10000 to 0x41000. Unicorn takes the last address inclusively, hence the -1
  // below, so 0x40FFF.
  for (const Machine::Impl::ImageRange& r : m.images) {
    hookBegin_ = std::min(hookBegin_, r.base);
    hookEnd_ = std::max(hookEnd_, r.base + r.size);
  }
  auto codeHook = +[](uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
    static_cast<MachineDebug*>(data)->onCode(address);
  };
  uc_hook h = 0;
  if (uc_err err =
          uc_hook_add(m.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(codeHook), this, hookBegin_, hookEnd_ - 1);
      err != UC_ERR_OK)
    throw std::runtime_error(fmt::format("unicorn: debugger hook: {}", uc_strerror(err)));
  hook_ = h;
  // The engine may hold translations of these images made without the hook
  // (a machine before this one); they would run past it.
  uc_ctl_remove_cache(m.uc, hookBegin_, hookEnd_);
  // Set last, because a constructor that throws never runs the destructor that clears it.
  // Machine::call throws its GuestFault after this returns, whatever the debugger answers.
  m.onFault = [this](const FaultReport& report) {
    if (detached_) return;
    stop(DebugStopKind::Fault, report.pc, report.kind);
  };
}

MachineDebug::~MachineDebug() {
  Machine::Impl& m = *machine_.impl_;
  // The callback captures this object, so it must not outlive it.
  m.onFault = nullptr;
  uc_hook_del(m.uc, hook_);
  uc_ctl_remove_cache(m.uc, hookBegin_, hookEnd_);
}

// Reports at most one stop per instruction: an interrupt wins over a step, a step over the entry
// stop, and that over a breakpoint.
void MachineDebug::onCode(std::uint64_t address) {
  if (detached_) return;
  try {
    if (++sincePoll_ >= kInterruptPollInterval) {
      sincePoll_ = 0;
      if (debugger_.interruptRequested()) return stop(DebugStopKind::Interrupt, address);
    }
    if (stepping_) return stop(DebugStopKind::Step, address);
    if (!firstStopDone_ && address == firstStop_) {
      firstStopDone_ = true;
      return stop(DebugStopKind::Entry, address);
    }
    if (breakpoints_.count(address) != 0) stop(DebugStopKind::Breakpoint, address);
  } catch (...) {
    // An exception must not unwind through the engine's C frames. It is parked here, and
    // Machine::call rethrows it once uc_emu_start has returned.
    Machine::Impl& m = *machine_.impl_;
    m.pendingException = std::current_exception();
    uc_emu_stop(m.uc);
  }
}

void MachineDebug::stop(DebugStopKind kind, std::uint64_t pc, std::optional<FaultKind> fault) {
  // Blocks inside the hook until the debugger answers, so the guest stays before the instruction
  // at pc.
  const DebugResume resume = debugger_.stopped(*this, DebugStop{kind, pc, fault});
  // Reassigned at every stop, so a step request lasts only until the next one.
  stepping_ = resume == DebugResume::Step;
  if (resume == DebugResume::Detach) {
    // The hook stays installed until destruction, but onCode now returns at once.
    detached_ = true;
    breakpoints_.clear();
  }
}

bool MachineDebug::is64() const { return machine_.is64(); }

std::vector<std::uint8_t> MachineDebug::readRegister(DebugRegister r) {
  const bool wide = is64();
  std::vector<std::uint8_t> out(registerSize(r, wide), 0);
  const int id = unicornRegister(r, wide);
  if (id < 0 || (!wide && r >= DebugRegister::R8 && r <= DebugRegister::R15)) return out;
  // Zeroed, so a register narrower than its reported size reads with zero upper bytes.
  std::uint8_t raw[16] = {};
  uc_reg_read(machine_.impl_->uc, id, raw);
  std::copy_n(raw, out.size(), out.begin());
  return out;
}

void MachineDebug::writeRegister(DebugRegister r, std::span<const std::uint8_t> value) {
  const bool wide = is64();
  const int id = unicornRegister(r, wide);
  if (id < 0 || (!wide && r >= DebugRegister::R8 && r <= DebugRegister::R15)) return;
  std::uint8_t raw[16] = {};
  // Read first so that a short value replaces only its leading bytes and the rest keep their
  // contents; excess bytes are ignored.
  uc_reg_read(machine_.impl_->uc, id, raw);
  std::copy_n(value.begin(), std::min(value.size(), registerSize(r, wide)), raw);
  uc_reg_write(machine_.impl_->uc, id, raw);
}

// Returns the readable prefix, possibly empty, rather than failing. RAM is read page by page so
// that an unmapped page costs only what follows it: with 4 KiB pages, 0x20 bytes at 0x1FF0 are
// read as 0x10 and 0x10.
std::vector<std::uint8_t> MachineDebug::peek(std::uint64_t address, std::size_t size) {
  Machine::Impl& m = *machine_.impl_;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    const std::uint64_t at = address + out.size();
    const std::size_t left = size - out.size();
    if (m.bus != nullptr && machine_.isDeviceAddress(at)) {
      // The loop advances by this span, so it has to be at least 1.
      const std::size_t n = m.deviceSpan(at, left);
      const std::size_t first = out.size();
      out.resize(first + n);
      m.bus->peek(at, std::span(out).subspan(first, n));
      continue;
    }
    // RAM up to the end of its page, or to the next device window.
    std::size_t n = std::min<std::size_t>(left, memory_map::kPageSize - (at & (memory_map::kPageSize - 1)));
    const std::size_t first = out.size();
    out.resize(first + n);
    if (uc_mem_read(m.uc, at, out.data() + first, n) != UC_ERR_OK) {
      out.resize(first);
      break;
    }
  }
  return out;
}

bool MachineDebug::poke(std::uint64_t address, std::span<const std::uint8_t> bytes) {
  Machine::Impl& m = *machine_.impl_;
  // Checks every byte before writing any, so a range that runs into a hole is refused whole.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!machine_.isMapped(address + i) && !machine_.isDeviceAddress(address + i)) return false;
  try {
    machine_.write(address, bytes);
  } catch (const GuestFault&) {
    return false;
  }
  // Code written by the debugger runs as written.
  uc_ctl_remove_cache(m.uc, address, address + bytes.size());
  return true;
}

// Breakpoints are only addresses that onCode looks up; guest memory is not patched, so peek shows
// the code unchanged. Adding one twice still takes a single removal.
void MachineDebug::addBreakpoint(std::uint64_t address) { breakpoints_.insert(address); }
void MachineDebug::removeBreakpoint(std::uint64_t address) { breakpoints_.erase(address); }

}  // namespace emu

// Machine: running the guest. Hooks, guest calls from the host, faults and
// the instruction budget.
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/cpu/machine_impl.hpp"
#include "emu/hw/bus.hpp"

namespace emu {

namespace {

// Bytes left free below the interrupted guest's stack pointer before a nested
// frame starts.
constexpr std::uint64_t kNestedFrameGap = 0x100;

// Saves the interrupted guest's registers around a nested call.
class SavedContext {
 public:
  explicit SavedContext(uc_engine* uc) : uc_(uc) {
    uc_context_alloc(uc_, &ctx_);
    uc_context_save(uc_, ctx_);
  }
  ~SavedContext() {
    uc_context_restore(uc_, ctx_);
    uc_context_free(ctx_);
  }
  SavedContext(const SavedContext&) = delete;
  SavedContext& operator=(const SavedContext&) = delete;

 private:
  uc_engine* uc_;
  uc_context* ctx_ = nullptr;
};

}  // namespace

void Machine::Impl::installHooks() {
  // Unicorn's C callbacks forward to the machine that holds the engine.
  engine.useLastingHooks(this, [this](engine_pool::HookSlot* slot) {
    auto blockHook = +[](uc_engine*, std::uint64_t address, std::uint32_t size, void* data) {
      static_cast<Impl*>(static_cast<engine_pool::HookSlot*>(data)->owner)->onBlock(address, size);
    };
    auto codeHook = +[](uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
      static_cast<Impl*>(static_cast<engine_pool::HookSlot*>(data)->owner)->onCode(address);
    };
    auto invalidMemoryHook = +[](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                 void* data) {
      return static_cast<Impl*>(static_cast<engine_pool::HookSlot*>(data)->owner)->onInvalidMemory(type, address, size);
    };
    auto interruptHook = +[](uc_engine*, std::uint32_t vector, void* data) {
      static_cast<Impl*>(static_cast<engine_pool::HookSlot*>(data)->owner)->onInterrupt(vector);
    };
    auto invalidInstructionHook = +[](uc_engine*, void* data) {
      return static_cast<Impl*>(static_cast<engine_pool::HookSlot*>(data)->owner)->onInvalidInstruction();
    };

    // Unicorn keeps the pc exact at each load and store only while some
    // memory hook exists; this one watches page 0, which is never mapped, so
    // it costs nothing else and makes every fault report name its
    // instruction.
    auto pcSyncHook = +[](uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void*) {};

    // Lasting: they stay with the engine when this machine is gone.
    auto lasting = [&](int type, void* callback, std::uint64_t begin, std::uint64_t end) {
      uc_hook h = 0;
      if (uc_err err = uc_hook_add(uc, &h, type, callback, slot, begin, end); err != UC_ERR_OK)
        throw std::runtime_error(fmt::format("unicorn: hook: {}", uc_strerror(err)));
    };
    // Device windows at and above the pool's end, where nothing but devices
    // lives, are watched by a lasting hook too: a hook deleted with its
    // machine is freed by the engine only at its next run, along with the
    // translations that called it, so a hook per machine leaves memory
    // behind every boot until the next (and makes a fuzzer check every input
    // for a leak).
    auto deviceHook =
        +[](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* data) {
          auto* impl = static_cast<Impl*>(static_cast<engine_pool::HookSlot*>(data)->owner);
          if (impl != nullptr) impl->onWindowAccess(type, address, size, value);
        };
    lasting(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(pcSyncHook), 0, 0);
    lasting(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(deviceHook), memory_map::kPoolEnd,
            ~std::uint64_t{0});
    lasting(UC_HOOK_BLOCK, reinterpret_cast<void*>(blockHook), 1, 0);
    lasting(UC_HOOK_CODE, reinterpret_cast<void*>(codeHook), memory_map::kStubsBase,
            memory_map::kStubsBase + memory_map::kStubsSize - 1);
    lasting(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(invalidMemoryHook), 1, 0);
    lasting(UC_HOOK_INTR, reinterpret_cast<void*>(interruptHook), 1, 0);
    lasting(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(invalidInstructionHook), 1, 0);
  });
}

// ---- registers --------------------------------------------------------------

namespace {
// A register of the guest's width: the 64-bit one in long mode, else the
// 32-bit one, zero-extended.
std::uint64_t readRegister(uc_engine* uc, Mode mode, int x64, int ia32) {
  std::uint64_t v = 0;
  uc_reg_read(uc, mode == Mode::X64 ? x64 : ia32, &v);
  return mode == Mode::X64 ? v : v & 0xFFFFFFFFu;
}
void writeRegister(uc_engine* uc, Mode mode, int x64, int ia32, std::uint64_t value) {
  uc_reg_write(uc, mode == Mode::X64 ? x64 : ia32, &value);
}
}  // namespace

std::uint64_t Machine::Impl::pc() const { return readRegister(uc, mode, UC_X86_REG_RIP, UC_X86_REG_EIP); }
std::uint64_t Machine::Impl::sp() const { return readRegister(uc, mode, UC_X86_REG_RSP, UC_X86_REG_ESP); }
void Machine::Impl::setSp(std::uint64_t value) { writeRegister(uc, mode, UC_X86_REG_RSP, UC_X86_REG_ESP, value); }
std::uint64_t Machine::Impl::result() const { return readRegister(uc, mode, UC_X86_REG_RAX, UC_X86_REG_EAX); }
void Machine::Impl::setResult(std::uint64_t value) { writeRegister(uc, mode, UC_X86_REG_RAX, UC_X86_REG_EAX, value); }

// ---- hook bodies ------------------------------------------------------------

void Machine::Impl::onBlock(std::uint64_t address, std::uint32_t size) {
  for (BlockObserver* observer : blockObservers) observer->onBlock(address, size);
  CachedBlock& cached = blockCache[(address ^ (address >> 12)) % kBlockCacheSize];
  if (cached.address != address || cached.info.size != size) {
    BlockInfo& info = blocks[address];
    if (info.size != size || info.instructions == 0) {
      std::vector<std::uint8_t> code(size);
      std::size_t n = 1;
      if (size && uc_mem_read(uc, address, code.data(), size) == UC_ERR_OK)
        n = std::max<std::size_t>(1, disassembler.count(code, address));
      info = BlockInfo{size, static_cast<std::uint32_t>(n)};
    }
    cached = CachedBlock{address, info};
  }
  instructions += cached.info.instructions;
  if (instructions > deadline && !pendingFault) {
    pendingFault = makeReport(FaultKind::BudgetExhausted, address, 0,
                              fmt::format("more than {} instructions in one guest call", budget));
    uc_emu_stop(uc);
  }
}

void Machine::Impl::onCode(std::uint64_t address) {
  auto it = traps.find(address);
  if (it == traps.end()) return;
  try {
    dispatchTrap(it->second);
  } catch (...) {
    pendingException = std::current_exception();
    uc_emu_stop(uc);
  }
}

void Machine::Impl::onWindowAccess(uc_mem_type type, std::uint64_t address, int size, std::int64_t value) {
  for (const Window& w : deviceWindows)
    if (address >= w.base && address - w.base < w.size) return onDeviceAccess(type, address, size, value);
}

void Machine::Impl::onDeviceAccess(uc_mem_type type, std::uint64_t address, int size, std::int64_t value) {
  const unsigned width = static_cast<unsigned>(size);
  try {
    if (type == UC_MEM_WRITE) {
      bus->write(address, width, static_cast<std::uint64_t>(value));
      return;
    }
    // The guest's load happens after this hook: leave the device's answer in
    // the RAM behind the window.
    const std::uint64_t v = bus->read(address, width);
    std::uint8_t bytes[8] = {};
    for (unsigned i = 0; i < width && i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    uc_mem_write(uc, address, bytes, std::min(width, 8u));
  } catch (...) {
    pendingException = std::current_exception();
    uc_emu_stop(uc);
  }
}

bool Machine::Impl::onInvalidMemory(uc_mem_type type, std::uint64_t address, int size) {
  // A released pool buffer is gone for the guest, as if unmapped; its slot
  // only waits, mapped without permissions, for a later buffer.
  if (pool.dead(address)) {
    if (type == UC_MEM_READ_PROT) type = UC_MEM_READ_UNMAPPED;
    if (type == UC_MEM_WRITE_PROT) type = UC_MEM_WRITE_UNMAPPED;
    if (type == UC_MEM_FETCH_PROT) type = UC_MEM_FETCH_UNMAPPED;
  }
  FaultKind kind = FaultKind::UnmappedRead;
  switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = FaultKind::UnmappedRead; break;
    case UC_MEM_WRITE_UNMAPPED: kind = FaultKind::UnmappedWrite; break;
    case UC_MEM_FETCH_UNMAPPED: kind = FaultKind::UnmappedFetch; break;
    case UC_MEM_READ_PROT: kind = FaultKind::ProtectedRead; break;
    case UC_MEM_WRITE_PROT: kind = FaultKind::ProtectedWrite; break;
    case UC_MEM_FETCH_PROT: kind = FaultKind::ProtectedFetch; break;
    default: break;
  }
  if (!pendingFault) {
    pendingFault = makeReport(kind, address, static_cast<unsigned>(size), "");
    // A fetch fault has no instruction at pc to show.
    if (kind == FaultKind::UnmappedFetch || kind == FaultKind::ProtectedFetch) {
      pointAt(*pendingFault, address);
      pendingFault->instruction = "(no instruction: the fetch itself faulted)";
    }
  }
  return false;
}

void Machine::Impl::onInterrupt(std::uint32_t vector) {
  if (!pendingFault) {
    // A fault leaves the pc at its instruction; int3 and int n leave it past
    // theirs, so step back to show the instruction that raised the vector.
    std::uint64_t at = pc();
    std::uint8_t before[2] = {};
    if (vector == 3 && uc_mem_read(uc, at - 1, before, 1) == UC_ERR_OK && before[0] == 0xCC) {
      at -= 1;
    } else if (uc_mem_read(uc, at - 2, before, 2) == UC_ERR_OK && before[0] == 0xCD && before[1] == vector) {
      at -= 2;
    }
    pendingFault = makeReport(FaultKind::CpuException, at, 0, fmt::format("vector {}", vector));
    pointAt(*pendingFault, at);
  }
  uc_emu_stop(uc);
}

bool Machine::Impl::onInvalidInstruction() {
  if (!pendingFault) pendingFault = makeReport(FaultKind::InvalidInstruction, pc(), 0, "");
  return false;
}

std::string Machine::Impl::instructionText(std::uint64_t at) {
  std::array<std::uint8_t, kInstructionBytes> code{};
  std::size_t got = code.size();
  if (uc_mem_read(uc, at, code.data(), code.size()) != UC_ERR_OK) {
    // Up to where the mapped memory ends.
    got = 0;
    while (got < code.size() && uc_mem_read(uc, at + got, code.data() + got, 1) == UC_ERR_OK) ++got;
  }
  if (got == 0) return "(pc is not in mapped memory)";
  // The same bytes at the same place read the same: a service that looks at
  // its caller's code asks about one call site over and over.
  auto cached = decoded.find(at);
  if (cached != decoded.end() && cached->second.bytes == code && cached->second.length == got)
    return cached->second.text;
  std::string text = disassembler.first(std::span(code.data(), got), at);
  decoded[at] = DecodedInstruction{code, got, text};
  return text;
}

void Machine::Impl::pointAt(FaultReport& r, std::uint64_t at) {
  r.pc = at;
  r.instruction = instructionText(at);
  r.where = self.describe(at);
}

FaultReport Machine::Impl::makeReport(FaultKind kind, std::uint64_t address, unsigned width, std::string note) {
  FaultReport r;
  r.kind = kind;
  r.address = address;
  r.width = width;
  r.note = std::move(note);
  pointAt(r, pc());
  r.recentCalls = recentCalls.in(log);
  return r;
}

// ---- guest calls --------------------------------------------------------------

std::uint64_t Machine::call(std::uint64_t function, std::vector<std::uint64_t> args) {
  Impl& m = *impl_;
  mapDevices();
  // What the engine's last machine left and this one has not taken over
  // (an image it does not map) goes before any code runs.
  if (m.depth == 0) m.engine.dropAllKept();
  if (!m.stubsSettled) {
    m.dropUnplacedStubs();
    m.stubsSettled = true;
  }
  std::optional<SavedContext> saved;
  if (m.depth > 0) saved.emplace(m.uc);

  const std::uint64_t top = (m.depth > 0 ? m.sp() - kNestedFrameGap : memory_map::kStackTop) & ~std::uint64_t{15};
  std::uint64_t frame;  // lowest address of the arguments; 16-byte aligned
  if (is64()) {
    // Return address, 32 bytes of shadow space, then arguments 5 onwards.
    const std::uint64_t stackArgs = args.size() > 4 ? args.size() - 4 : 0;
    frame = (top - 32 - 8 * stackArgs) & ~std::uint64_t{15};
    for (std::size_t i = 0; i < args.size() && i < 4; ++i) uc_reg_write(m.uc, kX64ArgRegisters[i], &args[i]);
    for (std::size_t i = 4; i < args.size(); ++i) write64(frame + 32 + 8 * (i - 4), args[i]);
    write64(frame - 8, m.sentinel);
    m.setSp(frame - 8);
  } else {
    frame = (top - 4 * args.size()) & ~std::uint64_t{15};
    for (std::size_t i = 0; i < args.size(); ++i) write32(frame + 4 * i, static_cast<std::uint32_t>(args[i]));
    write32(frame - 4, static_cast<std::uint32_t>(m.sentinel));
    m.setSp(frame - 4);
  }
  if (m.depth == 0) {
    std::uint64_t flags = 0x2;  // direction flag clear, interrupts off
    uc_reg_write(m.uc, UC_X86_REG_EFLAGS, &flags);
  }

  const std::uint64_t outerDeadline = m.deadline;
  m.deadline = std::min(m.deadline, m.instructions + m.budget);
  ++m.depth;
  const uc_err err = uc_emu_start(m.uc, function, m.sentinel, 0, 0);
  --m.depth;
  m.deadline = outerDeadline;
  const std::uint64_t result = m.result();
  const std::uint64_t stoppedAt = m.pc();

  if (m.pendingException) {
    std::exception_ptr e = std::exchange(m.pendingException, nullptr);
    m.pendingFault.reset();
    std::rethrow_exception(e);
  }
  if (m.pendingFault) {
    FaultReport report = std::move(*m.pendingFault);
    m.pendingFault.reset();
    if (m.onFault) m.onFault(report);
    throw GuestFault(std::move(report));
  }
  if (err != UC_ERR_OK) throw GuestFault(m.makeReport(FaultKind::UnexpectedStop, stoppedAt, 0, uc_strerror(err)));
  if (stoppedAt != m.sentinel)
    throw GuestFault(m.makeReport(FaultKind::UnexpectedStop, stoppedAt, 0, "stopped before returning"));
  return result;
}

void Machine::setInstructionBudget(std::uint64_t instructions) { impl_->budget = instructions; }
std::uint64_t Machine::instructionBudget() const { return impl_->budget; }
std::uint64_t Machine::instructionCount() const { return impl_->instructions; }

void Machine::addBlockObserver(BlockObserver& observer) { impl_->blockObservers.push_back(&observer); }
void Machine::removeBlockObserver(BlockObserver& observer) { std::erase(impl_->blockObservers, &observer); }
unsigned Machine::callDepth() const { return impl_->depth; }

}  // namespace emu

// Private state of emu::Machine, shared by its translation units.
#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/coverage/image_recorder.hpp"
#include "emu/cpu/block_observer.hpp"
#include "emu/cpu/disassembler.hpp"
#include "emu/cpu/engine_pool.hpp"
#include "emu/cpu/guarded_pool.hpp"
#include "emu/cpu/machine.hpp"
#include "emu/cpu/recent_calls.hpp"
#include "emu/hw/device.hpp"

namespace emu {

// The first four integer arguments of the Microsoft x64 calling convention.
inline constexpr int kX64ArgRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};

// One Unicorn engine from the process's pool (engine_pool.hpp), with the
// hooks of this machine alone and the regions it hands on to the engine's
// next machine; the engine goes back to the pool without those hooks.
class UnicornEngine {
 public:
  explicit UnicornEngine(Mode mode);
  ~UnicornEngine();
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;
  uc_engine* get() const { return uc_; }
  // A hook of this machine alone, deleted when the engine goes back.
  uc_hook addHook(int type, void* callback, void* data, std::uint64_t begin, std::uint64_t end);
  // The engine's lasting hooks (engine_pool::HookSlot): `install` adds them
  // with the slot as their data the first time; every call makes `owner`
  // the machine they reach.
  void useLastingHooks(void* owner, const std::function<void(engine_pool::HookSlot*)>& install);

  // The region that the engine's last machine left mapped at exactly this
  // place and size with these permissions (UC_PROT_*), now this machine's.
  std::optional<engine_pool::KeptRegion> takeKept(std::uint64_t base, std::uint64_t size, std::uint32_t perms);
  // Unmaps what the last machine left and this one has not taken over:
  // whatever overlaps [base, base + size), or what `wanted` refuses, or all.
  void dropKept(std::uint64_t base, std::uint64_t size);
  void dropKeptUnless(const std::function<bool(const engine_pool::KeptRegion&)>& wanted);
  void dropAllKept();
  // Every region of `kind` that the last machine left, now this machine's.
  std::vector<engine_pool::KeptRegion> takeAll(engine_pool::KeptRegion::Kind kind);
  // Leaves a region of this machine mapped for the engine's next machine.
  void keep(engine_pool::KeptRegion region) { keep_.push_back(std::move(region)); }
  // Unmaps a region taken over with takeKept, with its translations.
  void unmap(const engine_pool::KeptRegion& region);

 private:
  Mode mode_;
  engine_pool::Lease lease_;
  uc_engine* uc_ = nullptr;
  std::vector<uc_hook> hooks_;
  std::vector<engine_pool::KeptRegion> keep_;
};

struct Machine::Impl {
  Impl(Machine& self, Mode mode, EventLog& log, Bus* bus);
  // Leaves the pool's slots mapped for the engine's next machine.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  struct Region {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::string name;
  };
  struct ImageRange {
    std::string name;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::map<std::uint64_t, std::string> symbols;  // by address
  };
  struct Trap {
    std::string name;
    unsigned argCount = 0;
    TrapHandler handler;
    unsigned* calls = nullptr;  // this name's entry in callCounts, shared by traps of one name
  };
  struct BlockInfo {
    std::uint32_t size = 0;
    std::uint32_t instructions = 0;
  };

  // Registers by mode.
  std::uint64_t pc() const;
  std::uint64_t sp() const;
  void setSp(std::uint64_t value);
  std::uint64_t result() const;
  void setResult(std::uint64_t value);

  void addRegion(std::uint64_t base, std::uint64_t size, std::uint32_t protection, std::string name);
  // An image's pages, `bytes` in them: consecutive pages of equal
  // protection become one engine region on host memory, left mapped for the
  // engine's next machine, which keeps their translated code when it maps
  // the same bytes there.
  void addImageRegion(std::uint64_t base, std::uint64_t size, std::span<const std::uint32_t> pageProtection,
                      std::string name, std::span<const std::uint8_t> bytes);
  // A region that every machine maps alike (tables, stubs, stack): taken
  // over from the engine's last machine when it left one, filled by `fill`
  // (which sets every byte, since what the last machine left stays
  // otherwise) or else zeroed, and left mapped for the next. Returns the
  // host memory. `keepsTranslations`: the region's code translated by this
  // machine stays valid for the next, which sees to it itself (the stubs).
  std::uint8_t* addFixedRegion(std::uint64_t base, std::uint64_t size, std::uint32_t protection, std::string name,
                               const std::function<void(std::uint8_t*)>& fill = {}, bool keepsTranslations = false);
  // Drops what may be translated of the stubs not placed (yet): a stub of
  // the engine's last machine, or the int3 there before.
  void dropUnplacedStubs();
  void checkRegion(std::uint64_t base, std::uint64_t size, const std::string& name) const;
  std::size_t deviceSpan(std::uint64_t address, std::size_t left);
  // Host memory of a piece of one page that the host may copy directly (no
  // code is translated from it): a live pool buffer, the tables, the stack.
  // Null when the engine has to do it; a GuestFault of kind HostAccess for
  // a pool page without a live buffer.
  std::uint8_t* directBytes(std::uint64_t address, std::size_t size, const char* what);
  // Machine::read into a buffer of the caller's.
  void readInto(std::uint64_t address, std::span<std::uint8_t> out);
  // Little-endian scalars of Machine::read and write, without a buffer on
  // the heap.
  template <typename T>
  T readScalar(std::uint64_t address);
  template <typename T>
  void writeScalar(std::uint64_t address, T value);
  void installHooks();

  // Hook bodies.
  void onBlock(std::uint64_t address, std::uint32_t size);
  void onCode(std::uint64_t address);
  void onDeviceAccess(uc_mem_type type, std::uint64_t address, int size, std::int64_t value);
  // An access that a memory hook saw: the device's when it lies in a window.
  void onWindowAccess(uc_mem_type type, std::uint64_t address, int size, std::int64_t value);
  bool onInvalidMemory(uc_mem_type type, std::uint64_t address, int size);
  void onInterrupt(std::uint32_t vector);
  bool onInvalidInstruction();

  void dispatchTrap(const Trap& trap);
  std::vector<std::uint64_t> readArgs(unsigned count);
  // The instruction at `at`, or a note when nothing is mapped there.
  std::string instructionText(std::uint64_t at);
  static constexpr std::size_t kInstructionBytes = 16;
  struct DecodedInstruction {
    std::array<std::uint8_t, kInstructionBytes> bytes{};
    std::size_t length = 0;  // of `bytes`, mapped
    std::string text;
  };
  std::unordered_map<std::uint64_t, DecodedInstruction> decoded;  // by address
  // Sets the report's pc with the instruction and symbol there.
  void pointAt(FaultReport& report, std::uint64_t pc);
  FaultReport makeReport(FaultKind kind, std::uint64_t address, unsigned width, std::string note);
  struct Injection {
    std::uint64_t status = 0;
    bool runService = false;
  };
  std::optional<Injection> injected(const std::string& name, unsigned ordinal) const;

  Machine& self;
  Mode mode;
  EventLog& log;
  Bus* bus;
  UnicornEngine engine;
  uc_engine* uc;
  Disassembler disassembler;

  std::vector<Region> regions;
  struct DirectRegion {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::uint8_t* host = nullptr;
  };
  std::vector<DirectRegion> direct;  // fixed regions on host memory without code
  std::vector<Window> deviceWindows;
  bool devicesMapped = false;
  std::vector<ImageRange> images;

  std::uint8_t* stubs = nullptr;  // host memory of the stubs region
  std::uint64_t tableNext = memory_map::kTablesBase;
  std::uint64_t sentinel = memory_map::kStubsBase;
  std::uint64_t nextStub = memory_map::kStubsBase + 16;
  // Guest code has run: an unplaced stub may have been translated as int3.
  bool stubsSettled = false;
  std::map<std::uint64_t, Trap> traps;
  std::map<std::string, unsigned, std::less<>> callCounts;
  // By service name, then ordinal (0: every call); found by the trap's name
  // without building a key.
  std::map<std::string, std::map<unsigned, Injection>, std::less<>> injections;

  unsigned depth = 0;
  std::uint64_t budget = 100'000'000;
  std::uint64_t deadline = UINT64_MAX;
  std::uint64_t instructions = 0;
  std::unordered_map<std::uint64_t, BlockInfo> blocks;
  std::vector<BlockObserver*> blockObservers;
  std::unique_ptr<coverage::ImageRecorder> coverage;  // when the process records coverage
  RecentCalls recentCalls;                            // what a fault report lists: this machine's calls only
  // In front of `blocks`, by address: the block hook runs on every block the
  // guest executes, and a hash lookup each time cost a tenth of a boot.
  struct CachedBlock {
    std::uint64_t address = ~std::uint64_t{0};
    BlockInfo info;
  };
  static constexpr std::size_t kBlockCacheSize = 4096;
  std::array<CachedBlock, kBlockCacheSize> blockCache;
  std::optional<FaultReport> pendingFault;
  std::exception_ptr pendingException;
  // Shown a guest fault before it is thrown, while the registers still hold
  // the faulting state (an attached debugger's stop).
  std::function<void(const FaultReport&)> onFault;

  GuardedPool pool;
  std::vector<std::string> errors;
};

}  // namespace emu

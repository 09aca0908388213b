// Private state of emu::Machine, shared by its translation units.
#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/cpu/disassembler.hpp"
#include "emu/cpu/guarded_pool.hpp"
#include "emu/cpu/machine.hpp"
#include "emu/hw/device.hpp"

namespace emu {

// Owns the Unicorn engine.
class UnicornEngine {
 public:
  explicit UnicornEngine(Mode mode);
  ~UnicornEngine();
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;
  uc_engine* get() const { return uc_; }

 private:
  uc_engine* uc_ = nullptr;
};

struct Machine::Impl {
  Impl(Machine& self, Mode mode, EventLog& log, Bus* bus);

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
  const Region* regionAt(std::uint64_t address) const;
  std::size_t deviceSpan(std::uint64_t address, std::size_t left);
  void installHooks();

  // Hook bodies.
  void onBlock(std::uint64_t address, std::uint32_t size);
  void onCode(std::uint64_t address);
  void onDeviceAccess(uc_mem_type type, std::uint64_t address, int size, std::int64_t value);
  bool onInvalidMemory(uc_mem_type type, std::uint64_t address, int size);
  void onInterrupt(std::uint32_t vector);
  bool onInvalidInstruction();

  void dispatchTrap(const Trap& trap);
  std::vector<std::uint64_t> readArgs(unsigned count);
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
  std::vector<Window> deviceWindows;
  bool devicesMapped = false;
  std::vector<ImageRange> images;

  std::uint64_t tableNext = memory_map::kTablesBase;
  std::uint64_t sentinel = memory_map::kStubsBase;
  std::uint64_t nextStub = memory_map::kStubsBase + 16;
  std::map<std::uint64_t, Trap> traps;
  std::map<std::string, unsigned, std::less<>> callCounts;
  std::map<std::pair<std::string, unsigned>, Injection> injections;

  unsigned depth = 0;
  std::uint64_t budget = 100'000'000;
  std::uint64_t deadline = UINT64_MAX;
  std::uint64_t instructions = 0;
  std::unordered_map<std::uint64_t, BlockInfo> blocks;
  std::optional<FaultReport> pendingFault;
  std::exception_ptr pendingException;

  GuardedPool pool;
  std::vector<std::string> errors;
};

}  // namespace emu

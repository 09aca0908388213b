// The process's Unicorn engines, started once and handed from one Machine
// to the next. Starting an engine initialises a whole emulated PC on its
// first use (about 2 ms, more than the rest of a boot's set-up), and
// unmapping a region costs the engine a TLB flush per page (9 ms for the
// 256 MiB of ECAM). So an engine goes back to the pool with the regions
// that every machine maps alike still mapped, and a test suite or a
// benchmark that builds hundreds of machines pays the start-up once per
// mode and process.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/cpu/host_pages.hpp"
#include "emu/cpu/machine.hpp"

namespace emu::engine_pool {

// A region an engine keeps mapped for its next machine.
struct KeptRegion {
  enum class Kind { Fixed, Image, DeviceWindow, PoolSlot };
  Kind kind = Kind::Fixed;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint32_t perms = 0;          // UC_PROT_*
  std::shared_ptr<HostPages> host;  // the memory behind it when mapped on host memory
  // Code translated from it stays valid: the next machine that takes the
  // region over compares the bytes and drops the translations itself when
  // they differ. Otherwise every translation from it goes on release.
  bool keepsTranslations = false;
};

// Where an engine's lasting hooks send their calls: the machine that holds
// the engine now. The hooks that every machine installs alike (on blocks, on
// the stubs' code, on faults) stay with the engine, because adding or
// deleting a block or code hook drops every translation of the engine.
struct HookSlot {
  void* owner = nullptr;   // the Machine::Impl holding the engine
  bool installed = false;  // the lasting hooks are in place
};

struct Lease {
  uc_engine* uc = nullptr;
  std::vector<KeptRegion> kept;  // still mapped; the machine takes them over or unmaps them
  HookSlot* hooks = nullptr;     // the engine's, as long as it lives
};

// An engine in `mode` with no hooks, an empty translation cache, the
// processor state of a freshly started engine, and nothing mapped but the
// regions in `kept`. std::runtime_error when Unicorn cannot start one.
Lease acquire(Mode mode);

// Takes an engine back: deletes `hooks` (those of the machine alone, not
// the lasting ones), drops the translations of every
// executable region that does not keep them, unmaps every region but those
// in `keep` and puts the processor state back to what it was when the
// engine started. An engine that cannot be wiped is
// closed instead.
void release(Mode mode, uc_engine* uc, std::span<const uc_hook> hooks, std::vector<KeptRegion> keep);

}  // namespace emu::engine_pool

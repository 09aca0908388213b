// Pool buffers on pages of their own, each ending exactly where an unmapped
// guard page begins, so that reading or writing one byte past the end
// faults. Freed pages are unmapped and their addresses never handed out
// again, so a use after free faults as well. The host memory behind freed
// pages is zeroed and serves later buffers (at new guest addresses), which
// spares the system a mapping per buffer.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/cpu/host_pages.hpp"
#include "emu/cpu/machine.hpp"

namespace emu {

class GuardedPool {
 public:
  GuardedPool(uc_engine* uc, std::uint64_t base, std::uint64_t end) : uc_(uc), next_(base), end_(end) {}
  // Unmaps the buffers still allocated before their host memory goes.
  ~GuardedPool();
  GuardedPool(const GuardedPool&) = delete;
  GuardedPool& operator=(const GuardedPool&) = delete;

  // 0 when the region is exhausted.
  std::uint64_t allocate(std::uint64_t size, std::uint32_t memoryType, std::string owner);

  enum class FreeResult { Freed, NotAllocated, AlreadyFreed };
  FreeResult release(std::uint64_t address);

  std::optional<PoolBuffer> find(std::uint64_t address) const;
  std::vector<PoolBuffer> outstanding() const;

 private:
  struct Block {
    PoolBuffer buffer;
    std::uint64_t pagesBase = 0;
    std::uint64_t pagesSize = 0;
    std::unique_ptr<HostPages> host;
  };
  std::unique_ptr<HostPages> hostFor(std::uint64_t pagesSize);
  uc_engine* uc_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::map<std::uint64_t, Block> live_;  // by buffer address, in allocation order of addresses
  std::set<std::uint64_t> freed_;
  std::map<std::uint64_t, std::vector<std::unique_ptr<HostPages>>> spare_;  // zeroed host memory by size
};

}  // namespace emu

// Pool buffers in slots: each slot is pages of its own, mapped once, with a
// page after it that is never mapped, and a buffer ends exactly where that
// guard page begins, so reading or writing one byte past the end faults.
//
// Mapping or unmapping a region makes the CPU emulator rebuild its whole
// memory map, so slots are not unmapped when their buffers are freed: a
// released slot stays mapped without permissions, and the first guest
// access to it faults where it happens. Slots are I/O regions over host
// memory (uc_mmio_map): changing their permissions costs the emulator no
// rebuild, and a guest store to them is cheaper than to its RAM, which
// checks every store for code to invalidate. A released slot waits in a
// quarantine of its size before it serves another buffer (at the same
// address), so a stale pointer faults until kPoolQuarantine more buffers of
// its size have been released. Slots stay mapped for the engine's next
// machine, which lays its buffers out as a fresh engine would and takes
// each slot over where it falls.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/cpu/engine_pool.hpp"
#include "emu/cpu/host_pages.hpp"
#include "emu/cpu/machine.hpp"

namespace emu {

class GuardedPool {
 public:
  // `kept`: slots that the engine's last machine left mapped.
  GuardedPool(uc_engine* uc, std::uint64_t base, std::uint64_t end, std::vector<engine_pool::KeptRegion> kept);
  // Unmaps the slots not handed back before their host memory goes.
  ~GuardedPool();
  GuardedPool(const GuardedPool&) = delete;
  GuardedPool& operator=(const GuardedPool&) = delete;

  // 0 when the region is exhausted. The buffer's pages are zero.
  std::uint64_t allocate(std::uint64_t size, std::uint32_t memoryType, std::string owner);

  enum class FreeResult { Freed, NotAllocated, AlreadyFreed };
  FreeResult release(std::uint64_t address);

  std::optional<PoolBuffer> find(std::uint64_t address) const;
  std::vector<PoolBuffer> outstanding() const;

  // Whether [address, address + size) lies in the pool's region.
  bool covers(std::uint64_t address, std::uint64_t size) const {
    return address >= base_ && address < end_ && size <= end_ - address;
  }
  // Whether every byte of [address, address + size) (within the region) is
  // on the pages of a live buffer.
  bool live(std::uint64_t address, std::uint64_t size) const;
  // Whether `address` is on a slot that holds no live buffer.
  bool dead(std::uint64_t address) const;
  // Host memory of [address, address + size) when it lies on one live
  // buffer's slot, else null.
  std::uint8_t* liveBytes(std::uint64_t address, std::uint64_t size) const;

  // The slots to leave mapped for the engine's next machine; the pool
  // holds none of them afterwards.
  std::vector<engine_pool::KeptRegion> handBack();

 private:
  enum class State : std::uint8_t { Spare, Live, Released };
  struct Slot {
    std::uint64_t base = 0;
    std::uint64_t pages = 0;          // the buffer's; the guard page follows
    std::shared_ptr<HostPages> host;  // null once unmapped
    State state = State::Spare;       // readable and writable only while Live
    bool clean = false;               // zero throughout: newly mapped and never used
  };
  struct Live {
    PoolBuffer buffer;
    std::size_t slot = 0;
  };
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  // Index into slots_ of the slot on `address`'s page, or kNoSlot.
  std::size_t slotAt(std::uint64_t address) const {
    if (address < base_) return kNoSlot;
    const std::uint64_t page = (address - base_) / memory_map::kPageSize;
    if (page >= pageSlot_.size() || pageSlot_[page] == 0) return kNoSlot;
    return pageSlot_[page] - 1;
  }
  void protect(Slot& slot, std::uint32_t perms);
  std::optional<std::size_t> newSlot(std::uint64_t pages);
  void place(std::size_t slot);
  void unmap(Slot& slot);

  uc_engine* uc_;
  std::uint64_t base_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> pageSlot_;  // per page from base_: slot index + 1, 0 for none
  std::map<std::uint64_t, Live> live_;   // by buffer address
  std::set<std::uint64_t> freed_;
  std::map<std::uint64_t, std::deque<std::size_t>> quarantine_;  // released slots by page count, oldest first
};

}  // namespace emu

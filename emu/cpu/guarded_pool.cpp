#include "emu/cpu/guarded_pool.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace emu {

using memory_map::kPageSize;

namespace {
constexpr std::uint32_t kSlotPerms = UC_PROT_READ | UC_PROT_WRITE;

// The guest's loads and stores on a slot, on the host memory behind it.
std::uint64_t readSlot(uc_engine*, std::uint64_t offset, unsigned size, void* host) {
  std::uint64_t value = 0;
  std::memcpy(&value, static_cast<const std::uint8_t*>(host) + offset, std::min<unsigned>(size, sizeof value));
  return value;
}
void writeSlot(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* host) {
  std::memcpy(static_cast<std::uint8_t*>(host) + offset, &value, std::min<unsigned>(size, sizeof value));
}
// Larger slots are not left to the next machine: an idle engine would hold
// their memory, and they are rare.
constexpr std::uint64_t kLargestKeptSlot = 16 * kPageSize;
}  // namespace

GuardedPool::GuardedPool(uc_engine* uc, std::uint64_t base, std::uint64_t end,
                         std::vector<engine_pool::KeptRegion> kept)
    : uc_(uc), base_(base), next_(base), end_(end) {
  for (engine_pool::KeptRegion& k : kept) {
    const std::uint64_t pages = k.size / kPageSize;
    const std::uint64_t first = (k.base - base_) / kPageSize;
    if (pageSlot_.size() < first + pages) pageSlot_.resize(first + pages);
    for (std::uint64_t p = 0; p < pages; ++p) pageSlot_[first + p] = static_cast<std::uint32_t>(slots_.size() + 1);
    slots_.push_back(Slot{k.base, pages, std::move(k.host), State::Spare});
  }
}

GuardedPool::~GuardedPool() {
  for (Slot& slot : slots_) unmap(slot);
}

void GuardedPool::unmap(Slot& slot) {
  if (!slot.host) return;
  uc_mem_unmap(uc_, slot.base, slot.pages * kPageSize);
  slot.host.reset();
  const std::uint64_t first = (slot.base - base_) / kPageSize;
  std::fill_n(pageSlot_.begin() + static_cast<std::ptrdiff_t>(first), slot.pages, 0u);
}

// The next slot of a fresh layout: the last machine's slot where it lies
// there already with the same size, else newly mapped pages.
std::optional<std::size_t> GuardedPool::newSlot(std::uint64_t pages) {
  const std::uint64_t pagesSize = pages * kPageSize;
  // The buffer's pages plus the guard page after them.
  if (pages > (end_ - next_) / kPageSize || end_ - next_ < pagesSize + kPageSize) return std::nullopt;
  const std::uint64_t at = next_;
  next_ = at + pagesSize + kPageSize;
  if (const std::size_t i = slotAt(at); i != kNoSlot && slots_[i].base == at && slots_[i].pages == pages) return i;
  // Spare slots in the way, the guard page included, go.
  const std::uint64_t first = (at - base_) / kPageSize;
  const std::uint64_t last = std::min<std::uint64_t>(first + pages + 1, pageSlot_.size());
  for (std::uint64_t p = first; p < last; ++p)
    if (pageSlot_[p]) unmap(slots_[pageSlot_[p] - 1]);
  auto host = std::make_shared<HostPages>(pagesSize);
  if (uc_mmio_map(uc_, at, pagesSize, readSlot, host->data(), writeSlot, host->data()) != UC_ERR_OK ||
      uc_mem_protect(uc_, at, pagesSize, UC_PROT_NONE) != UC_ERR_OK)
    throw std::runtime_error(fmt::format("pool: cannot map {} bytes at 0x{:x}", pagesSize, at));
  if (pageSlot_.size() < first + pages) pageSlot_.resize(first + pages);
  for (std::uint64_t p = 0; p < pages; ++p) pageSlot_[first + p] = static_cast<std::uint32_t>(slots_.size() + 1);
  slots_.push_back(Slot{at, pages, std::move(host), State::Spare, true});
  return slots_.size() - 1;
}

void GuardedPool::protect(Slot& slot, std::uint32_t perms) {
  if (uc_mem_protect(uc_, slot.base, slot.pages * kPageSize, perms) != UC_ERR_OK)
    throw std::runtime_error(fmt::format("pool: cannot protect the slot at 0x{:x}", slot.base));
}

// Makes a slot hold a new buffer: zero and accessible.
void GuardedPool::place(std::size_t i) {
  Slot& slot = slots_[i];
  if (!slot.clean) slot.host->zero();
  slot.clean = false;
  protect(slot, kSlotPerms);
  slot.state = State::Live;
}

std::uint64_t GuardedPool::allocate(std::uint64_t size, std::uint32_t memoryType, std::string owner) {
  // Rounded up without adding to `size`, which a guest may pass near 2^64.
  const std::uint64_t pages = size == 0 ? 1 : size / kPageSize + (size % kPageSize != 0);
  auto waiting = quarantine_.find(pages);
  std::optional<std::size_t> slot;
  if (waiting == quarantine_.end() || waiting->second.size() <= kPoolQuarantine) slot = newSlot(pages);
  // The oldest released slot of this size, once enough wait or when the
  // region has no room left.
  if (!slot && waiting != quarantine_.end() && !waiting->second.empty()) {
    slot = waiting->second.front();
    waiting->second.pop_front();
  }
  if (!slot) return 0;
  place(*slot);
  const std::uint64_t address = slots_[*slot].base + pages * kPageSize - size;
  live_[address] = Live{PoolBuffer{address, size, memoryType, std::move(owner)}, *slot};
  freed_.erase(address);
  return address;
}

GuardedPool::FreeResult GuardedPool::release(std::uint64_t address) {
  auto it = live_.find(address);
  if (it == live_.end()) return freed_.contains(address) ? FreeResult::AlreadyFreed : FreeResult::NotAllocated;
  const std::size_t i = it->second.slot;
  protect(slots_[i], UC_PROT_NONE);
  slots_[i].state = State::Released;
  quarantine_[slots_[i].pages].push_back(i);
  freed_.insert(address);
  live_.erase(it);
  return FreeResult::Freed;
}

bool GuardedPool::live(std::uint64_t address, std::uint64_t size) const {
  const std::uint64_t last = address + (size ? size - 1 : 0);
  for (std::uint64_t page = address & ~(kPageSize - 1); page <= last; page += kPageSize) {
    const std::size_t i = slotAt(page);
    if (i == kNoSlot || slots_[i].state != State::Live) return false;
  }
  return true;
}

bool GuardedPool::dead(std::uint64_t address) const {
  const std::size_t i = slotAt(address);
  return i != kNoSlot && slots_[i].state != State::Live;
}

std::uint8_t* GuardedPool::liveBytes(std::uint64_t address, std::uint64_t size) const {
  const std::size_t i = slotAt(address);
  if (i == kNoSlot || slots_[i].state != State::Live || size == 0) return nullptr;
  const Slot& slot = slots_[i];
  const std::uint64_t offset = address - slot.base;
  if (size > slot.pages * kPageSize - offset) return nullptr;
  return slot.host->data() + offset;
}

std::vector<engine_pool::KeptRegion> GuardedPool::handBack() {
  std::vector<engine_pool::KeptRegion> out;
  for (Slot& slot : slots_) {
    if (!slot.host) continue;
    if (slot.pages * kPageSize > kLargestKeptSlot) {
      unmap(slot);
      continue;
    }
    // Left without permissions: no page of it is memory of the next machine
    // until that one puts a buffer there.
    if (slot.state == State::Live) protect(slot, UC_PROT_NONE);
    out.push_back({engine_pool::KeptRegion::Kind::PoolSlot, slot.base, slot.pages * kPageSize, UC_PROT_NONE,
                   std::move(slot.host)});
  }
  slots_.clear();
  pageSlot_.clear();
  return out;
}

std::optional<PoolBuffer> GuardedPool::find(std::uint64_t address) const {
  auto it = live_.find(address);
  if (it == live_.end()) return std::nullopt;
  return it->second.buffer;
}

std::vector<PoolBuffer> GuardedPool::outstanding() const {
  std::vector<PoolBuffer> out;
  for (const auto& [address, entry] : live_) out.push_back(entry.buffer);
  return out;
}

}  // namespace emu

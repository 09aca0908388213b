#include "emu/cpu/guarded_pool.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace emu {

using memory_map::kPageSize;

namespace {
// Freed host memory kept per size; more is given back to the system.
constexpr std::size_t kSparePerSize = 16;
}  // namespace

GuardedPool::~GuardedPool() {
  for (const auto& [address, block] : live_) uc_mem_unmap(uc_, block.pagesBase, block.pagesSize);
}

std::unique_ptr<HostPages> GuardedPool::hostFor(std::uint64_t pagesSize) {
  auto& spare = spare_[pagesSize];
  if (spare.empty()) return std::make_unique<HostPages>(pagesSize);
  std::unique_ptr<HostPages> host = std::move(spare.back());
  spare.pop_back();
  return host;
}

std::uint64_t GuardedPool::allocate(std::uint64_t size, std::uint32_t memoryType, std::string owner) {
  // Rounded up without adding to `size`, which a guest may pass near 2^64.
  const std::uint64_t pages = size == 0 ? 1 : size / kPageSize + (size % kPageSize != 0);
  const std::uint64_t pagesSize = pages * kPageSize;
  // The buffer's pages plus the guard page after them.
  if (pages > (end_ - next_) / kPageSize || end_ - next_ < pagesSize + kPageSize) return 0;
  const std::uint64_t base = next_;
  std::unique_ptr<HostPages> host = hostFor(pagesSize);
  if (uc_mem_map_ptr(uc_, base, pagesSize, UC_PROT_READ | UC_PROT_WRITE, host->data()) != UC_ERR_OK)
    throw std::runtime_error(fmt::format("pool: cannot map {} bytes at 0x{:x}", pagesSize, base));
  next_ = base + pagesSize + kPageSize;
  const std::uint64_t address = base + pagesSize - size;
  live_[address] = Block{PoolBuffer{address, size, memoryType, std::move(owner)}, base, pagesSize, std::move(host)};
  return address;
}

GuardedPool::FreeResult GuardedPool::release(std::uint64_t address) {
  auto it = live_.find(address);
  if (it == live_.end()) return freed_.contains(address) ? FreeResult::AlreadyFreed : FreeResult::NotAllocated;
  Block& block = it->second;
  uc_mem_unmap(uc_, block.pagesBase, block.pagesSize);
  if (auto& spare = spare_[block.pagesSize]; spare.size() < kSparePerSize) {
    block.host->zero();
    spare.push_back(std::move(block.host));
  }
  freed_.insert(address);
  live_.erase(it);
  return FreeResult::Freed;
}

std::optional<PoolBuffer> GuardedPool::find(std::uint64_t address) const {
  auto it = live_.find(address);
  if (it == live_.end()) return std::nullopt;
  return it->second.buffer;
}

std::vector<PoolBuffer> GuardedPool::outstanding() const {
  std::vector<PoolBuffer> out;
  for (const auto& [address, block] : live_) out.push_back(block.buffer);
  return out;
}

}  // namespace emu

#include "emu/cpu/host_pages.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "emu/cpu/memory_map.hpp"

namespace emu {

HostPages::HostPages(std::uint64_t size) : size_((size + memory_map::kPageSize - 1) & ~(memory_map::kPageSize - 1)) {
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  bytes_ = static_cast<std::uint8_t*>(p);
}

HostPages::~HostPages() { munmap(bytes_, size_); }

void HostPages::zero() {
  // A few pages are cleared faster than the system can drop and refault them.
  constexpr std::uint64_t kClearedInPlace = 64 * 1024;
  if (size_ <= kClearedInPlace || madvise(bytes_, size_, MADV_DONTNEED) != 0) std::memset(bytes_, 0, size_);
}

}  // namespace emu

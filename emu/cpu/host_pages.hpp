// Page-aligned, zero-filled host memory that guest pages are mapped onto
// (uc_mem_map_ptr): the host fills it directly, at no cost in the engine,
// and can zero it again in one step when the pages are handed to another
// machine.
#pragma once
#include <cstdint>

namespace emu {

class HostPages {
 public:
  explicit HostPages(std::uint64_t size);  // rounded up to whole pages
  ~HostPages();
  HostPages(const HostPages&) = delete;
  HostPages& operator=(const HostPages&) = delete;

  std::uint8_t* data() const { return bytes_; }
  std::uint64_t size() const { return size_; }
  // Every byte 0 again; pages are given back to the system and come back
  // zero-filled when next touched.
  void zero();

 private:
  std::uint8_t* bytes_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace emu

// Something that watches the guest run, one translated block at a time:
// source-line coverage and the fuzzers' edge counters. The machine calls
// its observers from the block hook it has anyway, so a machine without
// observers pays nothing for them.
#pragma once
#include <cstdint>

namespace emu {

class BlockObserver {
 public:
  virtual ~BlockObserver() = default;
  // The guest is about to run the block of `size` bytes at `address`.
  virtual void onBlock(std::uint64_t address, std::uint32_t size) = 0;
};

}  // namespace emu

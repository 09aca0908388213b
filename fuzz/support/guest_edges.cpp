#include "guest_edges.hpp"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "emu/cpu/machine.hpp"
#include "emu/image/image.hpp"

namespace emu::fuzz {

namespace {

constexpr std::size_t kCounters = 1 << 16;

// libFuzzer reads counters placed in this section and clears them before
// every input (the event pairs of guest_coverage.cpp live there too).
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t counters[kCounters];

// Which counters any input of this process has bumped: the edges reached.
std::bitset<kCounters>& reached() {
  static auto* seen = [] {
    auto* bits = new std::bitset<kCounters>;  // read by the exit handler, after other statics are gone
    std::atexit([] { std::fprintf(stderr, "guest edges reached: %zu\n", reached().count()); });
    return bits;
  }();
  return *seen;
}

std::size_t edgeIndex(std::uint64_t from, std::uint64_t to) {
  std::uint64_t h = (from * 0x9E3779B97F4A7C15ull) ^ (to + 0x632BE59BD9B4E019ull + (from << 6) + (from >> 2));
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h % kCounters);
}

}  // namespace

GuestEdges::GuestEdges(Machine& machine, const LoadedImage& image)
    : machine_(machine),
      begin_(image.loadAddress),
      end_(image.loadAddress + image.memory.size()),
      rvaZero_(image.imageBase) {
  for (const ImageSection& s : image.sections) end_ = std::max(end_, s.address + s.size);
  reached();
  machine_.addBlockObserver(*this);
}

GuestEdges::~GuestEdges() { machine_.removeBlockObserver(*this); }

void GuestEdges::onBlock(std::uint64_t address, std::uint32_t) {
  if (address < begin_ || address >= end_) return;
  const std::uint64_t block = address - rvaZero_ + 1;
  const std::size_t index = edgeIndex(previous_, block);
  if (counters[index] != 0xFF) ++counters[index];
  reached().set(index);
  previous_ = block;
}

}  // namespace emu::fuzz

// The firmware's own branches as libFuzzer coverage. While a GuestEdges
// watches a machine, every transition from one translated block of the
// image to the next (the edge from the block that ran before it) bumps one
// of libFuzzer's extra counters, hashed from the two blocks' RVAs; so an
// input that takes a branch no service call or device access shows still
// counts as new coverage. Edges are kept by RVA, so a machine built afresh
// for each input, at the same place or not, gives the same counters.
//
// At exit the process prints how many distinct edges (by their hash) all
// its inputs reached: "guest edges reached: N".
#pragma once
#include <cstdint>

#include "emu/cpu/block_observer.hpp"

namespace emu {
class Machine;
struct LoadedImage;
}  // namespace emu

namespace emu::fuzz {

class GuestEdges : public BlockObserver {
 public:
  GuestEdges(Machine& machine, const LoadedImage& image);
  ~GuestEdges() override;
  GuestEdges(const GuestEdges&) = delete;
  GuestEdges& operator=(const GuestEdges&) = delete;

  // A new input starts: its first edge comes from nowhere, not from the
  // last block of the input before.
  void restart() { previous_ = 0; }
  void onBlock(std::uint64_t address, std::uint32_t size) override;

 private:
  Machine& machine_;
  std::uint64_t begin_, end_, rvaZero_;
  std::uint64_t previous_ = 0;  // RVA of the image's last block, plus one; 0 before the first
};

}  // namespace emu::fuzz

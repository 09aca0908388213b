// The BlockObserver of a machine whose run counts for coverage: every block
// inside one of the images it was told about is counted in a BlockHits by
// its RVA; blocks elsewhere (service stubs) are not. The count is taken as
// the block starts, so a block the guest faults in counts whole.
#pragma once
#include <cstdint>
#include <vector>

#include "emu/coverage/block_hits.hpp"
#include "emu/cpu/block_observer.hpp"

namespace emu {
struct LoadedImage;
}

namespace emu::coverage {

class ImageRecorder : public BlockObserver {
 public:
  explicit ImageRecorder(BlockHits& hits) : hits_(hits) {}
  void addImage(const LoadedImage& image);
  void onBlock(std::uint64_t address, std::uint32_t size) override;

 private:
  struct Range {
    std::uint64_t begin = 0, end = 0;  // guest addresses
    std::uint64_t rvaZero = 0;         // guest address of RVA 0
    BlockCounts* blocks = nullptr;
  };
  BlockHits& hits_;
  std::vector<Range> ranges_;
};

}  // namespace emu::coverage

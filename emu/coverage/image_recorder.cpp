/*
 * Turns guest addresses into block counts per image; blocks that run before their image is added
 * go uncounted.
 */
#include "emu/coverage/image_recorder.hpp"

#include <algorithm>

#include "emu/image/image.hpp"

namespace emu::coverage {

void ImageRecorder::addImage(const LoadedImage& image) {
  std::uint64_t end = image.loadAddress + image.memory.size();
  for (const ImageSection& s : image.sections) end = std::max(end, s.address + s.size);
  ranges_.push_back({image.loadAddress, end, image.imageBase, &hits_.image(image.path)});
}

void ImageRecorder::onBlock(std::uint64_t address, std::uint32_t size) {
  for (const Range& r : ranges_) {
    if (address < r.begin || address >= r.end) continue;
    // RVAs count from imageBase, which is kept apart from the load address that starts the range.
    ++(*r.blocks)[blockKey(address - r.rvaZero, size)];
    return;
  }
}

}  // namespace emu::coverage

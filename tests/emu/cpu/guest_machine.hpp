// Test support shared by the emulator suites: where the test guests land and
// how one is placed in a machine.
#pragma once
#include <filesystem>
#include <string_view>

#include "emu/cpu/machine.hpp"
#include "emu/image/image.hpp"

namespace emu::test {

inline std::filesystem::path guestImagePath(std::string_view file) {
  return std::filesystem::path(BOARDFW_GUEST_DIR) / file;
}

// Loads a test guest at the first image address and maps it.
inline LoadedImage loadGuest(Machine& machine, std::string_view file, std::uint64_t base = memory_map::kImagesBase) {
  LoadedImage image = loadImage(guestImagePath(file), base);
  machine.mapImage(image);
  return image;
}

}  // namespace emu::test

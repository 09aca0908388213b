// Images loaded before, kept per file so that a process that boots the same
// images again and again (a fuzzer, a fault sweep, the benchmark) parses and
// relocates each image and reads its map file once. An entry serves a load
// only while the image and its map file hold the same bytes on disk, and for
// the same load address and map-file rule; a failed load is never kept, so a
// bad image is refused with its error every time. Only images that must have
// their map file (the ones a machine boots) are kept; one read only for its
// bytes, a fuzzer's scratch file for one, is loaded every time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "emu/image/image.hpp"

namespace emu {

LoadedImage cachedImage(const std::filesystem::path& path, std::uint64_t imageBase, MapFile map,
                        const std::function<LoadedImage()>& load);

}  // namespace emu

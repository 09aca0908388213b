// Moving a PE32, PE32+ or TE image to the address it will execute at, as a
// platform build does for an image that runs in place from a firmware
// volume: every base relocation applied and the image base updated.
#pragma once

#include <cstdint>
#include <span>

#include "pecoff/pecoff.hpp"

namespace fwfs {

// The image base that puts the image's first byte at `address`. For PE the
// two are one; a TE image lacks the StrippedSize bytes of headers in front
// of its 40-byte header, so its image base lies StrippedSize - 40 below.
std::uint64_t imageBaseAt(const pecoff::Image& image, std::uint64_t address);
// The address of the first byte of `image` when it is linked for its
// current image base.
std::uint64_t loadAddressOf(const pecoff::Image& image);

// Rebases the image in `file` so that its first byte executes at `address`.
// Throws pecoff::Error or fwfs::Error when the image is malformed, has no
// relocations but must move, carries a relocation type other than HIGHLOW
// (PE32, TE) or DIR64 (PE32+), or the new base does not fit the image.
void rebaseImage(std::span<std::uint8_t> file, std::uint64_t address);

}  // namespace fwfs

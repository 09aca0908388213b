/*
 * Moves a PE or TE image held in a byte buffer to a new execution address, in place. rebaseImage
 * parses the headers, gets the new image base from imageBaseAt, adds the difference to each
 * relocated word and writes the base field last. loadAddressOf is the inverse of imageBaseAt.
 */
#include "rebase.hpp"

#include <fmt/format.h>

#include "error.hpp"

namespace fwfs {

std::uint64_t imageBaseAt(const pecoff::Image& image, std::uint64_t address) {
  if (!image.isTe()) return address;
  const std::uint64_t stripped = image.strippedSize;
  // Compared before subtracting because the unsigned result would wrap. With 0x200 stripped bytes,
  // address 0x1000 gives 0x1000 + 0x28 - 0x200 = 0xE28.
  if (address + pecoff::kTeHeaderSize < stripped) {
    throw Error(fmt::format("TE image cannot start at {:#x}: its image base would lie below 0", address));
  }
  return address + pecoff::kTeHeaderSize - stripped;
}

std::uint64_t loadAddressOf(const pecoff::Image& image) {
  if (!image.isTe()) return image.imageBase;
  return image.imageBase + image.strippedSize - pecoff::kTeHeaderSize;
}

void rebaseImage(std::span<std::uint8_t> file, std::uint64_t address) {
  const pecoff::Bytes bytes(file.data(), file.size());
  const pecoff::Image image = pecoff::parse(bytes);
  const std::uint64_t newBase = imageBaseAt(image, address);
  const bool wide = image.is64();
  // The end may equal 4 GiB: 0x1000 bytes at 0xFFFFF000 still fit.
  if (!wide && newBase + image.sizeOfImage > 0x100000000ull) {
    throw Error(fmt::format("a 32-bit image of {:#x} bytes cannot run at {:#x}", image.sizeOfImage, address));
  }
  // Moving down relies on wraparound: from 0x2000 to 0x1000 the delta is 0xFFFFFFFFFFFFF000, and a
  // 32-bit word 0x2010 becomes 0x1010 after truncation.
  const std::uint64_t delta = newBase - image.imageBase;  // modulo 2^64
  // Returning here lets an image without relocations pass when it already has the right base.
  if (delta == 0) return;
  const std::vector<pecoff::Relocation> relocations = pecoff::relocations(image, bytes);
  if (relocations.empty()) {
    throw Error(
        fmt::format("image has no base relocations, so it cannot move from {:#x} to {:#x}", image.imageBase, newBase));
  }
  for (const pecoff::Relocation& r : relocations) {
    if (r.type == pecoff::kRelHighLow && !wide) {
      const std::size_t off = image.fileOffsetOf(r.rva, 4, "relocated word");
      pecoff::writeU32(file, off, static_cast<std::uint32_t>(pecoff::readU32(bytes, off, "relocated word") + delta));
    } else if (r.type == pecoff::kRelDir64 && wide) {
      const std::size_t off = image.fileOffsetOf(r.rva, 8, "relocated word");
      pecoff::writeU64(file, off, pecoff::readU64(bytes, off, "relocated word") + delta);
    } else {
      // Relocations earlier in the list are already applied to `file` when this throws.
      throw Error(fmt::format("relocation at RVA {:#x} has type {} ({}), which a {} image cannot carry", r.rva, r.type,
                              pecoff::relocationTypeName(r.type), pecoff::formatName(image.format)));
    }
  }
  // The image base field: TE header offset 16 (u64), PE32 optional header
  // offset 28 (u32), PE32+ optional header offset 24 (u64).
  if (image.isTe()) {
    pecoff::writeU64(file, 16, newBase);
  } else if (wide) {
    pecoff::writeU64(file, image.optionalHeaderOffset + 24, newBase);
  } else {
    pecoff::writeU32(file, image.optionalHeaderOffset + 28, static_cast<std::uint32_t>(newBase));
  }
}

}  // namespace fwfs

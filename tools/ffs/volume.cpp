/*
 * Reads firmware volumes into VolumeView and builds new ones. For reading, looksLikeVolume does
 * the cheap bounds checks that parseVolume and findVolumes depend on; parseVolume throws when the
 * layout cannot be followed and otherwise collects faults in `problems`. For building, makeVolume
 * sizes the buffer, writes and seals the header, then has placeFile put in the files one by one.
 * Offsets and data alignment count from the start of the volume.
 */
#include "volume.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "error.hpp"
#include "pecoff/pecoff.hpp"
#include "pi.hpp"

namespace fwfs {

namespace {

// Adds little-endian 16-bit words modulo 2^16. A valid header, its checksum field included, adds
// up to 0. An odd last byte is left out.
std::uint16_t headerSum(Bytes header) {
  unsigned s = 0;
  for (std::size_t i = 0; i + 1 < header.size(); i += 2) s += header[i] | header[i + 1] << 8;
  return static_cast<std::uint16_t>(s);
}

// True for an empty span, so a volume filled to its end passes the free-space check.
bool allBytes(Bytes b, std::uint8_t v) {
  return std::all_of(b.begin(), b.end(), [v](std::uint8_t x) { return x == v; });
}

// The offset of the first file. The extended header usually lies inside a
// pad file right after the header; when it does not, files follow it.
std::size_t firstFileOffset(Bytes volume, const VolumeView& v, std::size_t extSize) {
  const std::size_t first = alignUp(v.headerLength, pi::kVolumeFileAlignment);
  // Past this test the extended header starts at or after `first`, and parseVolume has checked
  // that it ends within the volume, so the subtraction below cannot wrap.
  if (v.extHeaderOffset == 0 || v.extHeaderOffset < first) return first;
  if (volume.size() - first >= pi::kFileHeaderSize) {
    const FileView f = parseFile(volume.subspan(0, v.length), first);
    // The first file counts as the container if it reaches the end of the extended header: a file
    // of 0x30 bytes at 0x48 ends at 0x78 and covers 0x14 bytes at 0x60, which end at 0x74.
    if (f.offset + f.size >= v.extHeaderOffset + extSize) return first;
  }
  return alignUp(v.extHeaderOffset + extSize, pi::kVolumeFileAlignment);
}

}  // namespace

bool VolumeView::erasePolarity() const { return (attributes & pi::kFvbErasePolarity) != 0; }

// The attribute field holds an exponent: 4 means 16 bytes.
std::size_t VolumeView::alignment() const {
  return std::size_t{1} << ((attributes & pi::kFvbAlignmentMask) >> pi::kFvbAlignmentShift);
}

// Returns the first match. Pad files are passed over, as makePadFile gives them one shared name
// that identifies nothing.
std::optional<FileView> VolumeView::find(const Guid& file) const {
  for (const FileView& f : files)
    if (f.name == file && f.type != pi::kFileTypePad) return f;
  return std::nullopt;
}

std::string VolumeView::label() const { return name ? name->str() : "with file system " + fileSystem.str(); }

bool looksLikeVolume(Bytes data, std::size_t offset) {
  if (offset > data.size() || data.size() - offset < pi::kVolumeHeaderFixedSize + 2 * pi::kBlockMapEntrySize) {
    return false;
  }
  const Bytes h = data.subspan(offset);
  if (pecoff::readU32(h, 0x28, "volume header") != pi::kVolumeSignature) return false;
  const std::uint64_t length = pecoff::readU64(h, 0x20, "volume header");
  const std::uint16_t headerLength = pecoff::readU16(h, 0x30, "volume header");
  // Callers slice by these lengths and advance by `length`, so both must be in range and above 0.
  // The checksum is not looked at here.
  return headerLength >= pi::kVolumeHeaderFixedSize + pi::kBlockMapEntrySize && length >= headerLength &&
         length <= h.size();
}

VolumeView parseVolume(Bytes volume) {
  if (!looksLikeVolume(volume, 0)) {
    // 0x2C bytes just reach the end of the signature; when it is present, the message can say
    // which bound failed.
    if (volume.size() >= 0x2C && pecoff::readU32(volume, 0x28, "volume header") == pi::kVolumeSignature) {
      if (volume.size() < pi::kVolumeHeaderFixedSize + 2 * pi::kBlockMapEntrySize) {
        throw Error(fmt::format("truncated volume header: {:#x} bytes", volume.size()));
      }
      throw Error(fmt::format("volume header: length {:#x} or header length {:#x} does not fit in {:#x} bytes",
                              pecoff::readU64(volume, 0x20, "volume header"),
                              pecoff::readU16(volume, 0x30, "volume header"), volume.size()));
    }
    throw Error("not a firmware volume (no _FVH signature at offset 0x28)");
  }
  VolumeView v;
  v.fileSystem = guidAt(volume, 0x10);
  v.length = static_cast<std::size_t>(pecoff::readU64(volume, 0x20, "volume header"));
  v.attributes = pecoff::readU32(volume, 0x2C, "volume header");
  v.headerLength = pecoff::readU16(volume, 0x30, "volume header");
  v.checksum = pecoff::readU16(volume, 0x32, "volume header");
  v.extHeaderOffset = pecoff::readU16(volume, 0x34, "volume header");
  v.revision = volume[0x37];
  // Cuts off whatever follows the volume in a larger image, so the file walk and the free-space
  // check stop at its end.
  const Bytes fv = volume.subspan(0, v.length);

  if (v.headerLength % 2 != 0) v.problems.push_back(fmt::format("header length {:#x} is odd", v.headerLength));
  const std::uint16_t sum = headerSum(fv.subspan(0, v.headerLength));
  // `sum` is the amount by which the total is off, so subtracting it from the stored value gives
  // the right one: stored 0x1234 with sum 0x10 expects 0x1224.
  if (sum != 0) {
    v.problems.push_back(fmt::format("volume header checksum {:#06x} is invalid, expected {:#06x}", v.checksum,
                                     static_cast<std::uint16_t>(v.checksum - sum)));
  }
  if (v.revision != pi::kVolumeRevision) v.problems.push_back(fmt::format("revision {} is not 2", v.revision));

  // Block map: entries up to {0, 0}, all within the header.
  std::uint64_t mapped = 0;
  bool ended = false;
  for (std::size_t off = pi::kVolumeHeaderFixedSize; off + pi::kBlockMapEntrySize <= v.headerLength;
       off += pi::kBlockMapEntrySize) {
    BlockMapEntry e{pecoff::readU32(fv, off, "block map"), pecoff::readU32(fv, off + 4, "block map")};
    if (e.count == 0 && e.length == 0) {
      ended = true;
      break;
    }
    v.blockMap.push_back(e);
    // Widened before multiplying, because the product of two 32-bit values may need 64 bits.
    mapped += static_cast<std::uint64_t>(e.count) * e.length;
  }
  if (!ended) v.problems.push_back("block map has no {0, 0} end within the header");
  if (mapped != v.length) {
    v.problems.push_back(fmt::format("block map covers {:#x} bytes, volume length is {:#x}", mapped, v.length));
  }

  std::size_t extSize = 0;
  if (v.extHeaderOffset != 0) {
    // 20 bytes hold the name GUID and the 32-bit size after it, the least needed to read both.
    if (v.extHeaderOffset + 20u > v.length) {
      throw Error(fmt::format("extended header at {:#x} runs past the end of the volume", v.extHeaderOffset));
    }
    v.name = guidAt(fv, v.extHeaderOffset);
    extSize = pecoff::readU32(fv, v.extHeaderOffset + 16u, "extended header");
    if (extSize < 20 || v.extHeaderOffset + extSize > v.length) {
      throw Error(fmt::format("extended header at {:#x}: size {:#x} does not fit", v.extHeaderOffset, extSize));
    }
  }

  v.holdsFiles = v.fileSystem == pi::kFfs2FileSystem || v.fileSystem == pi::kFfs3FileSystem;
  if (!v.holdsFiles) {
    // The contents of any other file system are not examined; the volume counts as full, with no
    // free space.
    v.freeOffset = v.length;
    return v;
  }
  const std::uint8_t erased = v.eraseByte();
  std::size_t off = firstFileOffset(fv, v, extSize);
  while (off + pi::kFileHeaderSize <= v.length) {
    // A whole file header of erased bytes ends the walk. An Error from parseFile ends it too, and
    // with it the parse of the volume.
    if (allBytes(fv.subspan(off, pi::kFileHeaderSize), erased)) break;  // free space
    FileView f = parseFile(fv, off);
    for (std::string& p : f.problems(v.erasePolarity())) v.problems.push_back(std::move(p));
    if (f.size > pi::kMaxFileSize && v.fileSystem == pi::kFfs2FileSystem) {
      v.problems.push_back(fmt::format("file {} at {:#x}: large file in an FFS2 volume", f.name.str(), off));
    }
    const std::size_t align = f.dataAlignment();
    // The data must be aligned, not the header: with a 0x18-byte header and alignment 0x1000,
    // `off` 0xFE8 is right.
    if ((off + f.headerSize) % align != 0) {
      v.problems.push_back(fmt::format("file {} at {:#x}: data not aligned to {:#x}", f.name.str(), off, align));
    }
    v.files.push_back(f);
    off = alignUp(off + f.size, pi::kVolumeFileAlignment);
  }
  // Rounding up may step past the end, where subspan must not start. The check below also covers a
  // tail too short for a file header, which the loop does not look at.
  v.freeOffset = std::min(off, v.length);
  if (!allBytes(fv.subspan(v.freeOffset), erased)) {
    v.problems.push_back(fmt::format("free space from {:#x} holds data that is not erased", v.freeOffset));
  }
  return v;
}

std::vector<VolumeAt> findVolumes(Bytes image) {
  std::vector<VolumeAt> out;
  std::size_t off = 0;
  while (off < image.size()) {
    if (looksLikeVolume(image, off)) {
      // An Error from parseVolume ends the whole search, unlike in listFirmware, which records it
      // and goes on.
      VolumeAt at{off, parseVolume(image.subspan(off))};
      off += at.volume.length;
      out.push_back(std::move(at));
    } else {
      off += pi::kVolumeFileAlignment;
    }
  }
  return out;
}

Buffer makePadFile(std::size_t size, bool erasePolarity) {
  if (size < pi::kFileHeaderSize)
    throw Error(fmt::format("a pad file of {:#x} bytes is smaller than its header", size));
  // `size` includes the header, so a size of exactly one header gives an empty body.
  const Buffer body(size - pi::kFileHeaderSize, erasePolarity ? 0xFF : 0x00);
  return makeFile(pi::kPadFileName, pi::kFileTypePad, 0, body, erasePolarity);
}

std::size_t placeFile(std::span<std::uint8_t> volume, std::size_t from, Bytes file, bool erasePolarity) {
  const FileView f = parseFile(file, 0);
  const std::size_t align = f.dataAlignment();
  from = alignUp(from, pi::kVolumeFileAlignment);
  std::size_t at = from;
  if (align > pi::kVolumeFileAlignment) {
    // Aligns the data and steps back by the header. With `from` 0x60, a 0x18-byte header and
    // alignment 0x10, 0x78 rounds to 0x80 and `at` is 0x68; the gap of 8 cannot hold a pad file's
    // header, so `at` moves on to 0x78.
    at = alignUp(from + f.headerSize, align) - f.headerSize;
    // A gap must be empty or hold a pad file.
    while (at != from && at - from < pi::kFileHeaderSize) at += align;
  }
  if (at > volume.size() || volume.size() - at < f.size) {
    throw Error(
        fmt::format("file {} ({:#x} bytes, data aligned to {:#x}) does not fit: the volume has {:#x} bytes free",
                    f.name.str(), f.size, align, volume.size() > from ? volume.size() - from : 0));
  }
  // The pad file fills the gap exactly, so a reader stepping from file to file arrives at `at`.
  // Left erased, the gap could pass for the start of free space in parseVolume.
  if (at != from) {
    const Buffer pad = makePadFile(at - from, erasePolarity);
    std::copy(pad.begin(), pad.end(), volume.begin() + static_cast<std::ptrdiff_t>(from));
  }
  std::copy(file.begin(), file.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
  sealFile(volume.subspan(at, f.size), erasePolarity);
  return at;
}

// Call this once the other header fields are final; the length to sum is read back from offset
// 0x30.
void sealVolumeHeader(std::span<std::uint8_t> volume) {
  const std::uint16_t headerLength = pecoff::readU16(volume, 0x30, "volume header");
  // Zeroed first so that the old checksum does not count in the sum.
  pecoff::writeU16(volume, 0x32, 0);
  const std::uint16_t sum = headerSum(Bytes(volume).subspan(0, headerLength));
  // A sum of 0x1234 gives 0xEDCC. A sum of 0 gives 0x10000, which the cast turns into 0.
  pecoff::writeU16(volume, 0x32, static_cast<std::uint16_t>(0x10000 - sum));
}

// `blockSize` must not be 0, since the rounding and the block count both divide by it. The files
// keep the order given.
Buffer makeVolume(const std::vector<Buffer>& files, std::size_t blockSize, std::size_t alignment) {
  constexpr std::size_t kHeaderLength = pi::kVolumeHeaderFixedSize + 2 * pi::kBlockMapEntrySize;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    throw Error(fmt::format("volume alignment {:#x} is not a power of two", alignment));
  }
  // File data is aligned relative to the volume start, so the volume itself takes on the strictest
  // alignment among its files.
  std::size_t need = kHeaderLength, align = std::max(alignment, pi::kVolumeFileAlignment);
  for (const Buffer& file : files) {
    const FileView f = parseFile(file, 0);
    align = std::max(align, f.dataAlignment());
    // An upper bound on what placeFile uses: the gap before a file stays below its data alignment
    // plus one file header. Room not used remains free space.
    need = alignUp(need, pi::kVolumeFileAlignment) + f.size + f.dataAlignment() + pi::kFileHeaderSize;
  }
  const std::size_t length = alignUp(need, blockSize);
  // 0xFF is the erased state that goes with the `true` passed to placeFile below.
  Buffer fv(length, 0xFF);
  // These zeros also supply the {0, 0} end of the block map and an extended header offset of 0,
  // meaning none.
  std::fill(fv.begin(), fv.begin() + kHeaderLength, 0);
  std::copy(pi::kFfs2FileSystem.bytes.begin(), pi::kFfs2FileSystem.bytes.end(), fv.begin() + 0x10);
  pecoff::writeU64(fv, 0x20, length);
  pecoff::writeU32(fv, 0x28, pi::kVolumeSignature);
  // countr_zero gives the exponent that VolumeView::alignment turns back into bytes: 0x1000 is
  // stored as 12.
  pecoff::writeU32(fv, 0x2C,
                   pi::kFvbMappedFlash | static_cast<std::uint32_t>(std::countr_zero(align)) << pi::kFvbAlignmentShift);
  pecoff::writeU16(fv, 0x30, kHeaderLength);
  fv[0x37] = pi::kVolumeRevision;
  pecoff::writeU32(fv, pi::kVolumeHeaderFixedSize, static_cast<std::uint32_t>(length / blockSize));
  pecoff::writeU32(fv, pi::kVolumeHeaderFixedSize + 4, static_cast<std::uint32_t>(blockSize));
  sealVolumeHeader(fv);
  std::size_t off = kHeaderLength;
  for (const Buffer& file : files) {
    const std::size_t at = placeFile(fv, off, file, true);
    // This may be an unaligned end; placeFile rounds it up for the next file.
    off = at + parseFile(file, 0).size;
  }
  return fv;
}

}  // namespace fwfs

/*
 * Encodes and decodes FFS files. parseFile turns bytes into a FileView after checking just the
 * bounds, and FileView::problems then compares the stored checksums and state with recomputed
 * ones, so a caller can still describe a damaged file. In the other direction makeFile lays out
 * header and data and hands over to sealFile, which fills in state and checksums last. Both
 * directions share the same checksum helpers, so a sealed file passes problems() for the polarity
 * it was sealed with.
 */
#include "ffs_file.hpp"

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "error.hpp"
#include "pecoff/pecoff.hpp"
#include "pi.hpp"

namespace fwfs {

namespace {

// The sum may wrap in `unsigned` without harm: 2^32 is a multiple of 256, so the low byte stays
// right.
std::uint8_t sum8(Bytes b) {
  unsigned s = 0;
  for (std::uint8_t v : b) s += v;
  return static_cast<std::uint8_t>(s);
}

// The header checksum makes the header sum to zero, counting the state and
// the file checksum as zero.
std::uint8_t headerChecksumOf(Bytes header) {
  unsigned s = sum8(header);
  // The subtraction may go below zero and wrap, which the mask undoes. With a sum of 0x10 and
  // 0x1A7 in the three bytes, the low byte is 0x69 and the checksum 0x97, and 0x69 + 0x97 is
  // 0x100.
  s -= header[0x10] + header[0x11] + header[0x17];
  return static_cast<std::uint8_t>(0x100 - (s & 0xFF));
}

// Without the checksum attribute the field holds a fixed value, whatever the data. With it, data
// and checksum add up to zero modulo 256: a sum of 0x34 gives 0xCC.
std::uint8_t dataChecksumOf(std::uint8_t attributes, Bytes data) {
  if ((attributes & pi::kAttribChecksum) == 0) return pi::kFixedFileChecksum;
  return static_cast<std::uint8_t>(0x100 - sum8(data));
}

// Alignments the 3-bit field can name, without and with the second
// alignment attribute.
constexpr std::size_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
// Continues where the first table stops, doubling from 128 KiB to 16 MiB.
constexpr std::size_t kAlignments2[] = {128u << 10, 256u << 10, 512u << 10, 1u << 20,
                                        2u << 20,   4u << 20,   8u << 20,   16u << 20};

}  // namespace

// The field picks the entry and the second attribute picks the table: field 3 is 512 bytes, or 1
// MiB with the attribute set.
std::size_t alignmentFromAttributes(std::uint8_t attributes) {
  const unsigned field = (attributes & pi::kAttribDataAlignmentMask) >> pi::kAttribDataAlignmentShift;
  return (attributes & pi::kAttribDataAlignment2) ? kAlignments2[field] : kAlignments[field];
}

// Both tables ascend and the second starts above the end of the first, so the first entry that is
// large enough is the smallest one. A request for 32 is rounded up to 128, and 0 or 1 gives field
// 0.
std::uint8_t alignmentAttribute(std::size_t alignment) {
  for (unsigned i = 0; i < 8; ++i) {
    if (kAlignments[i] >= alignment) return static_cast<std::uint8_t>(i << pi::kAttribDataAlignmentShift);
  }
  for (unsigned i = 0; i < 8; ++i) {
    if (kAlignments2[i] >= alignment) {
      return static_cast<std::uint8_t>(i << pi::kAttribDataAlignmentShift | pi::kAttribDataAlignment2);
    }
  }
  throw Error(fmt::format("alignment {:#x} is larger than a file can ask for (16 MiB)", alignment));
}

std::size_t FileView::dataAlignment() const { return alignmentFromAttributes(attributes); }

bool FileView::hasSections() const { return type != pi::kFileTypeRaw && type != pi::kFileTypePad; }

// Where erased flash reads as ones, a state bit is set by clearing it, so the byte is stored
// inverted.
std::uint8_t validState(bool erasePolarity) {
  return erasePolarity ? static_cast<std::uint8_t>(~pi::kStateValidFile) : pi::kStateValidFile;
}

FileView parseFile(Bytes buffer, std::size_t offset) {
  // The offset is compared first so that the subtraction cannot wrap.
  if (offset > buffer.size() || buffer.size() - offset < pi::kFileHeaderSize) {
    throw Error(fmt::format("file at {:#x}: truncated header ({:#x} bytes left, needs {:#x})", offset,
                            offset > buffer.size() ? 0 : buffer.size() - offset, pi::kFileHeaderSize));
  }
  FileView f;
  f.offset = offset;
  f.name = guidAt(buffer, offset);
  f.headerChecksum = buffer[offset + 0x10];
  f.fileChecksum = buffer[offset + 0x11];
  f.type = buffer[offset + 0x12];
  f.attributes = buffer[offset + 0x13];
  f.state = buffer[offset + 0x17];
  f.headerSize = pi::kFileHeaderSize;
  std::size_t size = common::loadLe(&buffer[offset + 0x14], 3);  // 24-bit size
  if (f.attributes & pi::kAttribLargeFile) {
    f.headerSize = pi::kFileHeader2Size;
    if (buffer.size() - offset < f.headerSize) {
      throw Error(fmt::format("file {} at {:#x}: truncated large-file header", f.name.str(), offset));
    }
    // The 64-bit size lies just behind the 24-byte header, so it is read after the check that the
    // longer header is there.
    const std::uint64_t extended = pecoff::readU64(buffer, offset + 0x18, "file header");
    // Checked before the cast to size_t, which could cut a huge value down to a plausible one
    // where size_t has 32 bits.
    if (extended > buffer.size()) {
      throw Error(
          fmt::format("file {} at {:#x}: size {:#x} runs past the end of the data", f.name.str(), offset, extended));
    }
    size = static_cast<std::size_t>(extended);
  }
  // This keeps `size - f.headerSize` below from wrapping; a file that is just a header passes with
  // empty data.
  if (size < f.headerSize) {
    throw Error(fmt::format("file {} at {:#x}: size {:#x} is smaller than its header", f.name.str(), offset, size));
  }
  if (size > buffer.size() - offset) {
    throw Error(fmt::format("file {} at {:#x}: size {:#x} runs past the end of the data ({:#x} bytes left)",
                            f.name.str(), offset, size, buffer.size() - offset));
  }
  f.size = size;
  // Both spans point into `buffer`, which must outlive the view.
  f.header = buffer.subspan(offset, f.headerSize);
  f.data = buffer.subspan(offset + f.headerSize, size - f.headerSize);
  return f;
}

std::vector<std::string> FileView::problems(bool erasePolarity) const {
  std::vector<std::string> out;
  const std::string who = fmt::format("file {} at {:#x}", name.str(), offset);
  const std::uint8_t wantHeader = headerChecksumOf(header);
  if (wantHeader != headerChecksum) {
    out.push_back(
        fmt::format("{}: header checksum {:#04x} is invalid, expected {:#04x}", who, headerChecksum, wantHeader));
  }
  const std::uint8_t wantData = dataChecksumOf(attributes, data);
  if (wantData != fileChecksum) {
    out.push_back(fmt::format("{}: data checksum {:#04x} is invalid, expected {:#04x}{}", who, fileChecksum, wantData,
                              (attributes & pi::kAttribChecksum) ? "" : " (file has no checksum attribute)"));
  }
  // Undoes the inversion, so that the tests below work on set bits for either polarity. The
  // messages print the byte as stored.
  const std::uint8_t st = erasePolarity ? static_cast<std::uint8_t>(~state) : state;
  // The highest state bit set is the state the file is in.
  if ((st & (pi::kStateHeaderInvalid | pi::kStateDeleted)) != 0) {
    out.push_back(fmt::format("{}: state {:#04x} marks the file deleted or invalid", who, state));
  } else if ((st & pi::kStateValidFile) != pi::kStateValidFile) {
    out.push_back(fmt::format("{}: state {:#04x} marks the file incompletely written", who, state));
  }
  return out;
}

// The span must hold exactly one file, since the data checksum runs to its end, and the size and
// attributes must already be final. The attributes decide both the header length and the kind of
// data checksum.
void sealFile(std::span<std::uint8_t> file, bool erasePolarity) {
  const std::size_t headerSize = (file[0x13] & pi::kAttribLargeFile) ? pi::kFileHeader2Size : pi::kFileHeaderSize;
  const Bytes header(file.data(), headerSize);
  file[0x17] = validState(erasePolarity);
  file[0x11] = dataChecksumOf(file[0x13], Bytes(file).subspan(headerSize));
  file[0x10] = 0;
  file[0x10] = headerChecksumOf(header);
}

Buffer makeFile(const Guid& name, std::uint8_t type, std::uint8_t attributes, Bytes data, bool erasePolarity) {
  // The large-file bit follows from the new size alone; attributes taken from an existing file may
  // carry it from an earlier size.
  attributes = static_cast<std::uint8_t>(attributes & ~pi::kAttribLargeFile);
  std::size_t size = data.size() + pi::kFileHeaderSize;
  const bool large = size > pi::kMaxFileSize;
  // The longer header counts towards the size as well. The 24-bit size field then stays zero, and
  // the real size goes to 0x18.
  if (large) size = data.size() + pi::kFileHeader2Size;
  Buffer file(large ? pi::kFileHeader2Size : pi::kFileHeaderSize, 0);
  std::copy(name.bytes.begin(), name.bytes.end(), file.begin());
  file[0x12] = type;
  if (large) {
    file[0x13] = attributes | pi::kAttribLargeFile;
    pecoff::writeU64(file, 0x18, size);
  } else {
    file[0x13] = attributes;
    file[0x14] = static_cast<std::uint8_t>(size);
    file[0x15] = static_cast<std::uint8_t>(size >> 8);
    file[0x16] = static_cast<std::uint8_t>(size >> 16);
  }
  file.insert(file.end(), data.begin(), data.end());
  // Sealing comes last because the checksums cover the header fields and data written above.
  sealFile(file, erasePolarity);
  return file;
}

const char* fileTypeName(std::uint8_t type) {
  switch (type) {
    case pi::kFileTypeRaw: return "raw";
    case pi::kFileTypeFreeform: return "freeform";
    case pi::kFileTypeSecurityCore: return "SEC core";
    case pi::kFileTypePeiCore: return "PEI core";
    case pi::kFileTypeDxeCore: return "DXE core";
    case pi::kFileTypePeim: return "PEIM";
    case pi::kFileTypeDriver: return "driver";
    case pi::kFileTypeCombinedPeimDriver: return "combined PEIM/driver";
    case pi::kFileTypeApplication: return "application";
    case pi::kFileTypeVolumeImage: return "volume image";
    case pi::kFileTypePad: return "pad";
    default: return "other";
  }
}

}  // namespace fwfs

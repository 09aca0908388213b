/*
 * Turns the bytes of a PE or TE file into an Image, lists its base relocations, encodes TE headers
 * and moves whole files to and from disk. parse picks parsePe or parseTe by the first two bytes;
 * both fill in the header fields and then call readSections, which relies on those fields.
 * relocations takes the finished Image together with the same bytes, finds the table through
 * fileOffsetOf and flattens the blocks that parseRelocations returns. Malformed input ends in a
 * thrown Error with a one-line reason, so a caller that gets an Image back has one whose section
 * and directory ranges were checked.
 */
#include "pecoff/pecoff.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace pecoff {

std::string hex(std::uint64_t v) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 cannot truncate.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

const char* formatName(Format f) {
  switch (f) {
    case Format::Pe32: return "PE32";
    case Format::Pe32Plus: return "PE32+";
    case Format::Te: return "TE";
  }
  // Reached only when the value matches none of the enumerators above.
  return "?";
}

const char* relocationTypeName(std::uint8_t type) {
  switch (type) {
    case kRelAbsolute: return "ABSOLUTE";
    case 1: return "HIGH";
    case 2: return "LOW";
    case kRelHighLow: return "HIGHLOW";
    case 4: return "HIGHADJ";
    case kRelDir64: return "DIR64";
    default: return "unknown";
  }
}

namespace {

// Because this never returns, functions such as parse and fileOffsetOf can end with a call to it
// instead of a return statement.
[[noreturn]] void fail(const std::string& msg) { throw Error(msg); }

// Throws unless the n bytes at off lie within b. The offset is compared first so that the
// subtraction cannot wrap, and off + n is never formed because it could. With 10 bytes, off 8 and
// n 4, only 2 bytes are left and the call fails.
void need(Bytes b, std::size_t off, std::size_t n, const char* what) {
  if (off > b.size() || b.size() - off < n) {
    fail(std::string("truncated ") + what + ": needs " + std::to_string(n) + " bytes at " + hex(off) + ", file is " +
         std::to_string(b.size()) + " bytes");
  }
}

// A power of two has a single bit set, so clearing the lowest set bit leaves zero: 0x1000 & 0xFFF
// is 0, while 0x1800 & 0x17FF is 0x1000. Zero would pass that test and is excluded separately.
bool isPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The name as it is printed in messages: bytes outside printable ASCII
// become \xHH, so that an error stays one line whatever the file holds.
std::string sectionName(Bytes b, std::size_t off) {
  std::string name;
  // The name field is 8 bytes and has no terminator when all are used, hence both stop conditions.
  // The bytes are indexed without a check, so the caller must already know that the header lies
  // within the file.
  for (std::size_t i = 0; i < 8 && b[off + i] != 0; ++i) {
    const unsigned char c = b[off + i];
    // The backslash is escaped too, as \x5C, so a name that contains the text \x41 cannot be
    // confused with an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      name += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      name += "\\x";
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
  }
  return name;
}

// Reads the section table at `off` and checks each entry's raw data against
// the file and the sections against each other.
void readSections(Image& img, Bytes b) {
  std::size_t off = img.sectionTableOffset;
  std::size_t tableSize = static_cast<std::size_t>(img.numberOfSections) * kSectionHeaderSize;
  // Checking the whole table once up front is what allows sectionName to index the buffer directly
  // in the loop below.
  if (off > b.size() || b.size() - off < tableSize) {
    fail("section table (" + std::to_string(img.numberOfSections) + " sections at " + hex(off) +
         ") runs past the end of the file (" + std::to_string(b.size()) + " bytes)");
  }
  const std::uint64_t headerEnd = off + tableSize;
  img.sections.reserve(img.numberOfSections);
  for (unsigned i = 0; i < img.numberOfSections; ++i) {
    std::size_t h = off + i * kSectionHeaderSize;
    Section s;
    s.name = sectionName(b, h);
    s.virtualSize = readU32(b, h + 8, "section header");
    s.virtualAddress = readU32(b, h + 12, "section header");
    s.sizeOfRawData = readU32(b, h + 16, "section header");
    s.pointerToRawData = readU32(b, h + 20, "section header");
    s.characteristics = readU32(b, h + 36, "section header");
    s.headerOffset = h;
    const std::string label = "section '" + s.name + "'";
    // A section without raw data occupies memory only, so its file pointer is not examined.
    if (s.sizeOfRawData != 0) {
      // Signed, because the delta can be negative for a TE image, whose stored pointers still
      // count the removed headers. With a delta of -472, pointer 0x100 gives -216, which the next
      // check rejects.
      std::int64_t start = static_cast<std::int64_t>(s.pointerToRawData) + img.fileDelta();
      if (img.isTe() && start < static_cast<std::int64_t>(headerEnd)) {
        fail(label + " raw data at " + hex(s.pointerToRawData) + " lies inside the stripped headers (StrippedSize " +
             hex(img.strippedSize) + ")");
      }
      if (!img.isTe() && s.pointerToRawData < headerEnd) {
        fail(label + " raw data at " + hex(s.pointerToRawData) + " overlaps the headers (end " + hex(headerEnd) + ")");
      }
      // For a TE image the check above has ruled out a negative start, which would turn into a
      // huge number in this cast.
      std::uint64_t end = static_cast<std::uint64_t>(start) + s.sizeOfRawData;
      if (end > b.size()) {
        fail(label + " raw data [" + hex(static_cast<std::uint64_t>(start)) + ", " + hex(end) +
             ") runs past the end of the file (" + std::to_string(b.size()) + " bytes)");
      }
    }
    // Added in 64 bits so that the sum cannot wrap. The limit below also lets parseTe add the same
    // two values in 32 bits later.
    std::uint64_t vend = static_cast<std::uint64_t>(s.virtualAddress) + s.memorySize();
    if (vend > 0xFFFFFFFFull) fail(label + " extends beyond the 4 GiB RVA space");
    // Sections must come in ascending address order without overlap, so comparing with the
    // previous one is enough. te-convert depends on this order when it takes the first section as
    // the lowest. Touching sections are fine: one that ends at 0x2000 may be followed by one that
    // starts there.
    if (!img.sections.empty()) {
      const Section& prev = img.sections.back();
      if (s.virtualAddress < static_cast<std::uint64_t>(prev.virtualAddress) + prev.memorySize()) {
        fail(label + " at RVA " + hex(s.virtualAddress) + " overlaps or precedes section '" + prev.name + "'");
      }
    }
    // Only for PE: parseTe computes sizeOfImage from the sections after this function has
    // returned.
    if (!img.isTe() && vend > img.sizeOfImage) {
      fail(label + " ends at RVA " + hex(vend) + ", beyond SizeOfImage " + hex(img.sizeOfImage));
    }
    img.sections.push_back(std::move(s));
  }
}

}  // namespace

// ---- little-endian helpers ------------------------------------------------

std::uint16_t readU16(Bytes b, std::size_t off, const char* what) {
  need(b, off, 2, what);
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
std::uint32_t readU32(Bytes b, std::size_t off, const char* what) {
  need(b, off, 4, what);
  // Each byte is widened before the shift, since a plain byte promotes to int and a shift by 24
  // could reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
std::uint64_t readU64(Bytes b, std::size_t off, const char* what) {
  // Checks all 8 bytes at once, so that a truncation message names the full field and not one half
  // of it.
  need(b, off, 8, what);
  return static_cast<std::uint64_t>(readU32(b, off, what)) |
         (static_cast<std::uint64_t>(readU32(b, off + 4, what)) << 32);
}
// Like the two wider writers, this overwrites bytes in place and throws when the field does not
// fit; the span never grows.
void writeU16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
  if (off > b.size() || b.size() - off < 2) throw Error("write out of bounds at " + hex(off));
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void writeU32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
  if (off > b.size() || b.size() - off < 4) throw Error("write out of bounds at " + hex(off));
  // Lowest byte first, whatever the host's byte order: i = 1 stores bits 8 to 15.
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void writeU64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) {
  if (off > b.size() || b.size() - off < 8) throw Error("write out of bounds at " + hex(off));
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  // A directory opens for reading on Linux; only reading it fails.
  std::error_code ec;
  // A path that does not exist only sets ec and yields false here, so the open below reports it.
  if (std::filesystem::is_directory(path, ec)) fail("cannot read: is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot open: ") + std::strerror(errno));
  // istream::read turns a failing read into badbit; the stream buffer's own
  // iterators would let the library's exception through instead.
  std::vector<std::uint8_t> data;
  // The last, partial chunk makes read fail although bytes arrived, which is why the loop also
  // looks at gcount. A file of 70000 bytes gives 65536, then 4464 with the stream in a failed
  // state, then 0, which ends the loop.
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) data.insert(data.end(), chunk, chunk + in.gcount());
  // Reaching the end of the file sets eofbit and failbit but not badbit, so this singles out real
  // I/O errors.
  if (in.bad()) fail("read error");
  return data;
}

void writeFile(const std::string& path, std::span<const std::uint8_t> data) {
  // The data goes to a neighbouring file first and is then renamed, so a failed write leaves the
  // previous content of path untouched. Being in the same directory keeps the rename within one
  // file system.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create " + tmp + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so the state has to be tested after it: a full disk may show up
    // only here.
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      fail("cannot write " + tmp);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    fail("cannot rename to " + path + ": " + ec.message());
  }
}

// ---- Image ----------------------------------------------------------------

const Section* Image::sectionAt(std::uint32_t rva) const {
  for (const Section& s : sections) {
    // The first comparison keeps the subtraction from wrapping. A section at 0x1000 with memory
    // size 0x200 holds 0x11FF but not 0x1200.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.memorySize()) return &s;
  }
  return nullptr;
}

// Maps an RVA range to a file offset, and throws unless the whole range is backed by file bytes of
// one section.
std::size_t Image::fileOffsetOf(std::uint32_t rva, std::uint32_t size, const char* what) const {
  for (const Section& s : sections) {
    if (rva < s.virtualAddress) continue;
    std::uint64_t rel = rva - s.virtualAddress;
    // Memory beyond the raw data has no bytes in the file, and raw data beyond the memory size is
    // padding that has no RVA, so the smaller size is the usable one.
    std::uint64_t avail = std::min(s.sizeOfRawData, s.memorySize());
    // With avail 0x180, offset 0x170 and size 0x10 just fit, while size 0x11 does not. The max
    // with 1 matters only when avail is 0: it accepts an empty range at the very start of such a
    // section.
    if (rel < std::max<std::uint64_t>(avail, 1) && rel + size <= avail) {
      return static_cast<std::size_t>(rawDataOffset(s) + rel);
    }
  }
  fail(std::string(what) + " [" + hex(rva) + ", " + hex(static_cast<std::uint64_t>(rva) + size) +
       ") is not within the file data of a section");
}

// ---- PE -------------------------------------------------------------------

Image parsePe(Bytes b) {
  if (b.empty()) fail("empty file");
  if (b.size() < kDosHeaderSize) {
    // A short file with a foreign signature is reported as not PE, which tells the user more than
    // a truncated header.
    if (b.size() >= 2 && readU16(b, 0, "DOS header") != kDosSignature) fail("not a PE image (no MZ signature)");
    fail("truncated DOS header: " + std::to_string(b.size()) + " bytes, needs 64");
  }
  if (readU16(b, 0, "DOS header") != kDosSignature) fail("not a PE image (no MZ signature)");
  Image img;
  img.fileSize = b.size();
  img.peHeaderOffset = readU32(b, 0x3C, "DOS header");
  if (img.peHeaderOffset < kDosHeaderSize) {
    fail("PE header offset (e_lfanew) " + hex(img.peHeaderOffset) + " overlaps the DOS header");
  }
  if (img.peHeaderOffset >= b.size()) {
    fail("PE header offset (e_lfanew) " + hex(img.peHeaderOffset) + " lies beyond the end of the file (" +
         std::to_string(b.size()) + " bytes)");
  }
  if (readU32(b, img.peHeaderOffset, "PE signature") != kPeSignature) {
    fail("no PE signature at " + hex(img.peHeaderOffset));
  }
  img.coffHeaderOffset = img.peHeaderOffset + 4;
  need(b, img.coffHeaderOffset, kCoffHeaderSize, "COFF header");
  const std::size_t c = img.coffHeaderOffset;
  img.machine = readU16(b, c + 0, "COFF header");
  img.numberOfSections = readU16(b, c + 2, "COFF header");
  img.optionalHeaderSize = readU16(b, c + 16, "COFF header");
  img.coffCharacteristics = readU16(b, c + 18, "COFF header");
  img.optionalHeaderOffset = c + kCoffHeaderSize;
  const std::size_t o = img.optionalHeaderOffset;
  // The magic takes 2 bytes and decides which layout applies, so it must be present before
  // anything else is known.
  if (img.optionalHeaderSize < 2) fail("no optional header (SizeOfOptionalHeader " + hex(img.optionalHeaderSize) + ")");
  need(b, o, img.optionalHeaderSize, "optional header");
  img.magic = readU16(b, o, "optional header");
  std::size_t fixed = 0;
  if (img.magic == kMagicPe32) {
    img.format = Format::Pe32;
    fixed = kPe32OptionalFixedSize;
  } else if (img.magic == kMagicPe32Plus) {
    img.format = Format::Pe32Plus;
    fixed = kPe32PlusOptionalFixedSize;
  } else {
    fail("unknown optional header magic " + hex(img.magic));
  }
  // Every fixed field read below lies within this size, so it has to be checked against the
  // declared header size first.
  if (img.optionalHeaderSize < fixed) {
    fail("SizeOfOptionalHeader " + hex(img.optionalHeaderSize) + " too small for " + formatName(img.format) +
         " (needs " + hex(fixed) + ")");
  }
  img.entryRva = readU32(b, o + 16, "optional header");
  img.baseOfCode = readU32(b, o + 20, "optional header");
  // PE32 has a 4-byte BaseOfData at 24 and a 4-byte ImageBase at 28; PE32+ uses all 8 bytes for
  // ImageBase. Both end at 32, so the fields from there up to offset 72 share their offsets.
  img.imageBase = img.is64() ? readU64(b, o + 24, "optional header") : readU32(b, o + 28, "optional header");
  img.sectionAlignment = readU32(b, o + 32, "optional header");
  img.fileAlignment = readU32(b, o + 36, "optional header");
  img.sizeOfImage = readU32(b, o + 56, "optional header");
  img.sizeOfHeaders = readU32(b, o + 60, "optional header");
  img.subsystem = readU16(b, o + 68, "optional header");
  img.dllCharacteristics = readU16(b, o + 70, "optional header");
  // The four stack and heap sizes before this field are 8 bytes wide in PE32+ and 4 in PE32, which
  // moves it by 16 bytes.
  img.numberOfRvaAndSizes = readU32(b, o + (img.is64() ? 108 : 92), "optional header");
  img.dataDirectoryOffset = o + fixed;
  if (!isPowerOfTwo(img.sectionAlignment))
    fail("SectionAlignment " + hex(img.sectionAlignment) + " is not a power of two");
  if (!isPowerOfTwo(img.fileAlignment)) fail("FileAlignment " + hex(img.fileAlignment) + " is not a power of two");
  // Must precede the loop below, which uses this count to index directories.
  if (img.numberOfRvaAndSizes > kMaxDirectories) {
    fail("NumberOfRvaAndSizes " + std::to_string(img.numberOfRvaAndSizes) + " exceeds " +
         std::to_string(kMaxDirectories));
  }
  // For PE32 with 16 directories this is 96 + 16 * 8 = 224 bytes, which SizeOfOptionalHeader must
  // cover.
  if (fixed + static_cast<std::size_t>(img.numberOfRvaAndSizes) * kDataDirectorySize > img.optionalHeaderSize) {
    fail("NumberOfRvaAndSizes " + std::to_string(img.numberOfRvaAndSizes) + " does not fit in the optional header (" +
         hex(img.optionalHeaderSize) + " bytes)");
  }
  for (unsigned i = 0; i < img.numberOfRvaAndSizes; ++i) {
    std::size_t d = img.dataDirectoryOffset + i * kDataDirectorySize;
    img.directories[i] = {readU32(b, d, "data directory"), readU32(b, d + 4, "data directory")};
  }
  // The table starts after the declared header size, not after the last directory, so extra bytes
  // at the end of the optional header are skipped.
  img.sectionTableOffset = o + img.optionalHeaderSize;
  if (img.sizeOfHeaders > b.size()) {
    fail("SizeOfHeaders " + hex(img.sizeOfHeaders) + " exceeds the file size (" + std::to_string(b.size()) + " bytes)");
  }
  readSections(img, b);
  if (img.sizeOfHeaders < img.sectionTableOffset + img.sections.size() * kSectionHeaderSize) {
    fail("SizeOfHeaders " + hex(img.sizeOfHeaders) + " does not cover the section table");
  }
  for (unsigned i = 0; i < kMaxDirectories; ++i) {
    const DataDirectory& d = img.directories[i];
    if (i == 4) continue;  // certificate table: a file offset, not an RVA
    // The sum is formed in 64 bits; in 32 bits a large size could wrap to a small end and pass.
    if (!d.empty() && static_cast<std::uint64_t>(d.virtualAddress) + d.size > img.sizeOfImage) {
      fail("data directory " + std::to_string(i) + " [" + hex(d.virtualAddress) + ", +" + hex(d.size) +
           ") extends beyond SizeOfImage " + hex(img.sizeOfImage));
    }
  }
  return img;
}

// ---- TE -------------------------------------------------------------------

Image parseTe(Bytes b) {
  if (b.empty()) fail("empty file");
  if (b.size() >= 2 && readU16(b, 0, "TE header") != kTeSignature) fail("not a TE image (no VZ signature)");
  if (b.size() < kTeHeaderSize) {
    fail("truncated TE header: " + std::to_string(b.size()) + " bytes, needs 40");
  }
  Image img;
  img.format = Format::Te;
  img.fileSize = b.size();
  img.machine = readU16(b, 2, "TE header");
  // The count is a single byte, so a TE image has at most 255 sections; te-convert refuses larger
  // inputs.
  img.numberOfSections = b[4];
  img.subsystem = b[5];
  img.strippedSize = readU16(b, 6, "TE header");
  img.entryRva = readU32(b, 8, "TE header");
  img.baseOfCode = readU32(b, 12, "TE header");
  img.imageBase = readU64(b, 16, "TE header");
  // The two directories are stored under their PE indices, so that parseRelocations works on
  // either format.
  img.directories[kDirBaseReloc] = {readU32(b, 24, "TE header"), readU32(b, 28, "TE header")};
  img.directories[kDirDebug] = {readU32(b, 32, "TE header"), readU32(b, 36, "TE header")};
  // Counts the entries stored in the header; it is not an upper bound for the indices in use.
  img.numberOfRvaAndSizes = 2;
  img.dataDirectoryOffset = 24;
  img.sectionTableOffset = kTeHeaderSize;
  // The TE header has no such field, so the value is derived: with 3 sections it is 40 + 3 * 40 =
  // 160.
  img.sizeOfHeaders = static_cast<std::uint32_t>(kTeHeaderSize + img.numberOfSections * kSectionHeaderSize);
  if (img.strippedSize < kTeHeaderSize) {
    fail("StrippedSize " + hex(img.strippedSize) + " is smaller than the TE header");
  }
  // strippedSize, the section count and the table offset must be set before this call, which uses
  // them to place and check the raw data.
  readSections(img, b);
  // A TE header does not record the image size either, so the highest section end stands in for
  // it. Without sections it stays 0, and a directory that is not empty fails below.
  std::uint64_t end = 0;
  for (const Section& s : img.sections) end = std::max<std::uint64_t>(end, s.virtualAddress + s.memorySize());
  img.sizeOfImage = static_cast<std::uint32_t>(end);
  for (unsigned i : {kDirBaseReloc, kDirDebug}) {
    const DataDirectory& d = img.directories[i];
    if (!d.empty() && static_cast<std::uint64_t>(d.virtualAddress) + d.size > img.sizeOfImage) {
      fail(std::string(i == kDirBaseReloc ? "base relocation" : "debug") + " directory [" + hex(d.virtualAddress) +
           ", +" + hex(d.size) + ") extends beyond the last section (" + hex(img.sizeOfImage) + ")");
    }
  }
  return img;
}

// Entry point for callers that accept both formats; the chosen parser repeats the signature check
// because it can also be called directly.
Image parse(Bytes b) {
  if (b.empty()) fail("empty file");
  if (b.size() < 2) fail("not a PE or TE image (file is 1 byte)");
  std::uint16_t sig = readU16(b, 0, "signature");
  if (sig == kDosSignature) return parsePe(b);
  if (sig == kTeSignature) return parseTe(b);
  fail("not a PE or TE image (no MZ or VZ signature)");
}

// ---- base relocations -----------------------------------------------------

std::vector<RelocationBlock> parseRelocations(const Image& img, Bytes b) {
  std::vector<RelocationBlock> blocks;
  const DataDirectory& dir = img.directories[kDirBaseReloc];
  // An image without relocations is valid and gives an empty list.
  if (dir.size == 0) return blocks;
  // The directory must lie entirely in one section's file data, so the blocks can be walked by
  // file offset from here on.
  const std::size_t start = img.fileOffsetOf(dir.virtualAddress, dir.size, "base relocation directory");
  const std::size_t end = start + dir.size;
  std::size_t pos = start;
  while (pos < end) {
    // Used only in messages, which name the block by address instead of file offset.
    const std::uint32_t blockRva = dir.virtualAddress + static_cast<std::uint32_t>(pos - start);
    if (end - pos < 8) {
      fail("relocation block at RVA " + hex(blockRva) + " runs past its directory (header needs 8 bytes, " +
           std::to_string(end - pos) + " left)");
    }
    RelocationBlock blk;
    blk.fileOffset = pos;
    blk.pageRva = readU32(b, pos, "relocation block");
    blk.blockSize = readU32(b, pos + 4, "relocation block");
    // The size includes the 8-byte header, so a smaller value is invalid, and 0 would keep pos in
    // place and loop forever. Entries are 2 bytes each, hence the even size.
    if (blk.blockSize < 8 || blk.blockSize % 2 != 0) {
      fail("relocation block at RVA " + hex(blockRva) + " has invalid size " + hex(blk.blockSize));
    }
    if (blk.blockSize > end - pos) {
      fail("relocation block at RVA " + hex(blockRva) + " (size " + hex(blk.blockSize) +
           ") runs past its directory (ends at RVA " + hex(static_cast<std::uint64_t>(dir.virtualAddress) + dir.size) +
           ")");
    }
    // A block size of 12 leaves 4 bytes after the header, which is 2 entries.
    const std::size_t n = (blk.blockSize - 8) / 2;
    blk.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) blk.entries.push_back(readU16(b, pos + 8 + 2 * i, "relocation entry"));
    pos += blk.blockSize;
    blocks.push_back(std::move(blk));
  }
  return blocks;
}

// Flattens the blocks into one list of targets in table order. Duplicates are kept.
std::vector<Relocation> relocations(const Image& img, Bytes b) {
  std::vector<Relocation> out;
  for (const RelocationBlock& blk : parseRelocations(img, b)) {
    for (std::uint16_t e : blk.entries) {
      // The top 4 bits are the type and the low 12 the offset in the page: entry 0x3004 in page
      // 0x1000 is type 3 at RVA 0x1004.
      auto type = static_cast<std::uint8_t>(e >> 12);
      // Entries of this type only pad a block and patch nothing.
      if (type == kRelAbsolute) continue;
      std::uint64_t rva = static_cast<std::uint64_t>(blk.pageRva) + (e & 0xFFF);
      // pageRva comes straight from the file, so a page near the top of the 32-bit range can push
      // the target past it.
      if (rva > 0xFFFFFFFFull) fail("relocation target RVA " + hex(rva) + " overflows");
      out.push_back({static_cast<std::uint32_t>(rva), type});
    }
  }
  return out;
}

// ---- TE header encoding ---------------------------------------------------

std::array<std::uint8_t, kTeHeaderSize> TeHeader::encode() const {
  std::array<std::uint8_t, kTeHeaderSize> out{};
  // The offsets used below must stay in step with those parseTe reads, since te-convert parses its
  // own output again. The span covers exactly the header, so a misplaced multi-byte field throws.
  std::span<std::uint8_t> s(out);
  writeU16(s, 0, signature);
  writeU16(s, 2, machine);
  out[4] = numberOfSections;
  out[5] = subsystem;
  writeU16(s, 6, strippedSize);
  writeU32(s, 8, addressOfEntryPoint);
  writeU32(s, 12, baseOfCode);
  writeU64(s, 16, imageBase);
  writeU32(s, 24, baseRelocation.virtualAddress);
  writeU32(s, 28, baseRelocation.size);
  writeU32(s, 32, debug.virtualAddress);
  writeU32(s, 36, debug.size);
  return out;
}

}  // namespace pecoff

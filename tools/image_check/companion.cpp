/*
 * Checks two PE files against each other in stages, where the first mismatch throws and ends the
 * run. Format, machine and the presence of DWARF sections come first. The shipped image's first
 * section then yields one distance, and the entry point, the base relocations and the sections
 * must all sit at that same distance. Section contents are compared as memory images once the
 * distance has been subtracted from the companion's relocated words, which relies on the
 * relocation lists having been matched beforehand. A last pass runs the other way and looks for
 * sections that only the companion has.
 */
#include "companion.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace image_check {
namespace {

using pecoff::Error;
using pecoff::hex;

// The bytes a section occupies in memory: its raw data, zero-filled to its
// memory size.
std::vector<std::uint8_t> sectionMemory(const pecoff::Image& img, pecoff::Bytes file, const pecoff::Section& s) {
  // Raw data longer than the memory size is cut off, since it is only file padding: memory size
  // 0x1234 with 0x1400 raw bytes copies 0x1234. With memory size 0x3000 and 0x200 raw bytes, the
  // remaining 0x2E00 stay zero.
  std::vector<std::uint8_t> memory(s.memorySize(), 0);
  const std::uint64_t raw = std::min<std::uint64_t>(s.sizeOfRawData, memory.size());
  const std::uint64_t offset = img.rawDataOffset(s);
  if (offset + raw > file.size()) {
    throw Error("section '" + s.name + "' raw data lies outside the file");
  }
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), raw, memory.begin());
  return memory;
}

// Compares names as stored in the section header, so a long name matches only as its "/N" form.
// The first of several equal names wins. The pointer refers into `img.sections` and must not
// outlive the image.
const pecoff::Section* findSection(const pecoff::Image& img, const std::string& name) {
  for (const pecoff::Section& s : img.sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The full name of a section: names longer than 8 characters (".debug_info")
// are stored as "/N", the offset N of the name in the COFF string table that
// follows the symbol table.
std::string fullName(const pecoff::Image& img, pecoff::Bytes file, const pecoff::Section& s) {
  if (s.name.size() < 2 || s.name[0] != '/') return s.name;
  const std::uint32_t symbols = pecoff::readU32(file, img.coffHeaderOffset + 8, "COFF header");
  const std::uint32_t count = pecoff::readU32(file, img.coffHeaderOffset + 12, "COFF header");
  // Each symbol record takes 18 bytes, so a table at 0x400 with 10 symbols puts the string table
  // at 0x4B4, and "/4" names the string at 0x4B8. The sum is done in 64 bits so that a large
  // symbol count cannot wrap it back into the file.
  const std::uint64_t offset = symbols + std::uint64_t{count} * 18 + std::stoul(s.name.substr(1));
  std::string name;
  for (std::uint64_t i = offset; i < file.size() && file[i] != 0; ++i) name.push_back(static_cast<char>(file[i]));
  if (offset >= file.size()) throw Error("section name " + s.name + " lies outside the file");
  return name;
}

// Must go through `fullName`: ".debug_info" has 11 characters and does not fit the 8-byte header
// field, so `findSection` would miss it.
bool hasSection(const pecoff::Image& img, pecoff::Bytes file, const std::string& name) {
  return std::any_of(img.sections.begin(), img.sections.end(),
                     [&](const pecoff::Section& s) { return fullName(img, file, s) == name; });
}

// Half open: `end` is the first RVA after the range.
struct Range {
  std::uint32_t begin = 0, end = 0;
};

// RVA ranges of the debug directory and of the records its entries point to.
std::vector<Range> debugDirectoryRanges(const pecoff::Image& img, pecoff::Bytes file) {
  constexpr std::uint32_t entrySize = 28;  // IMAGE_DEBUG_DIRECTORY
  std::vector<Range> ranges;
  const pecoff::DataDirectory& d = img.directory(pecoff::kDirDebug);
  if (d.size == 0) return ranges;
  ranges.push_back({d.virtualAddress, d.virtualAddress + d.size});
  const std::size_t at = img.fileOffsetOf(d.virtualAddress, d.size, "debug directory");
  // Only whole entries are read: a directory of 60 bytes gives entries at 0 and 28, and the last 4
  // bytes are ignored.
  for (std::uint32_t e = 0; e + entrySize <= d.size; e += entrySize) {
    const std::uint32_t size = pecoff::readU32(file, at + e + 16, "debug directory entry");
    const std::uint32_t rva = pecoff::readU32(file, at + e + 20, "debug directory entry");
    // An RVA of 0 marks a record that is not mapped into memory, so it cannot account for any
    // section bytes.
    if (rva != 0) ranges.push_back({rva, rva + size});
  }
  return ranges;
}

bool inRanges(const std::vector<Range>& ranges, std::uint32_t rva) {
  return std::any_of(ranges.begin(), ranges.end(), [rva](const Range& r) { return rva >= r.begin && rva < r.end; });
}

// Undoes in `memory` (the bytes of section `s`) the distance `delta` that
// the image's base relocations added to the words they name.
void unshift(std::vector<std::uint8_t>& memory, const pecoff::Section& s, const std::vector<pecoff::Relocation>& relocs,
             std::int64_t delta) {
  for (const pecoff::Relocation& r : relocs) {
    const std::uint32_t width = r.type == pecoff::kRelDir64 ? 8 : 4;
    // The list covers the whole image, so words outside this section, or not entirely within it,
    // are passed over.
    if (r.rva < s.virtualAddress || r.rva + width > s.virtualAddress + memory.size()) continue;
    const std::size_t at = r.rva - s.virtualAddress;
    if (width == 8) {
      // Unsigned subtraction wraps, so a negative distance works too. With a distance of 0x80, a
      // stored 0x100010C0 becomes 0x10001040, the value the shipped image holds.
      pecoff::writeU64(memory, at, pecoff::readU64(memory, at, "relocated word") - static_cast<std::uint64_t>(delta));
    } else {
      pecoff::writeU32(memory, at, pecoff::readU32(memory, at, "relocated word") - static_cast<std::uint32_t>(delta));
    }
  }
}

}  // namespace

void checkCompanion(pecoff::Bytes shippedFile, pecoff::Bytes companionFile) {
  const pecoff::Image shipped = pecoff::parsePe(shippedFile);
  const pecoff::Image companion = pecoff::parsePe(companionFile);
  if (companion.format != shipped.format || companion.machine != shipped.machine) {
    throw Error(std::string("companion is ") + pecoff::formatName(companion.format) + " for machine " +
                hex(companion.machine) + ", the shipped image " + pecoff::formatName(shipped.format) + " for machine " +
                hex(shipped.machine));
  }
  for (const char* name : {".debug_info", ".debug_line"}) {
    if (!hasSection(companion, companionFile, name)) {
      throw Error(std::string("companion has no ") + name + " section: it carries no DWARF debug information");
    }
  }
  if (shipped.sections.empty()) throw Error("the shipped image has no sections");
  const pecoff::Section* first = findSection(companion, shipped.sections.front().name);
  if (first == nullptr) throw Error("companion has no section '" + shipped.sections.front().name + "'");
  // Signed 64-bit, so a companion section at a lower RVA gives a negative distance instead of
  // wrapping. Sections at 0x240 and 0x2C0 give 0x80.
  const std::int64_t delta = static_cast<std::int64_t>(first->virtualAddress) -
                             static_cast<std::int64_t>(shipped.sections.front().virtualAddress);

  if (static_cast<std::int64_t>(companion.entryRva) != shipped.entryRva + delta) {
    throw Error("entry point at RVA " + hex(companion.entryRva) + " in the companion, " + hex(shipped.entryRva) +
                " in the shipped image");
  }
  // Padding entries are already dropped from these lists. That matters because a shift can move
  // words across page boundaries and change the padding of the blocks, while the real entries stay
  // the same.
  const std::vector<pecoff::Relocation> shippedRelocs = pecoff::relocations(shipped, shippedFile);
  const std::vector<pecoff::Relocation> companionRelocs = pecoff::relocations(companion, companionFile);
  if (shippedRelocs.size() != companionRelocs.size()) {
    throw Error("companion has " + std::to_string(companionRelocs.size()) + " base relocations, the shipped image " +
                std::to_string(shippedRelocs.size()));
  }
  for (std::size_t i = 0; i < shippedRelocs.size(); ++i) {
    const pecoff::Relocation& a = shippedRelocs[i];
    const pecoff::Relocation& b = companionRelocs[i];
    if (b.type != a.type || static_cast<std::int64_t>(b.rva) != a.rva + delta) {
      throw Error("base relocation " + std::to_string(i) + " at RVA " + hex(b.rva) + " in the companion, " +
                  hex(a.rva) + " in the shipped image");
    }
  }

  // The relocation section is recognised by starting at this RVA, not by its name. It still needs
  // a counterpart with equal characteristics, but is exempt from the address and byte comparisons.
  const std::uint32_t relocDir = shipped.directory(pecoff::kDirBaseReloc).virtualAddress;
  // Taken from the companion alone, and used only for bytes beyond the shipped size. Within the
  // shipped size, debug directory bytes must match like any others.
  const std::vector<Range> debugRanges = debugDirectoryRanges(companion, companionFile);
  for (const pecoff::Section& a : shipped.sections) {
    const pecoff::Section* b = findSection(companion, a.name);
    if (b == nullptr) throw Error("companion has no section '" + a.name + "'");
    if (b->characteristics != a.characteristics) {
      throw Error("section '" + a.name + "' has characteristics " + hex(b->characteristics) + " in the companion, " +
                  hex(a.characteristics) + " in the shipped image");
    }
    // The base relocation table, which follows the debug directory, is
    // compared entry by entry above.
    if (a.virtualAddress == relocDir) continue;
    if (static_cast<std::int64_t>(b->virtualAddress) != a.virtualAddress + delta) {
      throw Error("section '" + a.name + "' lies at RVA " + hex(b->virtualAddress) + " in the companion, not at " +
                  hex(static_cast<std::uint64_t>(a.virtualAddress + delta)));
    }
    const std::vector<std::uint8_t> want = sectionMemory(shipped, shippedFile, a);
    std::vector<std::uint8_t> got = sectionMemory(companion, companionFile, *b);
    // Also protects the comparison below, which reads as many bytes from `got` as `want` holds.
    if (got.size() < want.size()) {
      throw Error("section '" + a.name + "' is " + hex(got.size()) + " bytes in the companion, " + hex(want.size()) +
                  " in the shipped image");
    }
    // Has to come before the comparison, or every relocated word would count as a difference
    // whenever the distance is not 0.
    unshift(got, *b, companionRelocs, delta);
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    if (diff.first != want.end()) {
      const auto at = static_cast<std::uint32_t>(diff.first - want.begin());
      throw Error("code generation differs: section '" + a.name + "' byte at RVA " + hex(a.virtualAddress + at) +
                  " is " + hex(*diff.first) + " in the shipped image, " + hex(*diff.second) + " in the companion");
    }
    // If the shipped section has 0x1000 bytes and the companion's 0x1040, this walks the extra
    // 0x40.
    for (std::size_t i = want.size(); i < got.size(); ++i) {
      // A companion RVA, because `debugRanges` holds companion RVAs.
      const auto rva = static_cast<std::uint32_t>(b->virtualAddress + i);
      // The linker pads code with int3 (0xCC) and data with zeros.
      const bool padding = got[i] == 0 || (b->executable() && got[i] == 0xCC);
      if (!padding && !inRanges(debugRanges, rva)) {
        throw Error("section '" + a.name + "' of the companion holds more than the shipped image's bytes at RVA " +
                    hex(rva) + ", outside its debug directory");
      }
    }
  }
  // The loop above starts from shipped sections and cannot notice extra ones. Only names beginning
  // with ".debug_" may be extra, tested on the full name since the header may hold just "/4".
  for (const pecoff::Section& b : companion.sections) {
    const std::string name = fullName(companion, companionFile, b);
    if (findSection(shipped, b.name) == nullptr && name.rfind(".debug_", 0) != 0) {
      throw Error("companion has a section '" + name + "' that the shipped image has not");
    }
  }
}

}  // namespace image_check

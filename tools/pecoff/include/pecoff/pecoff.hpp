// Parsing of PE32, PE32+ and TE (PI "Terse Executable") images from a byte
// buffer, with full bounds checking. Every fault is reported as a
// pecoff::Error whose message is one line describing the fault (without the
// file name; callers prefix it).
//
// Layout facts used here:
//  - PE/COFF: DOS header (64 bytes, e_magic "MZ", e_lfanew at 0x3C), "PE\0\0",
//    COFF file header (20 bytes), optional header (magic 0x10B PE32 or 0x20B
//    PE32+), data directories, section table (40 bytes per section).
//  - TE (PI): 40-byte header {Signature "VZ" u16, Machine u16,
//    NumberOfSections u8, Subsystem u8, StrippedSize u16, AddressOfEntryPoint
//    u32, BaseOfCode u32, ImageBase u64, DataDirectory[2] (base relocation,
//    debug) {VirtualAddress u32, Size u32}}, then the section table unchanged
//    from the PE image. StrippedSize is the number of bytes removed from the
//    start of the PE file (everything up to the section table), so a PE file
//    offset X (and, for images whose file and section alignment agree, an
//    RVA) is found at TE file offset X - StrippedSize + 40.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pecoff {

using Bytes = std::span<const std::uint8_t>;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- constants ------------------------------------------------------------

inline constexpr std::uint16_t kDosSignature = 0x5A4D;     // "MZ"
inline constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr std::uint16_t kTeSignature = 0x5A56;      // "VZ"
inline constexpr std::uint16_t kMagicPe32 = 0x10B;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;

inline constexpr std::uint16_t kSubsystemEfiApplication = 10;
inline constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr std::uint16_t kSubsystemEfiRuntimeDriver = 12;

inline constexpr std::uint16_t kDllCharDynamicBase = 0x0040;
inline constexpr std::uint16_t kDllCharNxCompat = 0x0100;

inline constexpr std::uint32_t kScnCntCode = 0x00000020;
inline constexpr std::uint32_t kScnCntInitializedData = 0x00000040;
inline constexpr std::uint32_t kScnCntUninitializedData = 0x00000080;
inline constexpr std::uint32_t kScnMemDiscardable = 0x02000000;
inline constexpr std::uint32_t kScnMemExecute = 0x20000000;
inline constexpr std::uint32_t kScnMemRead = 0x40000000;
inline constexpr std::uint32_t kScnMemWrite = 0x80000000;

inline constexpr unsigned kDirExport = 0;
inline constexpr unsigned kDirImport = 1;
inline constexpr unsigned kDirBaseReloc = 5;
inline constexpr unsigned kDirDebug = 6;
inline constexpr unsigned kMaxDirectories = 16;

inline constexpr std::uint8_t kRelAbsolute = 0;
inline constexpr std::uint8_t kRelHighLow = 3;
inline constexpr std::uint8_t kRelDir64 = 10;

inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kCoffHeaderSize = 20;
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::size_t kTeHeaderSize = 40;
inline constexpr std::size_t kPe32OptionalFixedSize = 96;  // up to the data directories
inline constexpr std::size_t kPe32PlusOptionalFixedSize = 112;
inline constexpr std::size_t kDataDirectorySize = 8;

// ---- parsed structures ----------------------------------------------------

enum class Format { Pe32, Pe32Plus, Te };
const char* formatName(Format f);

struct DataDirectory {
  std::uint32_t virtualAddress = 0;
  std::uint32_t size = 0;
  bool empty() const { return virtualAddress == 0 && size == 0; }
};

struct Section {
  std::string name;  // up to 8 characters, NUL padding removed
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;  // as stored (for TE: the PE file offset)
  std::uint32_t characteristics = 0;
  std::size_t headerOffset = 0;  // file offset of this section header

  bool readable() const { return (characteristics & kScnMemRead) != 0; }
  bool writable() const { return (characteristics & kScnMemWrite) != 0; }
  bool executable() const { return (characteristics & kScnMemExecute) != 0; }
  // Size occupied in memory: the virtual size, or the raw size when a linker
  // left the virtual size 0.
  std::uint32_t memorySize() const { return virtualSize != 0 ? virtualSize : sizeOfRawData; }
};

struct Image {
  Format format = Format::Pe32;
  std::size_t fileSize = 0;

  // Header offsets within the file (PE only, 0 for TE, except
  // sectionTableOffset which is 40 for TE).
  std::uint32_t peHeaderOffset = 0;  // e_lfanew
  std::size_t coffHeaderOffset = 0;
  std::size_t optionalHeaderOffset = 0;
  std::uint16_t optionalHeaderSize = 0;
  std::size_t sectionTableOffset = 0;

  // COFF header (PE) / TE header fields.
  std::uint16_t machine = 0;
  std::uint16_t numberOfSections = 0;
  std::uint16_t coffCharacteristics = 0;  // PE only

  // Optional header (PE); TE carries entry, baseOfCode, imageBase, subsystem.
  std::uint16_t magic = 0;  // PE only
  std::uint32_t entryRva = 0;
  std::uint32_t baseOfCode = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;  // PE only
  std::uint32_t fileAlignment = 0;     // PE only
  std::uint32_t sizeOfImage = 0;       // PE; for TE the end of the last section
  std::uint32_t sizeOfHeaders = 0;     // PE as stored; TE: 40 + section table
  std::uint16_t subsystem = 0;
  std::uint16_t dllCharacteristics = 0;   // PE only
  std::uint32_t numberOfRvaAndSizes = 0;  // PE: as stored; TE: 2
  std::size_t dataDirectoryOffset = 0;    // file offset of DataDirectory[0]

  std::uint16_t strippedSize = 0;  // TE only

  // Always kMaxDirectories entries; those absent from the file are empty.
  // For TE only kDirBaseReloc and kDirDebug are filled.
  std::array<DataDirectory, kMaxDirectories> directories{};
  std::vector<Section> sections;

  bool isTe() const { return format == Format::Te; }
  bool is64() const { return format == Format::Pe32Plus; }
  const DataDirectory& directory(unsigned index) const { return directories.at(index); }

  // Adjustment applied to a section's PointerToRawData (and, for run-in-place
  // TE images, to an RVA) to get the offset in this file: 0 for PE,
  // 40 - StrippedSize for TE.
  std::int64_t fileDelta() const { return isTe() ? static_cast<std::int64_t>(kTeHeaderSize) - strippedSize : 0; }
  // File offset of section `s`'s raw data in this file.
  std::uint64_t rawDataOffset(const Section& s) const {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(s.pointerToRawData) + fileDelta());
  }
  // Section whose memory range [va, va + memorySize) contains `rva`, if any.
  const Section* sectionAt(std::uint32_t rva) const;
  // File offset of the `size` bytes at `rva`; they must lie within the raw
  // data of one section. Throws Error mentioning `what` otherwise.
  std::size_t fileOffsetOf(std::uint32_t rva, std::uint32_t size, const char* what) const;
};

// Parses a PE32 / PE32+ image (starting with "MZ").
Image parsePe(Bytes file);
// Parses a TE image (starting with "VZ").
Image parseTe(Bytes file);
// Detects the format from the signature and parses.
Image parse(Bytes file);

// One base relocation block.
struct RelocationBlock {
  std::uint32_t pageRva = 0;
  std::uint32_t blockSize = 0;
  std::size_t fileOffset = 0;          // of the block header in the file
  std::vector<std::uint16_t> entries;  // type << 12 | offset
};
struct Relocation {
  std::uint32_t rva = 0;
  std::uint8_t type = 0;
};

// Parses the base relocation directory with bounds checks: the directory
// must lie within one section's raw data and each block within the
// directory. Returns no blocks when the directory is empty.
std::vector<RelocationBlock> parseRelocations(const Image& image, Bytes file);
// Flattened, ABSOLUTE padding entries dropped.
std::vector<Relocation> relocations(const Image& image, Bytes file);
const char* relocationTypeName(std::uint8_t type);

// ---- TE header encoding ---------------------------------------------------

struct TeHeader {
  std::uint16_t signature = kTeSignature;
  std::uint16_t machine = 0;
  std::uint8_t numberOfSections = 0;
  std::uint8_t subsystem = 0;
  std::uint16_t strippedSize = 0;
  std::uint32_t addressOfEntryPoint = 0;
  std::uint32_t baseOfCode = 0;
  std::uint64_t imageBase = 0;
  DataDirectory baseRelocation;
  DataDirectory debug;

  std::array<std::uint8_t, kTeHeaderSize> encode() const;
};

// ---- little-endian helpers, bounds checked --------------------------------

std::uint16_t readU16(Bytes b, std::size_t off, const char* what);
std::uint32_t readU32(Bytes b, std::size_t off, const char* what);
std::uint64_t readU64(Bytes b, std::size_t off, const char* what);
void writeU16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v);
void writeU32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v);
void writeU64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v);

std::string hex(std::uint64_t v);  // "0x1a2b"

// Whole file into memory; throws Error ("cannot open: ...", "cannot read:
// is a directory", "read error") on I/O faults.
std::vector<std::uint8_t> readFile(const std::string& path);
// Writes `data` to `path` through a temporary file beside it and a rename,
// so that the output appears complete or not at all; throws Error.
void writeFile(const std::string& path, std::span<const std::uint8_t> data);

}  // namespace pecoff

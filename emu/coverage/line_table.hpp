// What a debug companion (the image's own link with DWARF) says about the
// image's code: the source line of every code range and the functions with
// their entry points, by RVA. Read with LLVM's DWARF reader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace emu::coverage {

struct LineRange {
  std::uint64_t begin = 0, end = 0;  // RVAs, end excluded
  std::size_t file = 0;              // index into LineTable::files
  unsigned line = 0;
};

struct FunctionEntry {
  std::string name;  // demangled
  std::size_t file = 0;
  unsigned line = 0;        // where it is declared
  std::uint64_t entry = 0;  // RVA
};

struct SectionPlace {
  std::string name;
  std::uint64_t rva = 0, size = 0;  // virtual
};

struct LineTable {
  std::vector<SectionPlace> sections;
  std::vector<std::string> files;  // absolute, normalised
  std::vector<LineRange> ranges;
  std::vector<FunctionEntry> functions;
  std::uint64_t imageSize = 0;  // SizeOfImage
};

// Reads the companion at `path`; a file that is not a PE/COFF image with
// DWARF line tables is refused with a one-line std::runtime_error.
LineTable readLineTable(const std::filesystem::path& path);

// The companion of an image file: BoardDxe.efi and BoardPei.te have
// BoardDxe.debug and BoardPei.debug beside them.
std::filesystem::path companionOf(const std::filesystem::path& image);

}  // namespace emu::coverage

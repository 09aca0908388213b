// Loading of the built PE32+ and TE images into guest memory: placement,
// base relocation and the named symbols of the map file kept beside each
// image.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageSection {
  std::string name;
  std::uint64_t address = 0;  // absolute, after loading
  std::uint64_t size = 0;     // virtual size
  bool read = false, write = false, execute = false;
};

struct LoadedImage {
  std::filesystem::path path;
  bool is64 = false;  // PE32+ x64; otherwise IA-32
  bool isTe = false;
  // Address of RVA 0 after loading: every RVA (map-file symbols included)
  // lies at imageBase + rva. For a TE image the TE header itself sits at
  // imageBase + StrippedSize - 40.
  std::uint64_t imageBase = 0;
  std::uint64_t loadAddress = 0;     // first byte of `memory` in the guest
  std::vector<std::uint8_t> memory;  // bytes to place at loadAddress, relocated
  std::uint64_t entry = 0;           // absolute entry point
  std::vector<ImageSection> sections;
  std::map<std::string, std::uint64_t, std::less<>> symbols;  // absolute; IA-32 leading '_' removed

  // Absolute address of a named symbol; ImageError when it is not in the map.
  std::uint64_t symbol(std::string_view name) const;
  bool hasSymbol(std::string_view name) const { return symbols.find(name) != symbols.end(); }
};

// Whether the map file beside an image must be there. The emulator reaches
// the firmware's functions and tables only through it, so the board's
// images require it; an image read only for its bytes may go without.
enum class MapFile { Required, Optional };

// Loads `path` (PE32+ x64, TE or PE32 IA-32, detected from its signature;
// PE32 is accepted so that a TE image can be compared with its source) so
// that its RVA 0 lies at `imageBase`, applying base relocations for that
// address (DIR64 for PE32+, HIGHLOW for IA-32, ABSOLUTE padding; any other
// type is refused). Reads the map file beside it (same name, extension .map):
// a missing one is refused when `map` is Required, and every symbol it names
// must lie inside the image. Refuses a malformed image or map file with an
// ImageError whose message is one line naming the file and the fault.
LoadedImage loadImage(const std::filesystem::path& path, std::uint64_t imageBase, MapFile map = MapFile::Required);

}  // namespace emu

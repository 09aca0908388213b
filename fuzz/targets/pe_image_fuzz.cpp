// Image files: any bytes, with or without a map file beside them, are either
// an image the loader places whole (every section and the entry point inside
// the bytes it loads) or an ImageError of one line naming the file. The
// parser under it refuses with pecoff::Error and nothing else.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/image/image.hpp"
#include "finding.hpp"
#include "pecoff/pecoff.hpp"
#include "scratch_file.hpp"

using emu::fuzz::finding;
using emu::fuzz::require;

namespace {

constexpr std::uint64_t kLoadBase = 0x01000000;

// Only pecoff::Error is caught, so any other exception escapes the target and libFuzzer reports it
// as a crash.
void parseDirectly(const std::vector<std::uint8_t>& bytes) {
  try {
    const pecoff::Image image = pecoff::parse(bytes);
    (void)pecoff::relocations(image, bytes);
    for (const pecoff::Section& s : image.sections) {
      if (s.sizeOfRawData == 0) continue;
      // Refusing a section start is a valid outcome. Catching it here, inside the loop, lets the
      // remaining sections still be checked.
      try {
        const std::size_t offset = image.fileOffsetOf(s.virtualAddress, 1, "section start");
        require(offset < bytes.size(), "fileOffsetOf points past the file");
      } catch (const pecoff::Error&) {
      }
    }
  } catch (const pecoff::Error& e) {
    const std::string message = e.what();
    require(message.find('\n') == std::string::npos, "pecoff error of more than one line: " + message);
  }
}

void loadFromFile(const std::filesystem::path& path) {
  emu::LoadedImage image;
  try {
    image = emu::loadImage(path, kLoadBase, emu::MapFile::Optional);
  } catch (const emu::ImageError& e) {
    const std::string message = e.what();
    require(message.find('\n') == std::string::npos, "image error of more than one line: " + message);
    require(message.starts_with(path.string()), "image error that does not name the file: " + message);
    // A refused file leaves image default-constructed, so the range checks below must not run on
    // it.
    return;
  } catch (const std::exception& e) {
    finding(std::string("image loader let through ") + typeid(e).name() + ": " + e.what());
  }
  // The range is half-open. With 0x3000 bytes loaded at 0x01000000, end is 0x01003000: an entry
  // point at 0x01002FFF passes and one at 0x01003000 fails, while a section may finish exactly at
  // end.
  const std::uint64_t begin = image.loadAddress, end = image.loadAddress + image.memory.size();
  require(image.entry >= begin && image.entry < end, "entry point outside the loaded bytes");
  for (const emu::ImageSection& s : image.sections)
    require(s.address >= begin && s.address + s.size <= end, "section '" + s.name + "' outside the loaded bytes");
  // Symbols are bounded below by the requested base, not by loadAddress, so one lying between the
  // two is accepted.
  for (const auto& [name, address] : image.symbols)
    require(address >= kLoadBase && address < end, "symbol '" + name + "' outside the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The flag comes from the end of the input and the map text from its front. The image takes
  // whatever is left, so it must be consumed last.
  const bool withMap = input.ConsumeBool();
  const std::string map = withMap ? input.ConsumeRandomLengthString(1 << 16) : std::string();
  const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();

  parseDirectly(bytes);

  const std::filesystem::path path = emu::fuzz::writeScratch("image.efi", bytes);
  const std::filesystem::path mapPath = emu::fuzz::scratchDir() / "image.map";
  if (withMap) {
    emu::fuzz::writeScratch("image.map", std::vector<std::uint8_t>(map.begin(), map.end()));
  } else {
    // The scratch directory outlives each input. A map left by an earlier one would be found
    // beside this image and make the result depend on input order; having none to remove is no
    // error.
    std::error_code ec;
    std::filesystem::remove(mapPath, ec);
  }
  loadFromFile(path);
  return 0;
}

// The PE32 to TE converter, as the build runs it: for any input it either
// refuses (exit status 1, no output file left) or writes a TE image that
// loads to the same bytes as its source: the same sections at the same
// addresses with the same contents after relocation, and the same entry
// point.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/image/image.hpp"
#include "finding.hpp"
#include "pecoff/pecoff.hpp"
#include "scratch_file.hpp"

// The converter's own main(), built into this target under another name.
int te_convert_main(int argc, char** argv);

using emu::fuzz::finding;
using emu::fuzz::require;

namespace {

// A base other than the images' own, so that every relocation is applied.
constexpr std::uint64_t kLoadBase = 0x00400000;

std::vector<std::uint8_t> bytesAt(const emu::LoadedImage& image, std::uint64_t address, std::uint64_t size) {
  const std::uint64_t from = address - image.loadAddress;
  require(address >= image.loadAddress && from + size <= image.memory.size(),
          image.path.string() + ": a section lies outside the loaded bytes");
  return {image.memory.begin() + static_cast<std::ptrdiff_t>(from),
          image.memory.begin() + static_cast<std::ptrdiff_t>(from + size)};
}

void compareLoads(const std::filesystem::path& pe, const std::filesystem::path& te) {
  emu::LoadedImage source, converted;
  try {
    source = emu::loadImage(pe, kLoadBase, emu::MapFile::Optional);
  } catch (const emu::ImageError&) {
    return;  // the loader refuses the source; the converter need not agree with it
  }
  try {
    converted = emu::loadImage(te, kLoadBase, emu::MapFile::Optional);
  } catch (const emu::ImageError& e) {
    finding(std::string("converted image does not load while its source does: ") + e.what());
  }
  require(converted.isTe && !converted.is64, "converted image is not an IA-32 TE image");
  require(converted.entry == source.entry, "entry point moved in conversion");
  require(converted.sections.size() == source.sections.size(), "section count changed in conversion");
  for (std::size_t i = 0; i < source.sections.size(); ++i) {
    const emu::ImageSection& a = source.sections[i];
    const emu::ImageSection& b = converted.sections[i];
    require(a.name == b.name && a.address == b.address && a.size == b.size, "section '" + a.name + "' moved");
    require(a.read == b.read && a.write == b.write && a.execute == b.execute, "section '" + a.name + "' lost rights");
    require(bytesAt(source, a.address, a.size) == bytesAt(converted, b.address, b.size),
            "section '" + a.name + "' loads to other bytes after conversion");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path in = emu::fuzz::writeScratch("in.efi", std::vector<std::uint8_t>(data, data + size));
  const std::filesystem::path out = emu::fuzz::scratchDir() / "out.te";
  std::error_code ec;
  std::filesystem::remove(out, ec);

  std::string program = "te-convert", inArg = in.string(), outArg = out.string();
  char* argv[] = {program.data(), inArg.data(), outArg.data(), nullptr};
  const int status = te_convert_main(3, argv);

  if (status != 0) {
    require(status == 1, "converter exit status " + std::to_string(status));
    require(!std::filesystem::exists(out), "refused conversion left an output file");
    return 0;
  }
  require(std::filesystem::exists(out), "conversion reported success without an output file");
  const std::vector<std::uint8_t> te = pecoff::readFile(out.string());
  try {
    (void)pecoff::parseRelocations(pecoff::parseTe(te), te);
  } catch (const pecoff::Error& e) {
    finding(std::string("converted image does not parse as TE: ") + e.what());
  }
  compareLoads(in, out);
  return 0;
}

/*
 * Connects one phase of a boot to gdb. Construction opens the listening port and gives the stub
 * its two callbacks; attach() then prepares the announcement and ties the stub to the chosen
 * phase's machine. gdb's connection is accepted only when the stub first asks for it at a stop, so
 * the announcement has to be filled in before the MachineDebug exists.
 */
#include "emu/gdb/boot_debugger.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "emu/cpu/machine_debug.hpp"
#include "pecoff/pecoff.hpp"

namespace emu::gdb {

// The first section's guest address minus its address in the companion, in unsigned arithmetic
// that wraps when the companion lies higher: 0x01000240 - 0x10000240 gives 0xfffffffff1000000,
// which attach() prints as -0xf000000. A pecoff::Error counts as having no companion.
std::optional<std::uint64_t> companionOffset(const LoadedImage& image) {
  std::filesystem::path companion = image.path;
  companion.replace_extension(".debug");
  if (image.sections.empty() || !std::filesystem::exists(companion)) return std::nullopt;
  try {
    const std::vector<std::uint8_t> bytes = pecoff::readFile(companion.string());
    const pecoff::Image pe = pecoff::parsePe(bytes);
    for (const pecoff::Section& s : pe.sections)
      if (s.name == image.sections.front().name)
        return image.sections.front().address - (pe.imageBase + s.virtualAddress);
  } catch (const pecoff::Error&) {
  }
  return std::nullopt;
}

BootDebugger::BootDebugger(std::uint16_t port, bool pei)
    : listener_(port),
      pei_(pei),
      stub_(
          [this] {
            // Printed before accept() blocks, since this line tells the user which port to connect
            // to.
            std::fputs(announcement_.c_str(), stderr);
            std::fflush(stderr);
            return listener_.accept();
          },
          [] {
            std::fputs("boardemu: gdb killed the boot\n", stderr);
            std::fflush(stderr);
            // The boot ends here, in the middle of guest code: nothing after
            // this point may run.
            std::_Exit(1);
          }) {}

std::shared_ptr<void> BootDebugger::attach(bool is64, Machine& machine, const LoadedImage& image) {
  // pei_ true belongs with is64 false, so equal flags mean the other phase, which gets no
  // debugger.
  if (is64 == pei_) return nullptr;
  const std::string name = image.path.stem().string();
  std::string symbols = fmt::format("no {}.debug beside the image", name);
  if (std::optional<std::uint64_t> offset = companionOffset(image)) {
    std::filesystem::path companion = image.path;
    companion.replace_extension(".debug");
    // Signed, as gdb adds it: the companion's addresses lie above the guest's.
    const auto signedOffset = static_cast<std::int64_t>(*offset);
    symbols = fmt::format("symbol-file -o {}{:#x} {}", signedOffset < 0 ? "-" : "",
                          signedOffset < 0 ? 0 - *offset : *offset, companion.string());
  }
  announcement_ = fmt::format("boardemu: gdb: {} waits at its entry point {:#x} for gdb on 127.0.0.1:{}; symbols: {}\n",
                              name, image.entry, listener_.port(), symbols);
  return std::make_shared<MachineDebug>(machine, stub_, image.entry);
}

}  // namespace emu::gdb

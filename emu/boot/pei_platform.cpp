/*
 * Builds a 32-bit machine with its PEI services, maps one image into it, and runs guest code there
 * from the entry point or by symbol name. The settings PPI is optional: installSettingsPpi() has
 * to come before start() if the entry point is to find it.
 */
#include "emu/boot/pei_platform.hpp"

#include "board/layout.h"

namespace emu {

PeiPlatform::PeiPlatform(BoardHardware& hardware, EventLog& log, const std::filesystem::path& image)
    : machine_(std::make_unique<Machine>(Mode::Ia32, log, &hardware.bus())),
      peiServices_(std::make_unique<PeiServices>(*machine_)),
      image_(loadImage(image, kImageBase)) {
  // Refused before mapping, since the machine above was made for Ia32 only.
  if (image_.is64) throw ImageError(image.string() + ": not an IA-32 image");
  machine_->mapImage(image_);
}

PeiPlatform::~PeiPlatform() = default;

BoardSettingsPpi& PeiPlatform::installSettingsPpi() {
  if (!settingsPpi_) {
    settingsPpi_ = std::make_unique<BoardSettingsPpi>(*machine_);
    peiServices_->installPpi(Guid::from(board::kBoardSettingsPpiGuid), settingsPpi_->address());
  }
  return *settingsPpi_;
}

std::uint64_t PeiPlatform::start() {
  // The file handle is not used by the module; any non-null value will do.
  constexpr std::uint64_t kFileHandle = 0x00F00D00;
  // If the call throws, entryStatus_ keeps its earlier value, empty on a first run.
  entryStatus_ = machine_->call(image_.entry, {kFileHandle, peiServices_->servicesPointer()});
  return *entryStatus_;
}

std::uint64_t PeiPlatform::call(std::string_view name, std::vector<std::uint64_t> args) {
  return machine_->call(image_.symbol(name), std::move(args));
}

}  // namespace emu

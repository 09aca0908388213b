// The PEI phase of one board: a 32-bit machine on the board's hardware, the
// PEI services, BoardPei loaded as built (TE), and the platform's settings
// PPI when the board has one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/board/hardware.hpp"
#include "emu/cpu/machine.hpp"
#include "emu/cpu/memory_map.hpp"
#include "emu/image/image.hpp"
#include "emu/log.hpp"
#include "emu/pei/pei_services.hpp"
#include "emu/platform/board_settings_ppi.hpp"

namespace emu {

class PeiPlatform {
 public:
  static constexpr std::uint64_t kImageBase = memory_map::kImagesBase;

  PeiPlatform(BoardHardware& hardware, EventLog& log, const std::filesystem::path& image);
  ~PeiPlatform();

  Machine& machine() { return *machine_; }
  PeiServices& peiServices() { return *peiServices_; }
  const LoadedImage& image() const { return image_; }
  std::uint64_t symbol(std::string_view name) const { return image_.symbol(name); }

  // Installs BoardSettingsPpi as the platform does before BoardPei runs.
  BoardSettingsPpi& installSettingsPpi();
  BoardSettingsPpi* settingsPpi() { return settingsPpi_.get(); }

  // BoardPeiEntry(FileHandle, PeiServices); its status is kept.
  std::uint64_t start();
  std::optional<std::uint64_t> entryStatus() const { return entryStatus_; }
  std::uint64_t call(std::string_view name, std::vector<std::uint64_t> args = {});

  std::vector<InstalledPpi> installedPpis() const { return peiServices_->ppis(); }

 private:
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<PeiServices> peiServices_;
  LoadedImage image_;
  std::unique_ptr<BoardSettingsPpi> settingsPpi_;
  std::optional<std::uint64_t> entryStatus_;
};

}  // namespace emu

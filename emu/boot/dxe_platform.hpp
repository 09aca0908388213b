// The DXE phase of one board: a 64-bit machine on the board's hardware, the
// boot services, BoardDxe loaded as built, and the platform's interfaces,
// each installed when the board's steps (or a test) say so.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/board/hardware.hpp"
#include "emu/cpu/machine.hpp"
#include "emu/cpu/memory_map.hpp"
#include "emu/image/image.hpp"
#include "emu/log.hpp"
#include "emu/model/smbios_table.hpp"
#include "emu/platform/fixup_trigger_protocol.hpp"
#include "emu/platform/platform_interfaces.hpp"
#include "emu/platform/port_locator_protocol.hpp"
#include "emu/platform/setup_string_protocol.hpp"
#include "emu/platform/smbios_edit_protocol.hpp"
#include "emu/uefi/boot_services.hpp"

namespace emu {

// What a consumer of the board hook's slot 4 got back.
struct NicAddressReport {
  std::uint64_t status = 0;
  std::array<std::uint8_t, 10> first{};  // the whole first buffer (list at byte 3)
  std::array<std::uint8_t, 7> second{};  // the whole second buffer (list at byte 0)
  std::uint8_t firstCount() const { return first[3]; }
  std::uint8_t secondCount() const { return second[0]; }
};

class DxePlatform {
 public:
  static constexpr std::uint64_t kImageBase = memory_map::kImagesBase;
  // Bytes 0 to 2 of the first buffer belong to the consumer; they hold this
  // pattern before the call so that a write to them shows.
  static constexpr std::uint8_t kConsumerPattern = 0xA5;

  DxePlatform(const Board& board, BoardHardware& hardware, EventLog& log, const std::filesystem::path& image);

  Machine& machine() { return *machine_; }
  BootServices& bootServices() { return *bootServices_; }
  const LoadedImage& image() const { return image_; }
  std::uint64_t symbol(std::string_view name) const { return image_.symbol(name); }
  SmbiosTable& smbios() { return smbios_; }
  const Board& board() const { return board_; }

  // BoardDxeEntry(ImageHandle, SystemTable); its status is kept.
  std::uint64_t start();
  std::optional<std::uint64_t> entryStatus() const { return entryStatus_; }
  std::uint64_t imageHandle() const { return imageHandle_; }
  // Calls a named function of the image with these arguments.
  std::uint64_t call(std::string_view name, std::vector<std::uint64_t> args = {});

  // Installs one of the platform's interfaces on a new handle (its
  // notifications run before this returns) and returns the handle.
  std::uint64_t install(PlatformInterface which);
  // The interface's model, built by its registry row on first use (one
  // model for all installations).
  InterfaceModel& model(PlatformInterface which);
  template <class Model>
  Model& model() {
    return static_cast<Model&>(model(Model::kInterface));
  }
  SmbiosEditProtocol& smbiosEdit() { return model<SmbiosEditProtocol>(); }
  SetupStringProtocol& setupStrings() { return model<SetupStringProtocol>(); }
  PortLocatorProtocol& portLocator() { return model<PortLocatorProtocol>(); }
  FixupTriggerProtocol& fixupTrigger() { return model<FixupTriggerProtocol>(); }

  // Calls the board hook's slot 4 as a consumer would: found by its GUID,
  // two pool buffers of 10 and 7 bytes. nullopt when no board hook is
  // installed.
  std::optional<NicAddressReport> callGetOnboardNicAddresses();
  void signalReadyToBoot();
  void runStep(const BootStep& step);

 private:
  const Board& board_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<BootServices> bootServices_;
  LoadedImage image_;
  SmbiosTable smbios_;
  std::uint64_t imageHandle_ = 0;
  std::optional<std::uint64_t> entryStatus_;
  std::map<PlatformInterface, std::unique_ptr<InterfaceModel>> models_;
};

}  // namespace emu

// The board the emulator boots: one description, loaded from a TOML board
// file (boards/*.toml) or taken from the built-in default board (the text of
// boards/default.toml, embedded at build time).
//
// Board file vocabulary (every key is optional unless marked required; an
// unknown key, a wrong type or a value out of range is a BoardError whose
// message is one line: `FILE:LINE: key 'a.b': message`; array elements are
// named with 0-based indexes, e.g. `nic[1].bar0`; a value taken from the
// file's text, a key or a file name is written with control characters
// escaped, so an error is always one line):
//
//   base = "default" | "path"               start from the built-in default
//                                           board or another board file
//                                           (relative to this file): this
//                                           file changes only what it gives.
//                                           Tables merge key by key; a value
//                                           or an array (also [[nic]],
//                                           [[gpio.pad]], [[smbios.record]])
//                                           replaces the base's; smbios.dump
//                                           or smbios.record replaces both;
//                                           the name is not taken over
//   name = "default"                        default: the file's stem
//   [chipset]    device_id = 0xA305         LPC/eSPI bridge device ID (00:1F.0)
//   [riser]      levels = [0, 1, 1, 1]      input levels (0/1) of pads 0..3 of
//                owners = [0, 0, 0, 0]      H-series group 10 (GPP_K); owner
//                                           codes, 4-bit fields (0..15)
//   [gpio]       dw0_default = 0x0          DW0 bits other than bit 1, every pad
//   [[gpio.pad]] series = "H" | "LP"        default: the board's series
//                group, pad (required)      in that series' pad group table
//                owner = 0..15, level = 0..1, dw0 = raw DW0 (level applies after)
//   [[gpio.register]] port, offset (a multiple of 4), value   raw, applied last
//   [[nic]]      selector (required)        PortLocatorProtocol selector
//                bridge (required)          "BB:DD.F" or a 16-bit PciAddress
//                secondary_bus, subordinate_bus (required)
//                bus                        where the controller sits (default:
//                                           the subordinate bus), device 0 fn 0
//                present = true             false: nothing answers on that bus
//                vendor_id = 0x8086, device_id = 0x1533
//                bar0 (required if present) with its low 4 flag bits; the base
//                                           128 KiB aligned, above guest memory
//                mac (required if present)  "00:1B:21:00:00:01" or [6 bytes]
//                command = 0x0006           initial command register
//   [smbios]     dump = "path"              raw table dump, relative to the file
//   [[smbios.record]]                       or records, in table order:
//                type, handle (required)
//                data = "hex" | [bytes]     formatted area after the 4-byte header
//                strings = ["..."]          the string set, numbered from 1
//   [pei]        settings_ppi = true        BoardSettingsPpi installed before BoardPei
//   [platform]   steps = [...]              the DXE phase, in order (see BootStep)
//   [[platform.setup_string]] id (required), text (required), name = "Setup"
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emu/hw/gpio.hpp"
#include "emu/hw/i210.hpp"
#include "emu/hw/pci.hpp"
#include "emu/model/smbios_table.hpp"
#include "emu/platform/platform_interfaces.hpp"
#include "emu/platform/setup_string_protocol.hpp"

namespace emu {

class BoardError : public std::runtime_error {
 public:
  // what(): "FILE:LINE: key 'KEY': MESSAGE" (without "key ..." when key is
  // empty, without ":LINE" when line is 0).
  BoardError(std::string file, std::size_t line, std::string key, std::string message);
  const std::string& file() const { return file_; }
  std::size_t line() const { return line_; }
  const std::string& key() const { return key_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  std::size_t line_;
  std::string key_;
  std::string message_;
};

// One step of the DXE phase. Vocabulary (exact text):
//   "load BoardDxe"                         load the image, call its entry point (exactly once)
//   "install NAME"                          install the interface NAME of the platform's
//                                           interfaces (emu/platform/platform_interfaces.hpp)
//                                           on a new handle (a step may repeat: a later
//                                           installation is another handle)
//   "call BoardHook.GetOnboardNicAddresses" call slot 4 as a consumer would (after load)
//   "signal ReadyToBoot"                    signal the ReadyToBoot event group
enum class BootStepKind { LoadBoardDxe, Install, CallGetOnboardNicAddresses, SignalReadyToBoot };
struct BootStep {
  BootStepKind kind = BootStepKind::LoadBoardDxe;
  PlatformInterface interface = PlatformInterface::PortLocatorProtocol;  // for Install
  std::string text;                                                      // as written
  std::size_t line = 0;                                                  // in the board file
};
std::vector<BootStep> defaultBootSteps();
std::optional<BootStep> parseBootStep(std::string_view text);  // nullopt: not in the vocabulary

struct PadState {
  std::uint8_t owner = 0;  // 4-bit ownership field, 0 = host
  std::uint8_t level = 0;  // 0 or 1
  friend bool operator==(const PadState&, const PadState&) = default;
};

struct PadSetting {
  PadSeries series = PadSeries::H;
  unsigned group = 0;
  unsigned pad = 0;
  std::optional<std::uint8_t> owner;
  std::optional<std::uint8_t> level;
  std::optional<std::uint32_t> dw0;
  friend bool operator==(const PadSetting&, const PadSetting&) = default;
};

struct GpioRegisterSetting {
  std::uint8_t port = 0;
  std::uint16_t offset = 0;
  std::uint32_t value = 0;
  friend bool operator==(const GpioRegisterSetting&, const GpioRegisterSetting&) = default;
};

struct NicDescription {
  std::uint32_t selector = 0;
  Bdf bridge;
  std::uint8_t secondaryBus = 0;
  std::uint8_t subordinateBus = 0;
  std::uint8_t bus = 0;  // the controller's bus (device 0, function 0)
  bool present = true;
  std::uint16_t vendorId = kI210VendorId;
  std::uint16_t deviceId = kI210DeviceId;
  std::uint32_t bar0 = 0;
  MacAddress mac{};
  std::uint16_t command = 0x0006;
  Bdf location() const { return Bdf{bus, 0, 0}; }
  friend bool operator==(const NicDescription&, const NicDescription&) = default;
};

struct Board {
  std::string name;
  std::string file;  // the board file as named when loaded; "default.toml" for the built-in board
  std::uint16_t chipsetDeviceId = 0xA305;
  std::array<PadState, kRiserPadCount> riserPads{};
  std::uint32_t padDw0Default = 0;
  std::vector<PadSetting> pads;
  std::vector<GpioRegisterSetting> gpioRegisters;
  std::vector<NicDescription> nics;
  SmbiosTable smbios;                               // as loaded, unchanged
  std::optional<std::filesystem::path> smbiosDump;  // resolved path, when the table came from a dump
  bool settingsPpi = true;
  std::vector<SetupString> setupStrings;  // SetupStringProtocol's initial strings
  std::vector<BootStep> steps = defaultBootSteps();

  PadSeries series() const { return padSeriesForDeviceId(chipsetDeviceId); }
  bool installs(PlatformInterface i) const;  // some step installs it
  const NicDescription* nicForSelector(std::uint32_t selector) const;
};

// Loads a board file; BoardError on any fault (also a missing file).
Board loadBoardFile(const std::filesystem::path& file);
// Parses board text; `file` names it in errors, `baseDir` resolves its
// relative paths (a base board, a dump).
Board parseBoard(std::string_view text, const std::string& file, const std::filesystem::path& baseDir = {});
// The built-in default board (boards/default.toml as of the build).
Board defaultBoard();
std::string_view defaultBoardText();

}  // namespace emu

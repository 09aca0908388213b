// A whole boot of one board: BoardPei through the PEI services, then the DXE
// phase in the order of the board's steps, and a report of what the firmware
// did.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/boot/dxe_platform.hpp"
#include "emu/hw/lanes.hpp"
#include "emu/log.hpp"
#include "emu/model/smbios_table.hpp"
#include "emu/pei/pei_services.hpp"
#include "emu/platform/board_settings_ppi.hpp"
#include "emu/platform/setup_string_protocol.hpp"

namespace emu {

struct PoolReport {
  std::string owner;
  std::size_t buffers = 0;
  std::uint64_t bytes = 0;
};

struct PhaseReport {
  bool ran = false;
  std::optional<std::uint64_t> entryStatus;
  std::vector<PoolReport> poolOutstanding;
  std::vector<std::string> errors;  // faults and rule breaks the emulator caught
};

// What the emulator's own models hold, for the reader beside what the
// firmware did; nothing here comes from guest code.
struct ModelFacts {
  std::uint16_t chipsetDeviceId = 0;                 // the LPC/eSPI bridge model's device ID
  PadSeries series = PadSeries::H;                   // the GPIO model's series for that ID
  std::array<PadState, kRiserPadCount> riserPads{};  // H-series group 10, pads 0 to 3, in the GPIO model
  // The code these levels give, pad i in bit i: what a reader of all four
  // pads would see, whether or not the firmware can read them.
  std::uint8_t riserCode() const;
};

struct BootReport {
  std::string board;
  std::filesystem::path imageDir;

  PhaseReport pei;
  std::vector<InstalledPpi> ppis;
  std::vector<BoardSettingCall> settings;
  std::vector<LaneWrite> laneWrites;

  PhaseReport dxe;
  std::optional<std::uint8_t> chipsetSeries;  // the driver's ChipsetSeries global after the boot
  bool chipsetIdRead = false;                 // BoardDxe read the LPC/eSPI bridge's device ID
  std::vector<SmbiosChange> smbiosChanges;
  SmbiosBytes smbiosTable;  // the table as it stands after the boot: its records back to back
  std::vector<SetupStringReplacement> setupStrings;
  std::vector<NicAddressReport> nicAddresses;

  ModelFacts model;
  // Facts a board engineer needs to read the boot right (an interface
  // installed before the driver waited for it, pads the detected series
  // cannot read, a fix-up walk without End-of-Table). Not errors.
  std::vector<std::string> notes;

  EventLog log;
  std::size_t dxeLogStart = 0;               // position in `log` where the DXE phase begins
  std::vector<std::size_t> dxeStepLogStart;  // position in `log` where each DXE step began, in step order

  bool failed() const { return !pei.errors.empty() || !dxe.errors.empty(); }
};

// A service call made to return `status`: the ordinal-th call (1-based;
// 0 = every call) of the trap `service` in one phase's machine. It returns
// without running, as a failing service does, unless `runService` is set:
// then the service does its work and only its status is replaced, as a
// service reporting a warning does.
struct InjectedFault {
  std::string service;  // "AllocatePool", "SmbiosEditProtocol.ReadRecordByIndex", ...
  unsigned ordinal = 1;
  std::uint64_t status = 0;
  bool runService = false;
};

// The faults of one boot, armed in each phase's machine before it runs.
struct BootFaults {
  std::vector<InjectedFault> pei;  // before BoardPei's entry point
  std::vector<InjectedFault> dxe;  // before the first DXE step
};

enum class BootPhase { Pei, Dxe };

struct BootOptions {
  std::filesystem::path imageDir;  // BoardPei.te, BoardDxe.efi and their map files
  // Called with each phase's machine and image before the phase's first
  // instruction (a debugger attaches there); what it returns is kept until
  // the phase's guest code is done and released before its machine goes.
  std::function<std::shared_ptr<void>(BootPhase, Machine&, const LoadedImage&)> beforePhase = nullptr;
};

// Runs the boot; guest faults and rule breaks end up in the report, not as
// exceptions. Throws only when an image cannot be loaded.
BootReport bootBoard(const Board& board, const BootOptions& options, const BootFaults& faults = {});

}  // namespace emu

// A whole boot of one board: BoardPei through the PEI services, then the DXE
// phase in the order of the board's steps, and a report of what the firmware
// did.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "emu/log.hpp"
#include "emu/pei/pei_services.hpp"
#include "hw/lanes.hpp"
#include "platform/board_settings_ppi.hpp"
#include "platform/dxe_platform.hpp"
#include "platform/setup_string_protocol.hpp"
#include "platform/smbios_table.hpp"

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

struct BootReport {
  std::string board;
  std::filesystem::path imageDir;

  PhaseReport pei;
  std::vector<InstalledPpi> ppis;
  std::vector<BoardSettingCall> settings;
  std::vector<LaneWrite> laneWrites;

  PhaseReport dxe;
  std::optional<std::uint8_t> chipsetSeries;  // the driver's cached ChipsetSeries after the boot
  std::optional<std::uint8_t> riserCode;      // ReadRiserCode called once after the boot
  std::vector<SmbiosChange> smbiosChanges;
  SmbiosBytes smbiosTable;  // the table as it stands after the boot: its records back to back
  std::vector<SetupStringReplacement> setupStrings;
  std::vector<NicAddressReport> nicAddresses;

  EventLog log;
  std::size_t dxeLogStart = 0;  // position in `log` where the DXE phase begins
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

struct BootOptions {
  std::filesystem::path imageDir;  // BoardPei.te, BoardDxe.efi and their map files
};

// Runs the boot; guest faults and rule breaks end up in the report, not as
// exceptions. Throws only when an image cannot be loaded.
BootReport bootBoard(const Board& board, const BootOptions& options, const BootFaults& faults = {});

// "EFI_SUCCESS", "EFI_NOT_FOUND", ... or the hex value.
std::string efiStatusName(std::uint64_t status, bool is64);

}  // namespace emu

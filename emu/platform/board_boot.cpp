/*
 * Boots a board in two phases, PEI and then DXE, each on its own platform object but sharing one
 * BoardHardware, so the hardware state PEI leaves behind is what DXE starts from. Both phases
 * write to one log and fill one BootReport. An exception thrown by guarded guest work becomes an
 * error of its phase, and results are still collected afterwards. Errors in PEI do not stop DXE
 * from running.
 */
#include "platform/board_boot.hpp"

#include <fmt/format.h>

#include "board/hardware.hpp"
#include "emu/uefi/efi.hpp"
#include "platform/pei_platform.hpp"

namespace emu {

std::string efiStatusName(std::uint64_t value, bool is64) {
  if (value == 0) return "EFI_SUCCESS";
  if (efi::isError(value, is64 ? 8 : 4)) {
    // With the error flag stripped from both sides, one set of labels serves both widths: a 32-bit
    // 0x8000000E and a 64-bit 0x800000000000000E both reduce to 14, EFI_NOT_FOUND. Warnings carry
    // no error flag and print as hex.
    switch (value & (is64 ? ~efi::kErrorBit : 0x7FFFFFFFull)) {
      case efi::kLoadError & ~efi::kErrorBit: return "EFI_LOAD_ERROR";
      case efi::kInvalidParameter & ~efi::kErrorBit: return "EFI_INVALID_PARAMETER";
      case efi::kUnsupported & ~efi::kErrorBit: return "EFI_UNSUPPORTED";
      case efi::kBufferTooSmall & ~efi::kErrorBit: return "EFI_BUFFER_TOO_SMALL";
      case efi::kOutOfResources & ~efi::kErrorBit: return "EFI_OUT_OF_RESOURCES";
      case efi::kNotFound & ~efi::kErrorBit: return "EFI_NOT_FOUND";
      default: break;
    }
  }
  return fmt::format("0x{:X}", value);
}

namespace {

std::vector<PoolReport> poolReport(Machine& machine) {
  std::vector<PoolReport> out;
  for (const auto& [owner, buffers] : machine.outstandingPoolByOwner()) {
    PoolReport r{owner, buffers.size(), 0};
    for (const PoolBuffer& b : buffers) r.bytes += b.size;
    out.push_back(r);
  }
  return out;
}

// Runs one piece of guest work; a fault (a GuestFault, with its report in
// what()) or any other failure of the work becomes an error of the phase.
template <typename F>
bool guarded(PhaseReport& phase, F&& work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    phase.errors.push_back(e.what());
  }
  return false;
}

void armFaults(Machine& machine, const std::vector<InjectedFault>& faults) {
  for (const InjectedFault& f : faults) {
    if (f.runService)
      machine.injectStatus(f.service, f.ordinal, f.status);
    else
      machine.injectFault(f.service, f.ordinal, f.status);
  }
}

void runPei(const Board& board, BoardHardware& hardware, const BootOptions& options,
            const std::vector<InjectedFault>& faults, BootReport& report) {
  // Built outside guarded(), so a failure to load the image leaves bootBoard as an exception. The
  // settings PPI and the faults must be in place before start() runs the module.
  PeiPlatform pei(hardware, report.log, options.imageDir / "BoardPei.te");
  report.pei.ran = true;
  if (board.settingsPpi) pei.installSettingsPpi();
  armFaults(pei.machine(), faults);
  guarded(report.pei, [&] { pei.start(); });
  report.pei.entryStatus = pei.entryStatus();
  report.ppis = pei.installedPpis();
  if (pei.settingsPpi() != nullptr) report.settings = pei.settingsPpi()->calls();
  // The descriptor is the module's for the rest of the PEI phase.
  report.pei.poolOutstanding = poolReport(pei.machine());
  for (const std::string& e : pei.machine().errors()) report.pei.errors.push_back(e);
}

void runDxe(const Board& board, BoardHardware& hardware, const BootOptions& options,
            const std::vector<InjectedFault>& faults, BootReport& report) {
  DxePlatform dxe(board, hardware, report.log, options.imageDir / "BoardDxe.efi");
  report.dxe.ran = true;
  armFaults(dxe.machine(), faults);
  for (const BootStep& step : board.steps) {
    // Stored before the step runs, so a step that fails still has its start position and steps
    // after it have none.
    report.dxeStepLogStart.push_back(report.log.size());
    bool ok = guarded(report.dxe, [&] {
      if (step.kind == BootStepKind::CallGetOnboardNicAddresses) {
        if (auto nic = dxe.callGetOnboardNicAddresses()) report.nicAddresses.push_back(*nic);
      } else {
        dxe.runStep(step);
      }
    });
    // Read before the loop can break, so the status is also collected when loading the driver
    // failed.
    if (step.kind == BootStepKind::LoadBoardDxe) report.dxe.entryStatus = dxe.entryStatus();
    if (!ok) break;
  }
  // Only failures caught by guarded() are in the list yet; the machine's own errors are added at
  // the end and do not prevent these probes. ReadRiserCode runs guest code, so it can still add to
  // the pool balance and errors gathered below.
  if (report.dxe.errors.empty()) {
    guarded(report.dxe, [&] {
      report.chipsetSeries = dxe.machine().read8(dxe.symbol("ChipsetSeries"));
      report.riserCode = static_cast<std::uint8_t>(dxe.call("ReadRiserCode"));
    });
  }
  report.smbiosChanges = dxe.smbios().changes();
  report.smbiosTable = dxe.smbios().serialize();
  if (board.installs(PlatformInterface::SetupStringProtocol)) report.setupStrings = dxe.setupStrings().replacements();
  report.dxe.poolOutstanding = poolReport(dxe.machine());
  // Only buffers owned under the image's file stem count as an error; those of other owners are
  // just listed. PEI makes no such check.
  for (const PoolReport& p : report.dxe.poolOutstanding)
    if (p.owner == dxe.image().path.stem().string())
      report.dxe.errors.push_back(fmt::format("{} left {} pool buffer(s) of {} bytes allocated", p.owner, p.buffers,
                                              p.bytes));
  for (const std::string& e : dxe.machine().errors()) report.dxe.errors.push_back(e);
}

}  // namespace

BootReport bootBoard(const Board& board, const BootOptions& options, const BootFaults& faults) {
  BootReport report;
  report.board = board.name.empty() ? board.file : board.name;
  report.imageDir = options.imageDir;
  auto hardware = buildHardware(board, report.log);
  runPei(board, *hardware, options, faults.pei, report);
  // Taken between the phases, so lane writes made during DXE are not included.
  report.laneWrites = hardware->lanes().writes();
  report.dxeLogStart = report.log.size();
  runDxe(board, *hardware, options, faults.dxe, report);
  return report;
}

}  // namespace emu

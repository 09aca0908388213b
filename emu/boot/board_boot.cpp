/*
 * Boots one board through its PEI and DXE phases and gathers the results in one report. Both
 * phases share the same hardware models and the same log, so what PEI leaves in the devices is
 * what DXE finds. Each phase builds its platform, arms its injected faults, lets the caller
 * attach, runs the guest work under a guard that turns exceptions into report errors, and then
 * reads the results out of the platform before it is destroyed.
 */
#include "emu/boot/board_boot.hpp"

#include <fmt/format.h>

#include "emu/board/hardware.hpp"
#include "emu/boot/boot_notes.hpp"
#include "emu/boot/pei_platform.hpp"
#include "emu/uefi/efi.hpp"

namespace emu {

// Only bit 0 of a level counts. Levels 1, 0, 1, 0 for pads 0 to 3 give binary 0101, which is 5.
std::uint8_t ModelFacts::riserCode() const {
  std::uint8_t code = 0;
  for (std::size_t i = 0; i < riserPads.size(); ++i) code |= static_cast<std::uint8_t>((riserPads[i].level & 1) << i);
  return code;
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
    // The two calls differ in whether the service body runs: injectStatus replaces only the status
    // of a service that does its work, injectFault returns in place of it.
    if (f.runService)
      machine.injectStatus(f.service, f.ordinal, f.status);
    else
      machine.injectFault(f.service, f.ordinal, f.status);
  }
}

void runPei(const Board& board, BoardHardware& hardware, const BootOptions& options,
            const std::vector<InjectedFault>& faults, BootReport& report) {
  PeiPlatform pei(hardware, report.log, options.imageDir / "BoardPei.te");
  report.pei.ran = true;
  if (board.settingsPpi) pei.installSettingsPpi();
  armFaults(pei.machine(), faults);
  // Declared after pei, so it is destroyed before pei and its machine. Keep that order, because
  // what the callback returns may still refer to the machine.
  const std::shared_ptr<void> attached =
      options.beforePhase ? options.beforePhase(BootPhase::Pei, pei.machine(), pei.image()) : nullptr;
  guarded(report.pei, [&] {
    EventLog::Section entry(report.log, SectionKind::EntryPoint, pei.machine().describe(pei.image().entry));
    pei.start();
  });
  // The results are read even after a fault, so the report shows how far the entry point got; a
  // faulted entry is told by the errors list.
  report.pei.entryStatus = pei.entryStatus();
  report.ppis = pei.installedPpis();
  if (pei.settingsPpi() != nullptr) report.settings = pei.settingsPpi()->calls();
  // The descriptor is the module's for the rest of the PEI phase.
  report.pei.poolOutstanding = poolReport(pei.machine());
  for (const std::string& e : pei.machine().errors()) report.pei.errors.push_back(e);
}

void runDxe(const Board& board, BoardHardware& hardware, const BootOptions& options,
            const std::vector<InjectedFault>& faults, BootReport& report) {
  // Construction stands outside the guard, so an image that is not accepted leaves as an exception
  // and not as a phase error.
  DxePlatform dxe(board, hardware, report.log, options.imageDir / "BoardDxe.efi");
  report.dxe.ran = true;
  armFaults(dxe.machine(), faults);
  const std::shared_ptr<void> attached =
      options.beforePhase ? options.beforePhase(BootPhase::Dxe, dxe.machine(), dxe.image()) : nullptr;
  for (const BootStep& step : board.steps) {
    // The start is recorded before the section opens. The size after this push is also the 1-based
    // step number used in the label.
    report.dxeStepLogStart.push_back(report.log.size());
    EventLog::Section section(report.log, SectionKind::Step,
                              fmt::format("step {}: {}", report.dxeStepLogStart.size(), step.text));
    bool ok = guarded(report.dxe, [&] {
      // This step is called directly because runStep drops the buffers it returns; without a board
      // hook there is nothing to add.
      if (step.kind == BootStepKind::CallGetOnboardNicAddresses) {
        if (auto nic = dxe.callGetOnboardNicAddresses()) report.nicAddresses.push_back(*nic);
      } else {
        dxe.runStep(step);
      }
    });
    if (step.kind == BootStepKind::LoadBoardDxe) report.dxe.entryStatus = dxe.entryStatus();
    // A failed step ends the phase, so dxeStepLogStart can be shorter than board.steps. Its
    // entries still match the first steps by index, which the notes depend on.
    if (!ok) break;
  }
  // What the driver left in its global; read from guest memory, no guest
  // code runs for it.
  guarded(report.dxe, [&] { report.chipsetSeries = dxe.machine().read8(dxe.symbol("ChipsetSeries")); });
  // Offset 2 of PCI configuration space is the device ID. The scan starts at dxeLogStart, so a
  // read made during PEI does not count.
  const std::uint64_t deviceIdRegister = kLpcBridgeBdf.configAddress(2);
  for (const DeviceAccess& a : report.log.deviceAccesses(report.dxeLogStart))
    if (!a.write && a.address == deviceIdRegister) report.chipsetIdRead = true;
  report.notes = dxeNotes(board, dxe, report.log, {report.dxeLogStart, report.dxeStepLogStart}, report.chipsetSeries);
  report.smbiosChanges = dxe.smbios().changes();
  report.smbiosTable = dxe.smbios().serialize();
  if (board.installs(PlatformInterface::SetupStringProtocol)) report.setupStrings = dxe.setupStrings().replacements();
  report.dxe.poolOutstanding = poolReport(dxe.machine());
  // Owners are matched by the image's file stem, "BoardDxe" for BoardDxe.efi. Buffers of other
  // owners appear in the report but are not errors.
  for (const PoolReport& p : report.dxe.poolOutstanding)
    if (p.owner == dxe.image().path.stem().string())
      report.dxe.errors.push_back(
          fmt::format("{} left {} pool buffer(s) of {} bytes allocated", p.owner, p.buffers, p.bytes));
  for (const std::string& e : dxe.machine().errors()) report.dxe.errors.push_back(e);
}

}  // namespace

BootReport bootBoard(const Board& board, const BootOptions& options, const BootFaults& faults) {
  BootReport report;
  report.board = board.name.empty() ? board.file : board.name;
  report.imageDir = options.imageDir;
  auto hardware = buildHardware(board, report.log);
  // These facts are taken before guest code runs, so they show the board as configured, not as the
  // firmware left it.
  report.model.chipsetDeviceId = hardware->lpc().deviceId();
  report.model.series = hardware->gpio().series();
  for (unsigned pad = 0; pad < kRiserPadCount; ++pad)
    report.model.riserPads[pad] = {
        hardware->gpio().padOwner(PadSeries::H, kRiserPadGroup, pad),
        static_cast<std::uint8_t>(hardware->gpio().padLevel(PadSeries::H, kRiserPadGroup, pad))};
  {
    // The inner block closes the PEI section before the start of the DXE phase is recorded.
    EventLog::Section phase(report.log, SectionKind::Phase, "PEI");
    runPei(board, *hardware, options, faults.pei, report);
  }
  report.laneWrites = hardware->lanes().writes();
  report.dxeLogStart = report.log.size();
  EventLog::Section phase(report.log, SectionKind::Phase, "DXE");
  runDxe(board, *hardware, options, faults.dxe, report);
  return report;
}

}  // namespace emu

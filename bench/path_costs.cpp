/*
 * Boots the images and cuts the run into paths, each with its own counts. A Span notes the
 * machine's instruction count and the log's length before a piece of work, and finish takes the
 * difference, so one log can serve the whole boot. runPei yields one path; runDxe names each path
 * by its step or by the notification functions whose run counts changed. measurePaths runs PEI
 * before DXE on the same hardware, so DXE finds the devices as PEI left them.
 */
#include "path_costs.hpp"

#include <chrono>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "emu/board/hardware.hpp"
#include "emu/boot/dxe_platform.hpp"
#include "emu/boot/pei_platform.hpp"
#include "emu/cpu/guest_fault.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

unsigned PathCost::serviceCalls() const {
  unsigned sum = 0;
  for (const auto& [name, calls] : services) sum += calls;
  return sum;
}

namespace {

// Everything one machine and the log record between its start and finish.
class Span {
 public:
  // start_ is declared last and so is initialised last, after the counters are read. The machine
  // and the log are held by reference and must outlive the span.
  Span(emu::Machine& machine, const emu::EventLog& log)
      : machine_(machine),
        log_(log),
        instructions_(machine.instructionCount()),
        logStart_(log.size()),
        start_(Clock::now()) {}

  PathCost finish(std::string path) const {
    // Taken first, so that walking the log is not timed.
    const auto end = Clock::now();
    PathCost cost;
    cost.path = std::move(path);
    cost.hostMicroseconds = std::chrono::duration<double, std::micro>(end - start_).count();
    cost.instructions = machine_.instructionCount() - instructions_;
    const auto& entries = log_.entries();
    // With 120 entries at the start and 150 now, entries 120 to 149 belong to this span. Entries
    // of other kinds are passed over.
    for (std::size_t i = logStart_; i < entries.size(); ++i) {
      if (const auto* access = std::get_if<emu::DeviceAccess>(&entries[i])) {
        ++(access->write ? cost.deviceWrites : cost.deviceReads);
      } else if (const auto* call = std::get_if<emu::ServiceCall>(&entries[i])) {
        ++cost.services[call->name];
      }
    }
    return cost;
  }

 private:
  emu::Machine& machine_;
  const emu::EventLog& log_;
  std::uint64_t instructions_;
  std::size_t logStart_;
  Clock::time_point start_;
};

void requireClean(emu::Machine& machine, std::string_view phase) {
  if (!machine.errors().empty())
    throw std::runtime_error(fmt::format("{}: the emulator caught: {}", phase, machine.errors().front()));
}

// Puts the name of the running step in front of a guest fault; other exceptions pass through
// unchanged.
template <typename F>
void guarded(std::string_view what, F&& work) {
  try {
    work();
  } catch (const emu::GuestFault& fault) {
    throw std::runtime_error(fmt::format("{}: {}", what, fault.what()));
  }
}

PathCost runPei(const emu::Board& board, emu::BoardHardware& hardware, emu::EventLog& log,
                const std::filesystem::path& imageDir) {
  emu::PeiPlatform pei(hardware, log, imageDir / "BoardPei.te");
  // Installed ahead of the span, so its cost is not charged to the entry point.
  if (board.settingsPpi) pei.installSettingsPpi();
  Span span(pei.machine(), log);
  guarded("BoardPeiEntry", [&] { pei.start(); });
  PathCost cost = span.finish("BoardPeiEntry");
  requireClean(pei.machine(), "PEI");
  return cost;
}

void runDxe(const emu::Board& board, emu::BoardHardware& hardware, emu::EventLog& log,
            const std::filesystem::path& imageDir, std::vector<PathCost>& out) {
  emu::DxePlatform dxe(board, hardware, log, imageDir / "BoardDxe.efi");
  // The notification functions, to tell which one a step ran.
  const std::pair<const char*, std::uint64_t> notifications[] = {
      {"OnSetupStringReady", dxe.symbol("OnSetupStringReady")},
      {"OnFixupTrigger", dxe.symbol("OnFixupTrigger")},
      {"OnReadyToBoot", dxe.symbol("OnReadyToBoot")},
  };
  for (const emu::BootStep& step : board.steps) {
    std::map<std::uint64_t, unsigned> runsBefore;
    for (const auto& [name, function] : notifications) runsBefore[function] = dxe.bootServices().notifyRuns(function);
    Span span(dxe.machine(), log);
    guarded(step.text, [&] { dxe.runStep(step); });

    std::string path;
    // The loading step and the consumer call keep their own names even if notifications run inside
    // them. Elsewhere several names are joined in table order, not run order, e.g.
    // OnFixupTrigger+OnReadyToBoot.
    switch (step.kind) {
      case emu::BootStepKind::LoadBoardDxe: path = "BoardDxeEntry"; break;
      case emu::BootStepKind::CallGetOnboardNicAddresses: path = "GetOnboardNicAddresses"; break;
      default:
        for (const auto& [name, function] : notifications)
          if (dxe.bootServices().notifyRuns(function) != runsBefore[function])
            path += path.empty() ? name : std::string("+") + name;
        break;
    }
    // A step that ran no firmware (an installation nobody waits for) is no path.
    if (!path.empty()) out.push_back(span.finish(path));
  }
  requireClean(dxe.machine(), "DXE");
  // Checked after the last step. Only buffers owned by the image's own file stem, BoardDxe, count;
  // what other owners still hold is allowed.
  for (const auto& [owner, buffers] : dxe.machine().outstandingPoolByOwner())
    if (owner == dxe.image().path.stem().string())
      throw std::runtime_error(fmt::format("DXE: {} left {} pool buffer(s) allocated", owner, buffers.size()));
}

}  // namespace

std::vector<PathCost> measurePaths(const emu::Board& board, const std::filesystem::path& imageDir) {
  emu::EventLog log;
  auto hardware = emu::buildHardware(board, log);
  std::vector<PathCost> out;
  out.push_back(runPei(board, *hardware, log, imageDir));
  runDxe(board, *hardware, log, imageDir, out);
  return out;
}

// With no PEI run before it, DXE finds the devices as buildHardware sets them up.
std::vector<PathCost> measureDxePaths(const emu::Board& board, const std::filesystem::path& imageDir) {
  emu::EventLog log;
  auto hardware = emu::buildHardware(board, log);
  std::vector<PathCost> out;
  runDxe(board, *hardware, log, imageDir, out);
  return out;
}

}  // namespace bench

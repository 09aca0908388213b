/*
 * Boots a board once and turns the event log of that boot into two lists of service calls, one for
 * each phase. The log position where DXE starts decides which list a call joins, and a DXE call
 * also gets the boot step that was running at its position, if there was one. A boot that reports
 * a failure throws before the log is read.
 */
#include "baseline.hpp"

#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <variant>

#include "emu/boot/dxe_platform.hpp"
#include "emu/image/image.hpp"

namespace emu::test {

std::string_view phaseName(Phase phase) { return phase == Phase::Pei ? "PEI" : "DXE"; }

std::string SweptCall::describe() const {
  std::string out = fmt::format("{} {} #{}", phaseName(phase), service, ordinal);
  if (!detail.empty()) out += fmt::format(" ({})", detail);
  return out;
}

// Also null for a DXE call made before the first step. The pointer leads into this Baseline's own
// board, so it must not outlive it.
const BootStep* Baseline::stepOf(const SweptCall& call) const {
  if (!call.step || *call.step >= board.steps.size()) return nullptr;
  return &board.steps[*call.step];
}

namespace {

// Index of the DXE step running at log position `at`.
std::optional<std::size_t> stepAt(const std::vector<std::size_t>& starts, std::size_t at) {
  // Needs `starts` in ascending order, as the loop ends at the first start beyond `at`. With
  // starts {10, 25}, position 5 gives none, 10 gives 0 and 30 gives 1.
  std::optional<std::size_t> step;
  for (std::size_t i = 0; i < starts.size() && starts[i] <= at; ++i) step = i;
  return step;
}

}  // namespace

Baseline recordBaseline(Board board, const BootOptions& options) {
  Baseline b;
  b.board = std::move(board);
  b.report = bootBoard(b.board, options);
  if (b.report.failed())
    throw std::runtime_error(
        fmt::format("the fault-free boot of board '{}' does not hold: {}", b.report.board,
                    b.report.dxe.errors.empty() ? b.report.pei.errors.front() : b.report.dxe.errors.front()));
  b.outcome = outcomeOf(b.report);

  std::map<std::string, unsigned> peiOrdinals, dxeOrdinals;
  const auto& entries = b.report.log.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* call = std::get_if<ServiceCall>(&entries[i]);
    if (call == nullptr) continue;
    const bool dxe = i >= b.report.dxeLogStart;
    std::vector<SweptCall>& list = dxe ? b.dxe : b.pei;
    auto& ordinals = dxe ? dxeOrdinals : peiOrdinals;
    SweptCall s;
    s.phase = dxe ? Phase::Dxe : Phase::Pei;
    // Taken before the push, so it equals the call's index in its list.
    s.position = list.size();
    s.service = call->name;
    // A name not yet in the map starts at 0, so its first call gets ordinal 1.
    s.ordinal = ++ordinals[call->name];
    s.args = call->args;
    s.result = call->result;
    s.detail = call->detail;
    if (dxe) s.step = stepAt(b.report.dxeStepLogStart, i);
    list.push_back(std::move(s));
  }

  const LoadedImage image = loadImage(options.imageDir / "BoardDxe.efi", DxePlatform::kImageBase);
  b.onSetupStringReady = image.symbol("OnSetupStringReady");
  b.onFixupTrigger = image.symbol("OnFixupTrigger");
  return b;
}

}  // namespace emu::test

#include "call_costs.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "emu/board/hardware.hpp"
#include "emu/cpu/machine.hpp"
#include "emu/cpu/memory_map.hpp"
#include "emu/hw/pci.hpp"
#include "emu/image/image.hpp"
#include "median.hpp"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRounds = 15;
constexpr unsigned kCallsPerRound = 2'000;
// Bytes of the LPC bridge's configuration space read per round.
constexpr unsigned kReadsPerRound = 4'096;

double microsecondsEach(Clock::time_point start, unsigned count) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

CallCosts measureCallCosts(const emu::Board& board, const std::filesystem::path& guestDir) {
  emu::EventLog log;
  auto hardware = emu::buildHardware(board, log);
  const emu::LoadedImage probe = emu::loadImage(guestDir / "cpu_probe64.efi", emu::memory_map::kImagesBase);
  emu::Machine machine(emu::Mode::X64, log, &hardware->bus());
  machine.mapImage(probe);
  // A service that does nothing: what is left is the trap path itself,
  // logging included.
  const std::uint64_t noOp = machine.addTrap("NoOp", 3, [](emu::TrapCall&) { return std::uint64_t{0}; });
  const std::uint64_t callRepeatedly = probe.symbol("CallRepeatedly");
  const std::uint64_t sumBytes = probe.symbol("SumBytes");
  const std::uint64_t config = emu::kLpcBridgeBdf.configAddress();

  // The first round of each translates the guest's code.
  machine.call(callRepeatedly, {noOp, kCallsPerRound});
  machine.call(sumBytes, {config, kReadsPerRound});
  const unsigned callsBefore = machine.callCount("NoOp");
  const std::size_t accessesBefore = log.deviceAccesses().size();

  CallCosts costs;
  std::vector<double> calls, reads;
  for (unsigned round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    machine.call(callRepeatedly, {noOp, kCallsPerRound});
    calls.push_back(microsecondsEach(start, kCallsPerRound));
    start = Clock::now();
    machine.call(sumBytes, {config, kReadsPerRound});
    reads.push_back(microsecondsEach(start, kReadsPerRound));
  }
  // A figure only from a run that made exactly the calls and accesses it divides by.
  if (machine.callCount("NoOp") - callsBefore != kRounds * kCallsPerRound)
    throw std::runtime_error("service call cost: the guest loop did not make every call");
  if (log.deviceAccesses().size() - accessesBefore != std::size_t{kRounds} * kReadsPerRound)
    throw std::runtime_error("device access cost: the guest loop did not make every access");
  if (!machine.errors().empty())
    throw std::runtime_error(fmt::format("call costs: the emulator caught: {}", machine.errors().front()));
  costs.serviceCallMicroseconds = median(calls);
  costs.deviceAccessMicroseconds = median(reads);
  return costs;
}

}  // namespace bench

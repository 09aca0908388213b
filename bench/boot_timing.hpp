// Wall time of whole boots of a board: inside this process (bootBoard, as
// the test suites use it) and as a process (`boardemu boot`), with the
// share of a boot that goes into starting the CPU emulator and the rate of
// calls between guest and emulator.
#pragma once
#include <cstdint>
#include <filesystem>

#include "emu/board/board.hpp"

namespace bench {

struct BootTiming {
  unsigned runs = 0;
  double firstMs = 0;   // the first boot of this process (it starts the engines)
  double medianMs = 0;  // median of the boots after it
  double minMs = 0;

  unsigned processRuns = 0;
  double processMedianMs = 0;  // `boardemu boot`, start to exit

  // Starting one machine of each mode on the board: engine, memory map,
  // device windows, the image, and a first call of a one-block function.
  double startupMs = 0;
  double startupShare = 0;  // of medianMs, two machines per boot
  // What starting a Unicorn engine of its own costs (uc_open and its first
  // mapping, which initialises the emulated PC): the fixed cost that the
  // emulator pays once per mode and process, not once per machine.
  double engineStartMs = 0;

  std::uint64_t serviceCallsPerBoot = 0;
  double serviceCallsPerSecond = 0;  // over the median boot
  double guestCallMicroseconds = 0;  // one host-made call of DxeHookReturnTrue
  double guestCallsPerSecond = 0;
  // The other way round: one trapped no-op service call made by guest code,
  // and one hooked device access, each from a guest loop (call_costs.hpp).
  double serviceCallMicroseconds = 0;
  double deviceAccessMicroseconds = 0;
};

// `guestDir` holds the CPU probe guest of the call costs.
BootTiming measureBootTiming(const emu::Board& board, const std::filesystem::path& imageDir,
                             const std::filesystem::path& guestDir, const std::filesystem::path& boardemu,
                             unsigned runs, unsigned processRuns);

}  // namespace bench

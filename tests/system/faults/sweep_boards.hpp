// The boards the fault sweeps run on: the default board and variants that
// take the firmware down its other paths (each riser rule, the LP series,
// no settings interface). Their fault-free boots are recorded once.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {

struct SweepBoard {
  const char* name;
  std::function<void(Board&)> edit;
};

inline const std::vector<SweepBoard>& sweepBoards() {
  static const std::vector<SweepBoard> boards = {
      {"TamberlinRiser", [](Board&) {}},  // the default board: H series, riser code 0x0E
      {"QuessockRiser",
       [](Board& b) {
         b.riserPads = {PadState{0, 0}, {0, 0}, {0, 1}, {0, 1}};
       }},  // code 0x0C
      {"PlainRiser",
       [](Board& b) {
         b.riserPads = {PadState{0, 1}, {0, 1}, {0, 1}, {0, 1}};
       }},                                                         // code 0x0F
      {"LpSeries", [](Board& b) { b.chipsetDeviceId = 0x9D84; }},  // riser pads invalid: code 0x00
      {"NoSettingsPpi", [](Board& b) { b.settingsPpi = false; }},
  };
  return boards;
}

inline const Baseline& baselineOf(const SweepBoard& sweep) {
  static std::map<std::string, std::unique_ptr<Baseline>> cache;
  auto& slot = cache[sweep.name];
  if (!slot) {
    Board board = defaultBoard();
    sweep.edit(board);
    board.name = sweep.name;
    slot = std::make_unique<Baseline>(recordBaseline(std::move(board), BootOptions{imageDir()}));
  }
  return *slot;
}

}  // namespace emu::test

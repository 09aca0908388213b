// The fault-free boot of one board, and every service call that the
// firmware made in it: the calls a sweep makes fail, one at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "boot_outcome.hpp"
#include "emu/board/board.hpp"
#include "emu/boot/board_boot.hpp"

namespace emu::test {

enum class Phase { Pei, Dxe };
std::string_view phaseName(Phase phase);
inline void PrintTo(Phase phase, std::ostream* out) { *out << phaseName(phase); }

// One service call of the fault-free boot.
struct SweptCall {
  Phase phase = Phase::Pei;
  std::size_t position = 0;  // among the phase's calls
  std::string service;
  unsigned ordinal = 0;  // 1-based, among the phase's calls of this service
  std::vector<std::uint64_t> args;
  std::uint64_t result = 0;
  std::string detail;
  std::optional<std::size_t> step;  // the DXE step that made it (index into Board::steps)

  std::string describe() const;  // "DXE LocateProtocol #2 (SmbiosEditProtocol)"
};

struct Baseline {
  Board board;
  BootReport report;
  Outcome outcome;
  std::vector<SweptCall> pei;
  std::vector<SweptCall> dxe;
  // Notification functions of the image, to tell its two CreateEvent calls apart.
  std::uint64_t onSetupStringReady = 0;
  std::uint64_t onFixupTrigger = 0;

  const std::vector<SweptCall>& calls(Phase phase) const { return phase == Phase::Pei ? pei : dxe; }
  // The DXE step that made a call; null for a PEI call.
  const BootStep* stepOf(const SweptCall& call) const;
};

// Boots `board` without faults. The boot must hold by itself (no error of
// either phase); one that does not is a defect of the board or the images,
// and std::runtime_error says so before any fault is swept.
Baseline recordBaseline(Board board, const BootOptions& options);

}  // namespace emu::test

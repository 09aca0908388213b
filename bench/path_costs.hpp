// What each firmware path costs when the built images boot on a board: the
// guest instructions it executes (counted by the CPU layer's block hook, so
// exact and the same on every host), the device accesses and the service
// calls it makes (from the emulator's log), and the host time it took.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "emu/board/board.hpp"

namespace bench {

struct PathCost {
  std::string path;  // "BoardPeiEntry", "OnFixupTrigger", ...
  std::uint64_t instructions = 0;
  unsigned deviceReads = 0;
  unsigned deviceWrites = 0;
  std::map<std::string, unsigned> services;  // calls by service name
  double hostMicroseconds = 0;

  unsigned deviceAccesses() const { return deviceReads + deviceWrites; }
  unsigned serviceCalls() const;
};

// Boots BoardPei, then BoardDxe through the board's steps, one path per
// entry point, notification or consumer call, in the order they ran.
// Throws std::runtime_error when the guest faults or the emulator reports a
// rule break, so that a figure never comes from a broken run.
std::vector<PathCost> measurePaths(const emu::Board& board, const std::filesystem::path& imageDir);

// The DXE phase alone (BoardDxe through the board's steps).
std::vector<PathCost> measureDxePaths(const emu::Board& board, const std::filesystem::path& imageDir);

}  // namespace bench

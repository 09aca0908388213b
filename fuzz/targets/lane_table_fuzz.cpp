// BoardPei's lane register writer over any lane table: the seven rows of the
// built image's LaneRegisterTable replaced in guest memory by the input
// (LaneIndex u8, LaneKind u8, RegisterOffset u16, Value u32 per row, as the
// image lays them out), then ProgramLaneRegisters called in the emulator.
//
// The writes must be exactly one 32-bit write per row that names a lane of
// kind 0, 1 or 2 numbered 0 to 29 (in 8 bits), in row order, at the port and
// block the lane registers' own layout gives, offset modulo 0x10000, with
// the row's value; nothing is read.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/board/hardware.hpp"
#include "emu/boot/pei_platform.hpp"
#include "emu/cpu/guest_fault.hpp"
#include "emu/hw/gpio.hpp"
#include "emu/hw/lanes.hpp"
#include "finding.hpp"
#include "guest_coverage.hpp"
#include "guest_edges.hpp"

using emu::fuzz::finding;
using emu::fuzz::require;

namespace {

constexpr std::size_t kRows = 7, kRowSize = 8;

struct Rig {
  emu::Board board = emu::defaultBoard();
  emu::EventLog log;
  std::unique_ptr<emu::BoardHardware> hardware = emu::buildHardware(board, log);
  emu::PeiPlatform pei{*hardware, log, std::string(BOARDFW_IMAGE_DIR) + "/BoardPei.te"};
  std::uint64_t table = pei.symbol("LaneRegisterTable");
  emu::fuzz::GuestEdges edges{pei.machine(), pei.image()};
};

Rig& rig() {
  static Rig r;
  return r;
}

std::optional<emu::LaneWrite> expectedWrite(const std::uint8_t* row) {
  const std::uint8_t index = row[0], kind = row[1];
  const std::uint16_t offset = static_cast<std::uint16_t>(row[2] | row[3] << 8);
  std::uint32_t value;
  std::memcpy(&value, row + 4, 4);
  std::uint8_t lane;
  switch (kind) {
    case 0: lane = static_cast<std::uint8_t>(index + 5); break;
    case 1: lane = static_cast<std::uint8_t>(index - 1); break;
    case 2: lane = static_cast<std::uint8_t>(index + 18); break;
    default: return std::nullopt;
  }
  const std::optional<emu::LaneBlock> block = emu::laneBlock(lane);
  if (!block) return std::nullopt;
  const auto inPort = static_cast<std::uint16_t>(block->block * emu::kLaneBlockSize + offset);
  return emu::LaneWrite{emu::sidebandAddress(block->port, inPort), 4, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kRows * kRowSize) return 0;
  Rig& r = rig();
  r.edges.restart();
  r.pei.machine().write(r.table, std::span(data, kRows * kRowSize));
  std::vector<emu::LaneWrite> expected;
  for (std::size_t i = 0; i < kRows; ++i)
    if (auto w = expectedWrite(data + i * kRowSize)) expected.push_back(*w);

  r.hardware->lanes().clearWrites();
  r.log.clear();
  try {
    r.pei.call("ProgramLaneRegisters");
  } catch (const emu::GuestFault& fault) {
    finding(std::string("guest fault in the lane writer: ") + fault.what());
  }
  emu::fuzz::recordGuestCoverage(r.log);

  const std::vector<emu::LaneWrite>& writes = r.hardware->lanes().writes();
  for (std::size_t i = 0; i < std::max(writes.size(), expected.size()); ++i) {
    require(i < writes.size(), fmt::format("write {} of {} is missing", i, expected.size()));
    require(i < expected.size(), fmt::format("write {} to 0x{:X} is one too many", i, writes[i].address));
    require(writes[i] == expected[i],
            fmt::format("write {} went to 0x{:X} ({} bytes, 0x{:X}), expected 0x{:X} <- 0x{:X}", i, writes[i].address,
                        writes[i].width, writes[i].value, expected[i].address, expected[i].value));
  }
  require(r.log.deviceAccesses().size() == expected.size(), "the lane writer made accesses beyond its writes");
  return 0;
}

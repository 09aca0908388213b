/*
 * Checks the lookup from lane number to sideband port and block, and the register model behind
 * those ports. The model keeps written values for reading back and also lists the writes in order.
 */
#include "emu/hw/lanes.hpp"

#include <gtest/gtest.h>

#include "emu/hw/bus.hpp"
#include "emu/hw/gpio.hpp"

namespace emu {
namespace {

// Block numbers restart with each port: lane 13 is block 13 - 10 = 3 on its port, and lane 29 is
// block 29 - 14 = 15.
TEST(LaneBlock, PortsAndBlocks) {
  EXPECT_EQ(laneBlock(0)->port, 0xAB);
  EXPECT_EQ(laneBlock(9)->block, 9u);
  EXPECT_EQ(laneBlock(10)->port, 0xAA);
  EXPECT_EQ(laneBlock(13)->block, 3u);
  EXPECT_EQ(laneBlock(14)->port, 0xA8);
  EXPECT_EQ(laneBlock(14)->block, 0u);
  EXPECT_EQ(laneBlock(29)->block, 15u);
  EXPECT_FALSE(laneBlock(30));
}

TEST(LaneRegisters, WritesRecordedAndReadBack) {
  EventLog log;
  Bus bus(log);
  auto& lanes = bus.emplace<LaneRegisters>();
  bus.write(0xFDA81158, 4, 0x152C2800);
  bus.write(0xFDA82250, 4, 0x013F3F3F);
  bus.write(0xFDAB0000, 2, 0xBEEF);
  EXPECT_EQ(bus.read(0xFDA81158, 4), 0x152C2800u);
  EXPECT_EQ(bus.read(0xFDA82252, 1), 0x3Fu);
  EXPECT_EQ(bus.read(0xFDAA0100, 4), 0u);  // never written
  EXPECT_EQ(lanes.reg(0xFDAB0000), 0xBEEFu);
  ASSERT_EQ(lanes.writes().size(), 3u);
  EXPECT_EQ(lanes.writes()[0], (LaneWrite{0xFDA81158, 4, 0x152C2800}));
  EXPECT_EQ(lanes.writes()[2], (LaneWrite{0xFDAB0000, 2, 0xBEEF}));
  EXPECT_EQ(log.deviceAccesses()[0].device, "lane");
}

TEST(LaneRegisters, OtherPortsUnclaimed) {
  EventLog log;
  Bus bus(log);
  auto& lanes = bus.emplace<LaneRegisters>();
  bus.reserve({kSidebandBase, kSidebandSize});
  // Port 0xA9 lies between the lane ports 0xA8 and 0xAA. Reserving the range gives it no model, so
  // the write is dropped and the read returns all ones.
  bus.write(0xFDA91158, 4, 1);
  EXPECT_EQ(bus.read(0xFDA91158, 4), 0xFFFFFFFFu);
  EXPECT_TRUE(lanes.writes().empty());
  EXPECT_EQ(log.deviceAccesses()[0].device, "");
}

}  // namespace
}  // namespace emu

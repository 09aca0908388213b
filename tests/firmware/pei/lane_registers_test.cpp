// The table-driven lane writer: 8-bit global lane numbers over three
// sideband ports, 16-bit offsets within the port, one 32-bit write per row,
// no read. Rows the present table does not have are written into the image's
// LaneRegisterTable in guest memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "board_pei_fixture.hpp"

namespace emu::test::boardpei {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

LaneWrite write32(std::uint64_t address, std::uint64_t value) { return {address, 4, value}; }

// Every device access of the run is one of the lane writes: nothing is read,
// no register is touched twice or with another width.
void expectOnlyLaneWrites(const EventLog& log, const std::vector<LaneWrite>& writes) {
  std::vector<LaneWrite> accesses;
  for (const DeviceAccess& a : log.deviceAccesses()) {
    EXPECT_TRUE(a.write) << "read of 0x" << std::hex << a.address;
    EXPECT_EQ(a.device, "lane");
    accesses.push_back({a.address, a.width, a.value});
  }
  EXPECT_EQ(accesses, writes);
}

using LaneRegistersTest = BoardPeiFixture;

TEST_F(LaneRegistersTest, TheTableYieldsSevenWritesInRowOrder) {
  ASSERT_EQ(start(), efi32::kSuccess);
  const std::vector<LaneWrite> expected = {
      write32(0xFDA81158, 0x152C2800), write32(0xFDA81558, 0x152C2800), write32(0xFDA81958, 0x152C2800),
      write32(0xFDA81D58, 0x152C2800), write32(0xFDA81250, 0x033F3F3F), write32(0xFDA81650, 0x033F3F3F),
      write32(0xFDA82250, 0x013F3F3F),
  };
  EXPECT_THAT(hardware->lanes().writes(), ElementsAreArray(expected));
  expectOnlyLaneWrites(log, expected);
}

struct RowCase {
  const char* name;
  LaneRow row;
  std::optional<std::uint64_t> address;  // nullopt: the row is skipped
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
};

constexpr std::uint32_t kValue = 0xC3A55A3C;

constexpr RowCase kRowCases[] = {
    // Kind 1 counts from 1: index 0 wraps to 255, index 1 is lane 0.
    {"Kind1Index0WrapsTo255", {0, 1, 0x0010, kValue}, std::nullopt},
    {"Kind1Index1IsLane0", {1, 1, 0x0010, kValue}, 0xFDAB0010},
    {"Kind1Index30IsLane29", {30, 1, 0x0010, kValue}, 0xFDA83C10},
    {"Kind1Index31IsLane30", {31, 1, 0x0010, kValue}, std::nullopt},
    // Kind 0 starts at lane 5.
    {"Kind0Index0IsLane5", {0, 0, 0x0020, kValue}, 0xFDAB1420},
    {"Kind0Index24IsLane29", {24, 0, 0x0020, kValue}, 0xFDA83C20},
    {"Kind0Index25IsLane30", {25, 0, 0x0020, kValue}, std::nullopt},
    {"Kind0Index251WrapsToLane0", {251, 0, 0x0020, kValue}, 0xFDAB0020},
    // Kind 2 starts at lane 18.
    {"Kind2Index11IsLane29", {11, 2, 0x0030, kValue}, 0xFDA83C30},
    {"Kind2Index12IsLane30", {12, 2, 0x0030, kValue}, std::nullopt},
    {"Kind2Index240WrapsToLane2", {240, 2, 0x0030, kValue}, 0xFDAB0830},
    // The borders of the three port ranges.
    {"Lane9IsPortABBlock9", {4, 0, 0x0040, kValue}, 0xFDAB2440},
    {"Lane10IsPortAABlock0", {5, 0, 0x0040, kValue}, 0xFDAA0040},
    {"Lane13IsPortAABlock3", {8, 0, 0x0040, kValue}, 0xFDAA0C40},
    {"Lane14IsPortA8Block0", {9, 0, 0x0040, kValue}, 0xFDA80040},
    // Any other kind makes the row void, whatever its index.
    {"Kind3", {1, 3, 0x0010, kValue}, std::nullopt},
    {"Kind4", {0, 4, 0x0010, kValue}, std::nullopt},
    {"Kind255", {1, 255, 0x0010, kValue}, std::nullopt},
    // The offset is formed in 16 bits and never carries into the port.
    {"Block15Offset0xC500WrapsTo0x0100", {24, 0, 0xC500, kValue}, 0xFDA80100},
    {"Block1Offset0xFFFCWrapsTo0x03FC", {2, 1, 0xFFFC, kValue}, 0xFDAB03FC},
    {"Block0Offset0xFFFCStaysInPort", {1, 1, 0xFFFC, kValue}, 0xFDABFFFC},
    // The whole 32-bit value, nothing of the old register kept.
    {"AllOnesValue", {3, 2, 0x0158, 0xFFFFFFFF}, 0xFDA81D58},
};

class LaneRowTest : public BoardPeiFixture, public ::testing::WithParamInterface<RowCase> {};

// The row under test is row 0; the other six are made void.
TEST_P(LaneRowTest, RowIsWrittenToItsLaneRegisterOrSkipped) {
  const RowCase c = GetParam();
  build();
  writeLaneRow(0, c.row);
  for (unsigned row = 1; row < board::kLaneRegisterRows; ++row) writeLaneRow(row, {0, 0xFF, 0, 0});

  call("ProgramLaneRegisters");

  std::vector<LaneWrite> expected;
  if (c.address) expected.push_back(write32(*c.address, c.row.value));
  EXPECT_EQ(hardware->lanes().writes(), expected);
  expectOnlyLaneWrites(log, expected);
  EXPECT_THAT(machine().errors(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LaneRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A skipped row does not end the table: the rows after it are written.
TEST_F(LaneRegistersTest, SkippedRowsLeaveTheOthersInOrder) {
  build();
  writeLaneRow(0, {0, 1, 0x0010, 0x11111111});   // lane 255
  writeLaneRow(2, {25, 0, 0x0010, 0x22222222});  // lane 30
  writeLaneRow(4, {0, 3, 0x0010, 0x33333333});   // void kind
  call("ProgramLaneRegisters");
  const std::vector<LaneWrite> expected = {write32(0xFDA81558, 0x152C2800), write32(0xFDA81D58, 0x152C2800),
                                           write32(0xFDA81650, 0x033F3F3F), write32(0xFDA82250, 0x013F3F3F)};
  EXPECT_THAT(hardware->lanes().writes(), ElementsAreArray(expected));
  expectOnlyLaneWrites(log, expected);
}

}  // namespace
}  // namespace emu::test::boardpei

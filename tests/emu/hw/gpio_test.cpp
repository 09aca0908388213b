#include "emu/hw/gpio.hpp"

#include <gtest/gtest.h>

#include "emu/hw/bus.hpp"

namespace emu {
namespace {

TEST(PadSeries, FromDeviceId) {
  EXPECT_EQ(padSeriesForDeviceId(0xA305), PadSeries::H);
  EXPECT_EQ(padSeriesForDeviceId(0xA31F), PadSeries::H);
  EXPECT_EQ(padSeriesForDeviceId(0x9D84), PadSeries::LP);
  EXPECT_EQ(padSeriesForDeviceId(0x9D9F), PadSeries::LP);
  EXPECT_EQ(padSeriesForDeviceId(0x9DA0), PadSeries::H);  // unrecognised: H
  EXPECT_EQ(padSeriesForDeviceId(0xFFFF), PadSeries::H);
  EXPECT_EQ(padGroupLayouts(PadSeries::H).size(), 17u);
  EXPECT_EQ(padGroupLayouts(PadSeries::LP).size(), 15u);
  EXPECT_EQ(padGroupLayouts(PadSeries::H)[10].port, 0x6B);
  EXPECT_EQ(padGroupLayouts(PadSeries::LP)[10].port, 0x6E);  // SPI
  EXPECT_EQ(padGroupLayouts(PadSeries::LP)[10].padCount, 9);
}

// Worked examples of valid pads of both series.
struct Example {
  PadSeries series;
  unsigned group, pad;
  std::uint64_t ownership;
  unsigned shift;
  std::uint64_t config;
};
constexpr Example kExamples[] = {
    {PadSeries::H, 10, 0x00, 0xFD6B0020, 0, 0xFD6B0600},   {PadSeries::H, 10, 0x01, 0xFD6B0020, 4, 0xFD6B0610},
    {PadSeries::H, 10, 0x02, 0xFD6B0020, 8, 0xFD6B0620},   {PadSeries::H, 10, 0x03, 0xFD6B0020, 12, 0xFD6B0630},
    {PadSeries::H, 10, 0x13, 0xFD6B0028, 12, 0xFD6B0730},  {PadSeries::H, 10, 0x17, 0xFD6B0028, 28, 0xFD6B0770},
    {PadSeries::H, 13, 0x08, 0xFD6B0050, 0, 0xFD6B0BD0},   {PadSeries::LP, 1, 0x19, 0xFD6E003C, 4, 0xFD6E0920},
    {PadSeries::LP, 14, 0x05, 0xFD6A0040, 20, 0xFD6A09E0},
};

TEST(GpioAddresses, WorkedExamples) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(::testing::Message() << padSeriesName(e.series) << " group " << e.group << " pad " << e.pad);
    EXPECT_EQ(padOwnershipAddress(e.series, e.group, e.pad), e.ownership);
    EXPECT_EQ(padOwnershipShift(e.pad), e.shift);
    EXPECT_EQ(padDw0Address(e.series, e.group, e.pad), e.config);
  }
}

TEST(GpioAddresses, InvalidPadsAreRefused) {
  EXPECT_THROW(padDw0Address(PadSeries::H, 10, 24), std::out_of_range);     // 0x030A0018
  EXPECT_THROW(padDw0Address(PadSeries::H, 10, 0x100), std::out_of_range);  // 0x030A0100
  EXPECT_THROW(padOwnershipAddress(PadSeries::H, 10, 24), std::out_of_range);
  EXPECT_THROW(padDw0Address(PadSeries::H, 15, 11), std::out_of_range);  // 0x030F000B
  EXPECT_THROW(padDw0Address(PadSeries::H, 17, 0), std::out_of_range);   // 0x03110000
  EXPECT_THROW(padDw0Address(PadSeries::LP, 15, 0), std::out_of_range);  // 0x040F0000
}

// Each worked example, served through the bus: the owner code lands in the
// pad's field of its ownership register and the level in bit 1 of its DW0.
TEST(GpioCommunities, ServesOwnerAndLevelAtTheWorkedAddresses) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(::testing::Message() << padSeriesName(e.series) << " group " << e.group << " pad " << e.pad);
    EventLog log;
    Bus bus(log);
    auto& gpio = bus.emplace<GpioCommunities>(e.series == PadSeries::LP ? 0x9D84 : 0xA305);
    EXPECT_EQ(bus.read(e.ownership, 4), 0u);  // default: host-owned
    EXPECT_EQ(bus.read(e.config, 4), 0u);     // default: level 0
    gpio.setPadOwner(e.group, e.pad, 0xF);
    gpio.setPadLevel(e.group, e.pad, true);
    EXPECT_EQ(bus.read(e.ownership, 4), std::uint64_t{0xF} << e.shift);
    EXPECT_EQ(bus.read(e.config, 4), 0x2u);
    EXPECT_EQ(log.deviceAccesses().back().device, "gpio");
  }
}

TEST(GpioCommunities, Dw0DefaultAndRawValues) {
  EventLog log;
  Bus bus(log);
  auto& gpio = bus.emplace<GpioCommunities>(0xA305, 0xFFFFFFFD);
  EXPECT_EQ(bus.read(0xFD6B0600, 4), 0xFFFFFFFDu);  // level 0, every other bit set
  gpio.setPadLevel(10, 0, true);
  EXPECT_EQ(bus.read(0xFD6B0600, 4), 0xFFFFFFFFu);
  gpio.setPadDw0(10, 1, 0x00000002);
  EXPECT_TRUE(gpio.padLevel(10, 1));
  EXPECT_EQ(bus.read(0xFD6B0610, 4), 0x2u);    // pad 1's DW0, the whole value as set
  gpio.setRegister(0x6B, 0x0020, 0x00000400);  // bit 10: pad 2's field, not its low two bits
  EXPECT_EQ(gpio.padOwner(10, 2), 0x4);
  EXPECT_EQ(bus.read(0xFD6B0020, 4), 0x400u);
  EXPECT_EQ(bus.read(0xFD6B0021, 1), 0x04u);  // byte-wise at odd widths
}

TEST(GpioCommunities, SeriesTablesDiffer) {
  EventLog log;
  Bus bus(log);
  auto& lp = bus.emplace<GpioCommunities>(0x9D84);
  EXPECT_EQ(lp.series(), PadSeries::LP);
  lp.setPadLevel(14, 5, true);  // LP HVMOS pad 5
  EXPECT_EQ(bus.read(0xFD6A09E0, 4), 0x2u);
  lp.setPadOwner(PadSeries::H, 10, 0, 1);  // an H-series pad on an LP board
  EXPECT_EQ(bus.read(0xFD6B0020, 4), 0x1u);
}

TEST(GpioCommunities, ClaimsCommunityPortsOnly) {
  EventLog log;
  Bus bus(log);
  auto& gpio = bus.emplace<GpioCommunities>(0xA305);
  bus.reserve({kSidebandBase, kSidebandSize});
  EXPECT_EQ(bus.read(0xFD6B0F00, 4), 0u);  // a community port, unmodelled register
  EXPECT_EQ(bus.read(0xFD500000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(log.deviceAccesses().back().device, "");
  EXPECT_EQ(gpio.windows().size(), 5u);  // ports 0x6A to 0x6E
  auto w = bus.windows();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].base, kSidebandBase);
  EXPECT_EQ(w[0].size, kSidebandSize);
}

}  // namespace
}  // namespace emu

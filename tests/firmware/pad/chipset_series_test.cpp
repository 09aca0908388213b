// Chipset series detection from the LPC/eSPI bridge's device ID, and its
// cache: a recognised series is read once, an unrecognised one at every call.
#include <gtest/gtest.h>

#include <cstdio>

#include "pad_fixture.hpp"

namespace emu::test::pad {
namespace {

struct SeriesCase {
  std::uint16_t deviceId;
  std::uint8_t series;
};

// Both ends of each series' block of 32 IDs, and the IDs just outside it.
constexpr SeriesCase kSeriesCases[] = {
    {0xA300, kSeriesH},
    {0xA305, kSeriesH},
    {0xA31F, kSeriesH},
    {0xA320, kSeriesUnrecognised},
    {0xA2FF, kSeriesUnrecognised},
    {0x9D80, kSeriesLp},
    {0x9D84, kSeriesLp},
    {0x9D9F, kSeriesLp},
    {0x9DA0, kSeriesUnrecognised},
    {0x9D7F, kSeriesUnrecognised},
    {0xFFFF, kSeriesUnrecognised},
    {0x0000, kSeriesUnrecognised},
};

class ChipsetSeriesTest : public PadFixture, public ::testing::WithParamInterface<SeriesCase> {};

// Each detection is one 16-bit read of the device ID; a recognised series
// is cached and never read again, 0xFF is read afresh at every call.
TEST_P(ChipsetSeriesTest, DetectsFromOneDeviceIdReadAndCachesOnlyARecognisedSeries) {
  const SeriesCase c = GetParam();
  board.chipsetDeviceId = c.deviceId;
  build();
  ASSERT_EQ(cachedSeries(), kSeriesUnrecognised) << "the image starts undetected";

  const std::size_t from = mark();
  EXPECT_EQ(call("DetectChipsetSeries") & 0xFF, c.series);
  const std::vector<DeviceAccess> first = accessesSince(from);
  EXPECT_EQ(summarise(first), std::vector<Access>{deviceIdRead()});
  if (!first.empty()) EXPECT_EQ(first.front().value, c.deviceId);
  EXPECT_EQ(cachedSeries(), c.series);

  const std::vector<Access> expectedLater =
      c.series == kSeriesUnrecognised ? std::vector<Access>{deviceIdRead()} : std::vector<Access>{};
  for (int again = 1; again <= 2; ++again) {
    SCOPED_TRACE(::testing::Message() << "call " << again + 1);
    std::vector<Access> accesses;
    EXPECT_EQ(callLogged("DetectChipsetSeries", {}, accesses) & 0xFF, c.series);
    EXPECT_EQ(accesses, expectedLater);
    EXPECT_EQ(cachedSeries(), c.series);
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, ChipsetSeriesTest, ::testing::ValuesIn(kSeriesCases), [](const auto& info) {
  char name[8];
  std::snprintf(name, sizeof name, "%04X", info.param.deviceId);
  return std::string(name);
});

using ChipsetSeriesCacheTest = PadFixture;

// A cached value is served as it stands, whatever the bridge now says.
TEST_F(ChipsetSeriesCacheTest, CachedValueIsServedWithoutReading) {
  board.chipsetDeviceId = 0x9D84;  // an LP bridge
  build();
  machine().write8(symbol("ChipsetSeries"), kSeriesH);

  std::vector<Access> accesses;
  EXPECT_EQ(callLogged("DetectChipsetSeries", {}, accesses) & 0xFF, kSeriesH);
  EXPECT_TRUE(accesses.empty());
  EXPECT_EQ(cachedSeries(), kSeriesH);
}

// Because 0xFF also means "not yet detected", a bridge that answers only
// later is still recognised, and from then on cached.
TEST_F(ChipsetSeriesCacheTest, BridgeThatAnswersLaterIsRecognised) {
  board.chipsetDeviceId = 0xFFFF;
  build();
  ASSERT_EQ(call("DetectChipsetSeries") & 0xFF, kSeriesUnrecognised);

  hardware->lpc().set16(0x02, 0x9D9F);
  std::vector<Access> accesses;
  EXPECT_EQ(callLogged("DetectChipsetSeries", {}, accesses) & 0xFF, kSeriesLp);
  EXPECT_EQ(accesses, std::vector<Access>{deviceIdRead()});
  EXPECT_EQ(cachedSeries(), kSeriesLp);
  EXPECT_EQ(callLogged("DetectChipsetSeries", {}, accesses) & 0xFF, kSeriesLp);
  EXPECT_TRUE(accesses.empty());
}

}  // namespace
}  // namespace emu::test::pad

// The riser code from pads 0 to 3 of H-series group 10 (GPP_K): bit i from
// pad i, read through one shared pad value cell that is cleared once per
// call, so a pad whose read fails repeats the level of the pad before it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pad_fixture.hpp"

namespace emu::test::pad {
namespace {

constexpr std::array<std::uint32_t, 4> kRiserPads = {0x030A0000, 0x030A0001, 0x030A0002, 0x030A0003};
constexpr std::uint64_t kRiserOwnership = 0xFD6B0020;   // one register holds all four fields
constexpr std::uint64_t kRiserConfigBase = 0xFD6B0600;  // DW0 of pad i at + 16 * i

using Pads = std::array<PadState, 4>;  // owner code, level of pads 0 to 3

constexpr PadState on{0, 1};
constexpr PadState off{0, 0};
constexpr PadState notOwned(std::uint8_t code, std::uint8_t level) { return {code, level}; }

struct RiserCase {
  const char* name;
  Chipset chipset;
  Pads pads;
  std::uint8_t code;
};

// A pad that is not host-owned carries a level opposite to what its bit
// must show, so a read that went through anyway would show.
constexpr RiserCase kRiserCases[] = {
    {"AllOnes", Chipset::H, {on, on, on, on}, 0x0F},
    {"AllZeros", Chipset::H, {off, off, off, off}, 0x00},
    {"Levels0111", Chipset::H, {off, on, on, on}, 0x0E},
    {"Levels0011", Chipset::H, {off, off, on, on}, 0x0C},
    {"Pad0NotOwnedCountsAsZero", Chipset::H, {notOwned(1, 1), on, on, on}, 0x0E},
    {"Pad2NotOwnedRepeatsPad1", Chipset::H, {on, on, notOwned(2, 0), off}, 0x07},
    {"Pads1To3NotOwnedRepeatPad0", Chipset::H, {on, notOwned(1, 0), notOwned(2, 0), notOwned(3, 0)}, 0x0F},
    {"UnrecognisedChipsetReadsAsH", Chipset::Unrecognised, {off, on, on, on}, 0x0E},
    {"LpSeriesIgnoresThePins", Chipset::LP, {on, on, on, on}, 0x00},
};

// What the pad reads must be: per pad in order its ownership register, and
// its DW0 when the host owns it. None on the LP series, where every riser
// PadId fails validation.
std::vector<Access> expectedReads(const RiserCase& c) {
  std::vector<Access> out;
  if (c.chipset == Chipset::LP) return out;
  for (unsigned i = 0; i < 4; ++i) {
    out.push_back(padReads({kRiserOwnership})[0]);
    if ((c.pads[i].owner & 3) == 0) out.push_back(padReads({kRiserConfigBase + 16 * i})[0]);
  }
  return out;
}

class RiserCodeTest : public PadFixture, public ::testing::WithParamInterface<RiserCase> {
 protected:
  void SetUp() override {
    board.riserPads = GetParam().pads;
    buildFor(GetParam().chipset);
  }
};

// Two calls share nothing: each gives the code and reads all four pads
// afresh, in the order 0, 1, 2, 3.
TEST_P(RiserCodeTest, CodeAndPadReadsAtEveryCall) {
  const RiserCase& c = GetParam();
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(::testing::Message() << "call " << n);
    std::vector<Access> accesses;
    EXPECT_EQ(callLogged("ReadRiserCode", {}, accesses) & 0xFF, c.code);
    EXPECT_EQ(withoutDeviceIdReads(accesses), expectedReads(c));
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, RiserCodeTest, ::testing::ValuesIn(kRiserCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RiserCodeHTest : public PadFixture {
 protected:
  void SetUp() override {
    board.riserPads = {on, on, on, on};
    buildFor(Chipset::H);
  }
};

TEST_F(RiserCodeHTest, PadTableInTheImage) {
  const std::uint64_t table = symbol("RiserPadTable");
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(machine().read32(table + 4 * i), kRiserPads[i]) << "bit " << i;
}

// Nothing is cached between calls: a changed pin shows at the next call.
TEST_F(RiserCodeHTest, ChangedPinShowsAtTheNextCall) {
  ASSERT_EQ(call("ReadRiserCode") & 0xFF, 0x0F);
  hardware->gpio().setPadLevel(PadSeries::H, kRiserPadGroup, 2, false);
  EXPECT_EQ(call("ReadRiserCode") & 0xFF, 0x0B);
}

// The cell is cleared at the start of every call, not left from the last
// one: after a call whose last pad read 1, a call in which no pad is
// host-owned gives 0x00.
TEST_F(RiserCodeHTest, CellIsClearedAtEveryCall) {
  ASSERT_EQ(call("ReadRiserCode") & 0xFF, 0x0F);
  for (unsigned i = 0; i < 4; ++i) hardware->gpio().setPadOwner(PadSeries::H, kRiserPadGroup, i, 1);
  std::vector<Access> accesses;
  EXPECT_EQ(callLogged("ReadRiserCode", {}, accesses) & 0xFF, 0x00);
  EXPECT_EQ(accesses, padReads({kRiserOwnership, kRiserOwnership, kRiserOwnership, kRiserOwnership}));
}

// On the LP series every riser PadId fails validation and leaves the
// caller's value as it was.
using RiserPadsOnLpTest = PadFixture;

TEST_F(RiserPadsOnLpTest, EveryReadIsRefused) {
  board.riserPads = {on, on, on, on};
  buildFor(Chipset::LP);
  for (std::uint32_t pad : kRiserPads) {
    SCOPED_TRACE(::testing::Message() << "PadId 0x" << std::hex << pad);
    const OutCall r = callWithOut("ReadPadInput", pad);
    EXPECT_EQ(r.status, efi64::kInvalidParameter);
    EXPECT_EQ(r.out, kSentinel);
    EXPECT_TRUE(r.accesses.empty());
  }
}

}  // namespace
}  // namespace emu::test::pad

// Every sweep's expectations are edits of a fault-free boot, so that boot is
// first held against what the firmware must do on the default board.
#include <gtest/gtest.h>

#include "baseline.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {
namespace {

TEST(FaultSweepBaseline, DefaultBoardBootIsTheFirmwaresOwn) {
  const Baseline b = recordBaseline(defaultBoard(), BootOptions{imageDir()});
  const BootReport& r = b.report;
  EXPECT_EQ(r.pei.entryStatus, efi32::kSuccess);
  ASSERT_EQ(r.settings.size(), 14u);
  for (std::size_t i = 0; i < r.settings.size(); ++i) EXPECT_EQ(r.settings[i].number, 125u + i);
  EXPECT_EQ(r.laneWrites.size(), 7u);

  EXPECT_EQ(r.dxe.entryStatus, efi64::kSuccess);
  EXPECT_EQ(r.riserCode, 0x0E);
  // Type 16 written; DIMMA2 and DIMMB2 deleted; slot instances 3 then 1 deleted.
  ASSERT_EQ(r.smbiosChanges.size(), 5u);
  const std::pair<SmbiosChangeKind, std::uint8_t> expected[] = {
      {SmbiosChangeKind::Write, 16}, {SmbiosChangeKind::Delete, 17}, {SmbiosChangeKind::Delete, 17},
      {SmbiosChangeKind::Delete, 9}, {SmbiosChangeKind::Delete, 9}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.smbiosChanges[i].kind, expected[i].first) << i;
    EXPECT_EQ(r.smbiosChanges[i].type, expected[i].second) << i;
  }
  EXPECT_EQ(r.smbiosChanges[1].label, "DIMMA2");
  EXPECT_EQ(r.smbiosChanges[2].label, "DIMMB2");
  EXPECT_EQ(r.smbiosChanges[3].label, "RISER1 SLOT3");
  EXPECT_EQ(r.smbiosChanges[4].label, "RISER1 SLOT1");
  ASSERT_EQ(r.setupStrings.size(), 2u);
  EXPECT_EQ(r.setupStrings[0].text, "Tamberlin OPROM");
  ASSERT_EQ(r.nicAddresses.size(), 1u);
  EXPECT_EQ(r.nicAddresses[0].firstCount(), 1);
  EXPECT_EQ(r.nicAddresses[0].secondCount(), 1);
}

}  // namespace
}  // namespace emu::test

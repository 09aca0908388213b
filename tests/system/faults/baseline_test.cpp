// Every sweep's expectations are edits of a fault-free boot, so the boot of
// each sweep board is first held against what the firmware must do on it:
// the figures below are written from the firmware's rules, not read from a
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "expected_firmware_facts.h"
#include "firmware_fixture.hpp"
#include "sweep_boards.hpp"

namespace emu::test {
namespace {

struct BaselineCase {
  const char* board;  // a sweepBoards() name
  std::uint8_t series;
  std::uint8_t padCode;                     // the code the board's pad levels give (the emulator's pad model)
  bool padsRead;                            // BoardDxe can read the riser pads on this series
  std::array<const char*, 2> slotsDeleted;  // Slot Designations, in deletion order
  const char* riserCard;                    // whose Setup texts replace the option's; null: none
  bool settings;                            // the settings interface is there to take them
};

// Slots: 0x0C deletes instances 2 then 1, 0x0E instances 3 then 1, any other
// code 3 then 2. Setup texts by masks: 0x0F none, 0x0E Tamberlin, 0x0C and
// 0x0D Quessock, the rest none. The LP series reads no riser pad, whatever
// the pads carry: the firmware's code is 0x00 (slots 3 then 2, no text).
const BaselineCase kCases[] = {
    {"TamberlinRiser", 1, 0x0E, true, {"RISER1 SLOT3", "RISER1 SLOT1"}, "Tamberlin", true},
    {"QuessockRiser", 1, 0x0C, true, {"RISER1 SLOT2", "RISER1 SLOT1"}, "Quessock", true},
    {"PlainRiser", 1, 0x0F, true, {"RISER1 SLOT3", "RISER1 SLOT2"}, nullptr, true},
    {"LpSeries", 2, 0x0E, false, {"RISER1 SLOT3", "RISER1 SLOT2"}, nullptr, true},
    {"NoSettingsPpi", 1, 0x0E, true, {"RISER1 SLOT3", "RISER1 SLOT1"}, "Tamberlin", false},
};

const BaselineCase* caseOf(const SweepBoard& sweep) {
  for (const BaselineCase& c : kCases)
    if (std::string(c.board) == sweep.name) return &c;
  return nullptr;
}

class FaultSweepBaseline : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultSweepBaseline, BootIsTheFirmwaresOwn) {
  const SweepBoard& sweep = sweepBoards()[GetParam()];
  const BaselineCase* expected = caseOf(sweep);
  ASSERT_NE(expected, nullptr) << sweep.name << ": no fault-free figures stated for this sweep board";
  const Baseline& b = baselineOf(sweep);
  const BootReport& r = b.report;

  // PEI: the board hook PPI on its descriptor, the settings if the interface
  // is there, the seven lane registers in any case.
  EXPECT_EQ(r.pei.entryStatus, efi32::kSuccess);
  const std::vector<std::string> ppis = expected->settings
                                            ? std::vector<std::string>{"BoardSettingsPpi", "BoardHookPpi"}
                                            : std::vector<std::string>{"BoardHookPpi"};
  EXPECT_EQ(b.outcome.ppis, ppis);
  EXPECT_EQ(b.outcome.peiModuleBuffers, 1u) << "the PPI descriptor stays the module's";
  if (expected->settings) {
    ASSERT_EQ(r.settings.size(), expected::kSettingCount);
    for (std::size_t i = 0; i < r.settings.size(); ++i) {
      EXPECT_EQ(r.settings[i].number, expected::kFirstSettingNumber + i);
      EXPECT_EQ(r.settings[i].record, expected::kSettingWords[i]) << "setting " << expected::kFirstSettingNumber + i;
    }
  } else {
    EXPECT_TRUE(r.settings.empty());
  }
  EXPECT_EQ(r.laneWrites.size(), 7u);

  EXPECT_EQ(r.dxe.entryStatus, efi64::kSuccess);
  EXPECT_EQ(r.chipsetSeries, expected->series);
  EXPECT_EQ(r.model.riserCode(), expected->padCode);
  // Each of the two notifications reads the four pads (ownership and DW0
  // register each) where the series lets it; the LP series reads none and
  // the report says why.
  std::size_t padAccesses = 0;
  for (const DeviceAccess& a : r.log.deviceAccesses(r.dxeLogStart))
    if (a.device == "gpio") ++padAccesses;
  EXPECT_EQ(padAccesses, expected->padsRead ? 2u * 8u : 0u);
  const bool padNote = std::any_of(r.notes.begin(), r.notes.end(),
                                   [](const std::string& n) { return n.find("riser pads") != std::string::npos; });
  EXPECT_EQ(padNote, !expected->padsRead) << ::testing::PrintToString(r.notes);
  // Type 16 written with 2 devices; DIMMA2 and DIMMB2 deleted; then the two
  // slot records of the riser code.
  ASSERT_EQ(r.smbiosChanges.size(), 5u);
  const std::pair<SmbiosChangeKind, std::uint8_t> kinds[] = {{SmbiosChangeKind::Write, 16},
                                                             {SmbiosChangeKind::Delete, 17},
                                                             {SmbiosChangeKind::Delete, 17},
                                                             {SmbiosChangeKind::Delete, 9},
                                                             {SmbiosChangeKind::Delete, 9}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.smbiosChanges[i].kind, kinds[i].first) << i;
    EXPECT_EQ(r.smbiosChanges[i].type, kinds[i].second) << i;
  }
  const SmbiosChange& memoryArray = r.smbiosChanges[0];
  ASSERT_EQ(memoryArray.after.size(), memoryArray.before.size());
  EXPECT_EQ(memoryArray.after[0x0D] | (memoryArray.after[0x0E] << 8), 2);
  EXPECT_EQ(r.smbiosChanges[1].label, "DIMMA2");
  EXPECT_EQ(r.smbiosChanges[2].label, "DIMMB2");
  EXPECT_EQ(r.smbiosChanges[3].label, expected->slotsDeleted[0]);
  EXPECT_EQ(r.smbiosChanges[4].label, expected->slotsDeleted[1]);

  if (expected->riserCard != nullptr) {
    const std::string card = expected->riserCard;
    ASSERT_EQ(r.setupStrings.size(), 2u);
    EXPECT_EQ(r.setupStrings[0].name, "Setup");
    EXPECT_EQ(r.setupStrings[0].id, 0x19F2u);
    EXPECT_EQ(r.setupStrings[0].text, card + " OPROM");
    EXPECT_EQ(r.setupStrings[1].name, "Setup");
    EXPECT_EQ(r.setupStrings[1].id, 0x19F3u);
    EXPECT_EQ(r.setupStrings[1].text, "Enable or Disable " + card + " OPROM option.");
  } else {
    EXPECT_TRUE(r.setupStrings.empty());
  }

  // One consumer call: each list holds the address of its controller, bytes
  // 0 to 2 of the first buffer as the consumer left them.
  ASSERT_EQ(r.nicAddresses.size(), 1u);
  const NicAddressReport& nic = r.nicAddresses[0];
  EXPECT_EQ(nic.status, efi64::kSuccess);
  ASSERT_EQ(nic.firstCount(), 1);
  ASSERT_EQ(nic.secondCount(), 1);
  const NicDescription* first = b.board.nicForSelector(0x8);
  const NicDescription* second = b.board.nicForSelector(0x18C);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::equal(first->mac.begin(), first->mac.end(), nic.first.begin() + 4));
  EXPECT_TRUE(std::equal(second->mac.begin(), second->mac.end(), nic.second.begin() + 1));
  EXPECT_TRUE(std::all_of(nic.first.begin(), nic.first.begin() + 3,
                          [](std::uint8_t v) { return v == DxePlatform::kConsumerPattern; }));
  EXPECT_EQ(b.outcome.dxeModuleBuffers, 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultSweepBaseline, ::testing::Range<std::size_t>(0, sweepBoards().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(sweepBoards()[info.param].name);
                         });

}  // namespace
}  // namespace emu::test

// The default board booted as a whole: the road of the inventory fix-up,
// from the installation of FixupTriggerProtocol to the two System Slots
// deletions, as the boot's log shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "emu/boot/board_boot.hpp"
#include "fixup_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAre;

TEST(DefaultBoardBootTest, FixupEventTakesItsWholeRoad) {
  const Board board = defaultBoard();
  const BootReport report = bootBoard(board, BootOptions{imageDir()});
  ASSERT_FALSE(report.failed()) << ::testing::PrintToString(report.dxe.errors);
  ASSERT_EQ(report.dxeStepLogStart.size(), board.steps.size());

  // The log of the step that installs the trigger.
  std::size_t step = board.steps.size();
  for (std::size_t i = 0; i < board.steps.size(); ++i)
    if (board.steps[i].kind == BootStepKind::Install &&
        board.steps[i].interface == PlatformInterface::FixupTriggerProtocol)
      step = i;
  ASSERT_LT(step, board.steps.size());
  const std::size_t from = report.dxeStepLogStart[step];
  const std::size_t to = step + 1 < board.steps.size() ? report.dxeStepLogStart[step + 1] : report.log.size();

  // Milestones of the road, in log order; a run of the same kind of entry
  // is one milestone.
  std::vector<std::string> road;
  const auto milestone = [&road](const char* what) {
    if (road.empty() || road.back() != what) road.push_back(what);
  };
  const std::vector<std::uint16_t> slots = handlesOfType(board.smbios, kTypeSlots);
  std::vector<std::uint64_t> padReads;
  std::vector<std::uint16_t> walk, deleted;
  for (std::size_t i = from; i < to; ++i) {
    const LogEntry& e = report.log.entries()[i];
    if (const auto* a = std::get_if<DeviceAccess>(&e)) {
      if (a->device != "gpio") continue;
      padReads.push_back(a->address);
      milestone("riser pads");
      continue;
    }
    const auto& c = std::get<ServiceCall>(e);
    if (c.name == "CloseEvent") milestone("event closed");
    if (c.name == kReadByIndex) {
      walk.push_back(static_cast<std::uint16_t>(c.args[0]));
      milestone("memory walk");
    }
    if (c.name == kDeleteRecord) {
      const auto handle = static_cast<std::uint16_t>(c.args[0]);
      deleted.push_back(handle);
      if (std::ranges::find(slots, handle) != slots.end()) milestone("slot deletions");
    }
  }
  EXPECT_THAT(road, ElementsAre("event closed", "memory walk", "riser pads", "slot deletions"));
  EXPECT_EQ(walk.size(), board.smbios.size()) << "every record of the table, up to End-of-Table";
  EXPECT_EQ(padReads, riserPadReads());
  EXPECT_THAT(deleted, ElementsAre(0x12, 0x14, 0x22, 0x20)) << "DIMMA2, DIMMB2, then slot instances 3 and 1";

  std::vector<std::pair<SmbiosChangeKind, std::uint16_t>> changes;
  for (const SmbiosChange& ch : report.smbiosChanges) changes.emplace_back(ch.kind, ch.handle);
  EXPECT_THAT(changes, ElementsAre(std::pair{SmbiosChangeKind::Write, 0x10}, std::pair{SmbiosChangeKind::Delete, 0x12},
                                   std::pair{SmbiosChangeKind::Delete, 0x14}, std::pair{SmbiosChangeKind::Delete, 0x22},
                                   std::pair{SmbiosChangeKind::Delete, 0x20}));
  EXPECT_EQ(report.model.riserCode(), 0x0E) << "the default board's pads read 0, 1, 1, 1";
  // Nothing after the boot reads the pads again: the only pad reads of the
  // DXE phase are the fix-up's.
  std::size_t gpioAccesses = 0;
  for (const DeviceAccess& a : report.log.deviceAccesses(report.dxeLogStart))
    if (a.device == "gpio") ++gpioAccesses;
  EXPECT_EQ(gpioAccesses, 2 * padReads.size()) << "the fix-up's and the Setup label's";
}

}  // namespace
}  // namespace emu::test::fixup

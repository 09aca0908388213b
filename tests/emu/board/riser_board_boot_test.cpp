// boards/riser-0c.toml (the default board, riser pads 0..3 reading
// 0, 0, 1, 1) booted as a whole on the built images: BoardDxe reads riser
// code 0x0C, labels the Setup option after the Quessock card and keeps the
// third slot record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "emu/boot/board_boot.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAre;

TEST(RiserBoardBoot, Riser0CBoardShowsTheQuessockCardAndKeepsSlotThree) {
  const Board board = loadBoardFile(std::filesystem::path(BOARDFW_BOARDS_DIR) / "riser-0c.toml");
  const BootReport report = bootBoard(board, BootOptions{imageDir()});
  ASSERT_FALSE(report.failed()) << ::testing::PrintToString(report.dxe.errors);
  EXPECT_EQ(report.model.riserCode(), 0x0C);  // what the file's pad levels give; the firmware's own reading shows below

  std::vector<std::pair<std::uint64_t, std::string>> labels;
  for (const SetupStringReplacement& r : report.setupStrings) {
    EXPECT_EQ(r.name, "Setup");
    labels.emplace_back(r.id, r.text);
  }
  EXPECT_THAT(labels,
              ElementsAre(std::pair<std::uint64_t, std::string>{0x19F2, "Quessock OPROM"},
                          std::pair<std::uint64_t, std::string>{0x19F3, "Enable or Disable Quessock OPROM option."}));

  // The slot records: instance 2, then instance 1 deleted; instance 3 stays.
  std::vector<std::uint16_t> slotsDeleted;
  for (const SmbiosChange& c : report.smbiosChanges)
    if (c.type == 9) {
      EXPECT_EQ(c.kind, SmbiosChangeKind::Delete);
      slotsDeleted.push_back(c.handle);
    }
  EXPECT_THAT(slotsDeleted, ElementsAre(0x21, 0x20));
  std::vector<std::string> kept;
  for (std::uint8_t i = 1; i <= 3; ++i) {
    const auto slot = board.smbios.readByType(9, i);
    ASSERT_TRUE(slot);
    if (std::find(slotsDeleted.begin(), slotsDeleted.end(), smbios::handle(*slot)) == slotsDeleted.end())
      kept.push_back(smbios::label(*slot));
  }
  EXPECT_THAT(kept, ElementsAre("RISER1 SLOT3"));
}

}  // namespace
}  // namespace emu::test

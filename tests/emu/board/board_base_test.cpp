// Board files that start from another board (`base`), and the board written
// back out as a board file (boardToToml) that loads to the same board.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/board/board_print.hpp"
#include "temp_dir.hpp"

namespace emu {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> stepTexts(const Board& b) {
  std::vector<std::string> out;
  for (const BootStep& s : b.steps) out.push_back(s.text);
  return out;
}

// Every fact a boot takes from the board; `file` and the steps' lines say
// only where the board was read.
void expectSameBoard(const Board& a, const Board& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.chipsetDeviceId, b.chipsetDeviceId);
  EXPECT_EQ(a.riserPads, b.riserPads);
  EXPECT_EQ(a.padDw0Default, b.padDw0Default);
  EXPECT_EQ(a.pads, b.pads);
  EXPECT_EQ(a.gpioRegisters, b.gpioRegisters);
  EXPECT_EQ(a.nics, b.nics);
  EXPECT_EQ(a.smbios.serialize(), b.smbios.serialize());
  EXPECT_EQ(a.smbiosDump.has_value(), b.smbiosDump.has_value());
  if (a.smbiosDump && b.smbiosDump) EXPECT_TRUE(fs::equivalent(*a.smbiosDump, *b.smbiosDump));
  EXPECT_EQ(a.settingsPpi, b.settingsPpi);
  EXPECT_EQ(a.setupStrings, b.setupStrings);
  EXPECT_EQ(stepTexts(a), stepTexts(b));
}

std::string boardsDir() { return BOARDFW_BOARDS_DIR; }

// A board over the default board that gives what the default board does not
// (pad and register settings, an absent NIC, custom steps, text that needs
// escaping) and a dump next to its own base file.
const char* const kMiddle = R"(base = "default"
[chipset]
device_id = 0x9D84
[gpio]
[[gpio.pad]]
group = 3
pad = 2
owner = 1
level = 1
dw0 = 0x44000000
[[gpio.register]]
port = 0x6E
offset = 0x600
value = 0x1
[[nic]]
selector = 0x20
bridge = "00:1D.0"
secondary_bus = 6
subordinate_bus = 6
present = false
[pei]
settings_ppi = false
[platform]
steps = ["load BoardDxe", "install SetupStringProtocol"]
[[platform.setup_string]]
name = "Setup\tTab"
id = 0x1
text = "two\nlines, a \"quote\" and a \\ backslash"
)";

TEST(BaseBoard, DefaultBaseChangesOnlyWhatTheFileGives) {
  const Board riser = loadBoardFile(fs::path(boardsDir()) / "riser-0c.toml");
  Board expected = defaultBoard();
  expected.name = "riser-0c";  // the name is the file's own
  for (std::size_t i = 0; i < kRiserPadCount; ++i) expected.riserPads[i].level = i >= 2 ? 1 : 0;
  expectSameBoard(riser, expected);
}

TEST(BaseBoard, TablesMergeAndArraysReplace) {
  TempDir d;
  const Board b = loadBoardFile(d.write("over.toml", std::string(kMiddle) + R"(
[[smbios.record]]
type = 127
handle = 0x7F
)"));
  const Board def = defaultBoard();
  EXPECT_EQ(b.name, "over");
  EXPECT_EQ(b.chipsetDeviceId, 0x9D84);
  EXPECT_EQ(b.padDw0Default, def.padDw0Default) << "[gpio] merges: dw0_default stays";
  EXPECT_EQ(b.riserPads, def.riserPads);
  ASSERT_EQ(b.pads.size(), 1u);
  EXPECT_EQ(b.pads[0].series, PadSeries::LP) << "the series of the merged board";
  ASSERT_EQ(b.nics.size(), 1u) << "[[nic]] replaces the base's two";
  EXPECT_FALSE(b.nics[0].present);
  ASSERT_EQ(b.smbios.size(), 1u) << "[[smbios.record]] replaces the base's records";
  EXPECT_EQ(smbios::handle(*b.smbios.readByIndex(0)), 0x7F);
  EXPECT_EQ(stepTexts(b), (std::vector<std::string>{"load BoardDxe", "install SetupStringProtocol"}));
  ASSERT_EQ(b.setupStrings.size(), 1u) << "[[platform.setup_string]] replaces the base's, [platform] merges";
  EXPECT_EQ(b.setupStrings[0].name, "Setup\tTab");
  EXPECT_FALSE(b.settingsPpi);
}

TEST(BaseBoard, ChainOfFilesWithPathsRelativeToTheFileThatNamesThem) {
  TempDir d;
  std::vector<std::uint8_t> dump = smbios::make(9, 1, std::vector<std::uint8_t>(13, 0), {"SLOT"});
  const auto end = smbios::make(127, 2, {}, {});
  dump.insert(dump.end(), end.begin(), end.end());
  d.write("boards/tables/DMI", std::string(dump.begin(), dump.end()));
  d.write("boards/middle.toml", std::string(kMiddle) + "[smbios]\ndump = \"tables/DMI\"\n");
  d.write("boards/pads.toml",
          "base = \"middle.toml\"\n[[gpio.pad]]\ngroup = 1\npad = 0\n[[gpio.pad]]\ngroup = 1\npad = 1\n");
  const Board b =
      loadBoardFile(d.write("top/top.toml", "base = \"../boards/pads.toml\"\n[riser]\nowners = [1, 0, 0, 0]\n"));
  EXPECT_EQ(b.name, "top");
  EXPECT_EQ(b.chipsetDeviceId, 0x9D84) << "from the chain's middle";
  EXPECT_EQ(b.pads.size(), 2u) << "pads.toml's two replace middle.toml's one";
  EXPECT_EQ(b.riserPads[0].owner, 1);
  EXPECT_EQ(b.riserPads[1].level, 1) << "levels from the default board";
  ASSERT_TRUE(b.smbiosDump) << "the dump replaces the default board's records";
  EXPECT_TRUE(fs::equivalent(*b.smbiosDump, d.path / "boards/tables/DMI"));
  EXPECT_EQ(b.smbios.serialize(), dump);

  // Records over a base that has a dump replace the dump.
  const Board records = loadBoardFile(
      d.write("boards/records.toml", "base = \"middle.toml\"\n[[smbios.record]]\ntype = 127\nhandle = 9\n"));
  EXPECT_FALSE(records.smbiosDump);
  ASSERT_EQ(records.smbios.size(), 1u);
  EXPECT_EQ(smbios::handle(*records.smbios.readByIndex(0)), 9);
}

// An error names the file of the chain where the bad value stands.
TEST(BaseBoard, ErrorsNameTheFileTheyStandIn) {
  TempDir d;
  const std::string dir = d.path.string();
  d.write("a.toml", "base = \"b.toml\"\n");
  d.write("b.toml", "# loops back\nbase = \"a.toml\"\n");
  d.write("self.toml", "base = \"./self.toml\"\n");
  d.write("bad-value.toml", "base = \"default\"\n[chipset]\ndevice_id = 0x1A305\n");
  d.write("bad-syntax.toml", "base = \"default\"\nname = \n");
  fs::create_directories(d.path / "folder");
  struct Case {
    const char* name;
    std::string text;
    std::string what;
  };
  const Case cases[] = {
      {"missing base", "name = \"x\"\nbase = \"nowhere.toml\"\n",
       "top.toml:2: key 'base': no board file '" + dir + "/nowhere.toml' to start from"},
      {"base with a line break", "base = \"no\\nwhere\"\n",
       "top.toml:1: key 'base': no board file '" + dir + "/no\\nwhere' to start from"},
      {"base is a folder", "base = \"folder\"\n",
       "top.toml:1: key 'base': no board file '" + dir + "/folder' to start from"},
      {"base not a string", "base = 1\n",
       "top.toml:1: key 'base': expected a string (\"default\" or a board file), got an integer"},
      {"loop", "base = \"a.toml\"\n",
       dir + "/b.toml:2: key 'base': base boards loop: 'top.toml' -> '" + dir + "/a.toml' -> '" + dir +
           "/b.toml' -> '" + dir + "/a.toml'"},
      {"loop onto itself", "base = \"self.toml\"\n",
       dir + "/self.toml:1: key 'base': base boards loop: 'top.toml' -> '" + dir + "/self.toml' -> '" + dir +
           "/self.toml'"},
      {"bad value in the base", "base = \"bad-value.toml\"\n",
       dir + "/bad-value.toml:3: key 'chipset.device_id': value 0x1A305 out of range (0x0 to 0xFFFF)"},
      {"syntax error in the base", "base = \"bad-syntax.toml\"\n", dir + "/bad-syntax.toml:2: syntax error: "},
      {"bad value over a good base", "base = \"default\"\n[riser]\nlevels = [0, 2, 1, 1]\n",
       "top.toml:3: key 'riser.levels[1]': value 2 out of range (0 to 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseBoard(c.text, "top.toml", d.path);
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.substr(0, c.what.size()), c.what);
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  // A chain that comes back to the file loaded first.
  try {
    loadBoardFile(d.path / "a.toml");
    ADD_FAILURE() << "accepted";
  } catch (const BoardError& e) {
    EXPECT_EQ(std::string(e.what()), dir + "/b.toml:2: key 'base': base boards loop: '" + dir + "/a.toml' -> '" + dir +
                                         "/b.toml' -> '" + dir + "/a.toml'");
  }
}

// boardToToml, loaded again, gives the same board, and prints the same text.
TEST(BaseBoard, PrintedBoardLoadsToTheSameBoard) {
  TempDir d;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(boardsDir()))
    if (e.path().extension() == ".toml") files.push_back(e.path());
  ASSERT_GE(files.size(), 2u);
  std::vector<std::uint8_t> dump = smbios::make(127, 2, {}, {});
  d.write("based/DMI", std::string(dump.begin(), dump.end()));
  files.push_back(d.write("based/middle.toml", kMiddle));
  files.push_back(d.write("based/dumped.toml", "base = \"middle.toml\"\n[smbios]\ndump = \"DMI\"\n"));
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    const Board original = loadBoardFile(f);
    const std::string text = boardToToml(original);
    EXPECT_EQ(text.find("base ="), std::string::npos) << "the bases are laid in";
    const fs::path printed = d.write("printed/" + f.filename().string(), text);
    const Board again = loadBoardFile(printed);
    expectSameBoard(again, original);
    EXPECT_EQ(boardToToml(again), text);
  }
}

}  // namespace
}  // namespace emu

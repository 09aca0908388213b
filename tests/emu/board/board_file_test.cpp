#include "emu/board/board.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "temp_dir.hpp"

namespace emu {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const char* const kNic = R"(
[[nic]]
selector = 8
bridge = "00:1C.0"
secondary_bus = 2
subordinate_bus = 3
bar0 = 0xF7A00000
mac = "00:1B:21:00:00:01"
)";

TEST(BoardFile, DefaultBoardLoads) {
  Board b = defaultBoard();
  EXPECT_EQ(b.name, "default");
  EXPECT_EQ(b.file, "default.toml");
  EXPECT_EQ(b.chipsetDeviceId, 0xA305);
  EXPECT_EQ(b.series(), PadSeries::H);
  EXPECT_EQ(b.riserPads[0].level, 0);
  EXPECT_EQ(b.riserPads[1].level, 1);
  EXPECT_EQ(b.riserPads[2].level, 1);
  EXPECT_EQ(b.riserPads[3].level, 1);
  for (const PadState& p : b.riserPads) EXPECT_EQ(p.owner, 0);

  ASSERT_EQ(b.nics.size(), 2u);
  const NicDescription* first = b.nicForSelector(8);
  const NicDescription* second = b.nicForSelector(0x18C);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bridge, (Bdf{0, 0x1C, 0}));
  EXPECT_NE(first->secondaryBus, first->subordinateBus);
  EXPECT_EQ(first->bus, first->subordinateBus);
  EXPECT_EQ(second->bus, second->subordinateBus);
  EXPECT_NE(first->mac, second->mac);
  EXPECT_NE(first->bar0, second->bar0);
  EXPECT_TRUE(first->present && second->present);

  // SMBIOS: 0, 1, 2, 16, four 17, three 9, 127.
  EXPECT_EQ(b.smbios.size(), 12u);
  EXPECT_EQ(b.smbios.countType(17), 4u);
  EXPECT_EQ(b.smbios.countType(9), 3u);
  EXPECT_EQ(smbios::type(*b.smbios.readByIndex(11)), 127);
  auto t16 = *b.smbios.readByType(16, 1);
  EXPECT_EQ(t16[0x0D] | (t16[0x0E] << 8), 4);
  std::vector<std::string> locators;
  for (std::uint8_t i = 1; i <= 4; ++i) locators.push_back(smbios::label(*b.smbios.readByType(17, i)));
  EXPECT_EQ(locators, (std::vector<std::string>{"DIMMA1", "DIMMA2", "DIMMB1", "DIMMB2"}));
  for (std::uint8_t i = 1; i <= 4; ++i) EXPECT_EQ(smbios::length(*b.smbios.readByType(17, i)), 0x28);
  EXPECT_FALSE(smbios::label(*b.smbios.readByType(9, 1)).empty());

  for (PlatformInterface i : {PlatformInterface::PortLocatorProtocol, PlatformInterface::SmbiosEditProtocol,
                              PlatformInterface::SetupStringProtocol, PlatformInterface::FixupTriggerProtocol})
    EXPECT_TRUE(b.installs(i)) << platformInterfaceName(i);
  ASSERT_FALSE(b.steps.empty());
  EXPECT_EQ(b.steps.front().kind, BootStepKind::LoadBoardDxe);  // everything after the driver started
  EXPECT_EQ(b.steps.back().kind, BootStepKind::SignalReadyToBoot);
  EXPECT_TRUE(b.settingsPpi);
  EXPECT_EQ(b.setupStrings.size(), 2u);
}

TEST(BoardFile, DefaultBoardFileInTheTreeMatchesTheEmbeddedText) {
  const fs::path file = fs::path(BOARDFW_BOARDS_DIR) / "default.toml";
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, defaultBoardText()) << "the built-in default board is stale: rebuild";
  Board fromFile = loadBoardFile(file);
  EXPECT_EQ(fromFile.smbios.serialize(), defaultBoard().smbios.serialize());
}

TEST(BoardFile, EveryBoardInTheTreeLoads) {
  for (const auto& e : fs::directory_iterator(BOARDFW_BOARDS_DIR))
    if (e.path().extension() == ".toml") EXPECT_NO_THROW(loadBoardFile(e.path())) << e.path();
}

TEST(BoardFile, MinimalFileTakesDefaults) {
  TempDir d;
  Board b = loadBoardFile(d.write("tiny.toml", "[chipset]\ndevice_id = 0x9D84\n"));
  EXPECT_EQ(b.name, "tiny");
  EXPECT_EQ(b.series(), PadSeries::LP);
  EXPECT_TRUE(b.nics.empty());
  EXPECT_EQ(b.smbios.size(), 0u);
  EXPECT_EQ(b.steps.size(), defaultBootSteps().size());
}

TEST(BoardFile, FullVocabulary) {
  TempDir d;
  Board b = loadBoardFile(d.write("full.toml", std::string(R"(
name = "full"
[chipset]
device_id = 0xA31F
[riser]
levels = [1, 0, 1, 0]
owners = [0, 15, 0, 2]
[gpio]
dw0_default = 0xFFFFFFFD
[[gpio.pad]]
group = 13
pad = 8
owner = 1
[[gpio.pad]]
series = "LP"
group = 14
pad = 5
level = 1
dw0 = 0x44000000
[[gpio.register]]
port = 0x6B
offset = 0x20
value = 0x100
[[nic]]
selector = 0x18C
bridge = 0x00E4
secondary_bus = 4
subordinate_bus = 6
bus = 4
present = true
vendor_id = 0x8086
device_id = 0x1539
bar0 = 0xF7B0000C
mac = [0, 1, 2, 3, 4, 5]
command = 0
[[nic]]
selector = 8
bridge = "00:1c.0"
secondary_bus = 2
subordinate_bus = 3
present = false
[pei]
settings_ppi = false
[platform]
steps = ["install PortLocatorProtocol", "load BoardDxe", "install FixupTriggerProtocol",
         "install FixupTriggerProtocol", "call BoardHook.GetOnboardNicAddresses"]
[[platform.setup_string]]
name = "Setup"
id = 0x19F2
text = "Old"
)")));
  EXPECT_EQ(b.riserPads[1].owner, 15);
  EXPECT_EQ(b.riserPads[2].level, 1);
  EXPECT_EQ(b.padDw0Default, 0xFFFFFFFDu);
  ASSERT_EQ(b.pads.size(), 2u);
  EXPECT_EQ(b.pads[0].series, PadSeries::H);
  EXPECT_EQ(b.pads[1].series, PadSeries::LP);
  EXPECT_EQ(*b.pads[1].dw0, 0x44000000u);
  ASSERT_EQ(b.gpioRegisters.size(), 1u);
  ASSERT_EQ(b.nics.size(), 2u);
  EXPECT_EQ(b.nics[0].bridge, (Bdf{0, 0x1C, 4}));
  EXPECT_EQ(b.nics[0].bus, 4);
  EXPECT_EQ(b.nics[0].deviceId, 0x1539);
  EXPECT_EQ(b.nics[0].mac, (MacAddress{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(b.nics[1].present);
  EXPECT_FALSE(b.settingsPpi);
  EXPECT_FALSE(b.installs(PlatformInterface::SmbiosEditProtocol));
  EXPECT_TRUE(b.installs(PlatformInterface::PortLocatorProtocol));
  ASSERT_EQ(b.steps.size(), 5u);
  EXPECT_EQ(b.steps[0].kind, BootStepKind::Install);
  EXPECT_EQ(b.steps[0].interface, PlatformInterface::PortLocatorProtocol);
  EXPECT_EQ(b.steps[0].line, 45u);
  EXPECT_EQ(b.steps[4].kind, BootStepKind::CallGetOnboardNicAddresses);
}

TEST(BoardFile, SmbiosDumpRelativeToTheBoardFile) {
  TempDir d;
  std::vector<std::uint8_t> dump = smbios::make(16, 1, std::vector<std::uint8_t>(19, 0), {});
  auto end = smbios::make(127, 2, {}, {});
  dump.insert(dump.end(), end.begin(), end.end());
  fs::create_directories(d.path / "tables");
  std::ofstream(d.path / "tables" / "DMI", std::ios::binary)
      .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
  Board b = loadBoardFile(d.write("dump.toml", "[smbios]\ndump = \"tables/DMI\"\n"));
  EXPECT_EQ(b.smbios.serialize(), dump);
  ASSERT_TRUE(b.smbiosDump);
  EXPECT_EQ(*b.smbiosDump, d.path / "tables" / "DMI");
}

struct BadFile {
  const char* name;
  std::string text;
  std::string message;  // after "FILE:"
};

TEST(BoardFile, ErrorsAreOneLineWithFileLineAndKey) {
  const BadFile cases[] = {
      {"syntax", "name = \n", "1: syntax error: "},
      {"unknown top-level key", "name = \"x\"\ncolour = 3\n",
       "2: key 'colour': unknown key (known keys here: name, chipset, riser, gpio, nic, smbios, pei, platform)"},
      {"unknown nested key", "[chipset]\ndevice_id = 0xA305\nrevision = 1\n",
       "3: key 'chipset.revision': unknown key (known keys here: device_id)"},
      {"device id wrong type", "[chipset]\ndevice_id = \"A305\"\n",
       "2: key 'chipset.device_id': expected an integer, got a string"},
      {"device id out of range", "[chipset]\ndevice_id = 0x1A305\n",
       "2: key 'chipset.device_id': value 0x1A305 out of range (0x0 to 0xFFFF)"},
      {"chipset not a table", "chipset = 5\n", "1: key 'chipset': expected a table, got an integer"},
      {"riser level out of range", "[riser]\nlevels = [0, 1, 2, 1]\n",
       "2: key 'riser.levels[2]': value 2 out of range (0 to 1)"},
      {"riser owner out of range", "[riser]\nowners = [0, 16, 0, 0]\n",
       "2: key 'riser.owners[1]': value 16 out of range (0 to 15)"},
      {"riser wrong count", "[riser]\nlevels = [0, 1, 1]\n", "2: key 'riser.levels': expected 4 values, got 3"},
      {"pad group out of range", "[[gpio.pad]]\ngroup = 17\npad = 0\n",
       "2: key 'gpio.pad[0].group': group 17 out of range (the H-series table has groups 0 to 16)"},
      {"pad number out of range", "[[gpio.pad]]\ngroup = 15\npad = 11\n",
       "3: key 'gpio.pad[0].pad': pad 11 out of range (H-series group 15 has pads 0 to 10)"},
      {"pad series unknown", "[[gpio.pad]]\nseries = \"X\"\ngroup = 1\npad = 0\n",
       "2: key 'gpio.pad[0].series': 'X' is not a chipset series (\"H\" or \"LP\")"},
      {"pad missing number", "[[gpio.pad]]\ngroup = 1\n", "1: key 'gpio.pad[0].pad': missing required key"},
      {"register offset unaligned", "[[gpio.register]]\nport = 0x6B\noffset = 0x22\nvalue = 0\n",
       "3: key 'gpio.register[0].offset': offset 0x22 is not a multiple of 4"},
      {"nic bad bridge", std::string(kNic) + "[[nic]]\nselector = 9\nbridge = \"00:20.0\"\n",
       "11: key 'nic[1].bridge': device 0x20 out of range (0x0 to 0x1F)"},
      {"nic bridge syntax", "[[nic]]\nselector = 9\nbridge = \"0:1C\"\n",
       "3: key 'nic[0].bridge': '0:1C' is not a PCI address \"BB:DD.F\" (hex bus, device and function)"},
      {"nic selector reused", std::string(kNic) + "[[nic]]\nselector = 8\n",
       "10: key 'nic[1].selector': selector 0x8 already used by nic[0]"},
      {"nic bridge on the LPC", "[[nic]]\nselector = 9\nbridge = \"00:1F.0\"\n",
       "3: key 'nic[0].bridge': 00:1F.0 is already taken by the LPC/eSPI bridge"},
      {"nic missing bar0",
       "[[nic]]\nselector = 8\nbridge = \"00:1C.0\"\nsecondary_bus = 2\nsubordinate_bus = 3\nmac = "
       "\"00:00:00:00:00:01\"\n",
       "1: key 'nic[0].bar0': missing required key"},
      {"nic bar0 unaligned",
       "[[nic]]\nselector = 8\nbridge = \"00:1C.0\"\nsecondary_bus = 2\nsubordinate_bus = 3\nmac = "
       "\"00:00:00:00:00:01\"\nbar0 = 0xF7A10000\n",
       "7: key 'nic[0].bar0': base 0xF7A10000 is not 128 KiB aligned"},
      {"nic bar0 in guest memory",
       "[[nic]]\nselector = 8\nbridge = \"00:1C.0\"\nsecondary_bus = 2\nsubordinate_bus = 3\nmac = "
       "\"00:00:00:00:00:01\"\nbar0 = 0x10000000\n",
       "7: key 'nic[0].bar0': base 0x10000000 lies in guest memory (below 0x40000000)"},
      {"nic bar0 in the ECAM",
       "[[nic]]\nselector = 8\nbridge = \"00:1C.0\"\nsecondary_bus = 2\nsubordinate_bus = 3\nmac = "
       "\"00:00:00:00:00:01\"\nbar0 = 0xE0020000\n",
       "7: key 'nic[0].bar0': window overlaps the configuration space (ECAM)"},
      {"nic mac malformed",
       "[[nic]]\nselector = 8\nbridge = \"00:1C.0\"\nsecondary_bus = 2\nsubordinate_bus = 3\nbar0 = 0xF7A00000\nmac = "
       "\"00:1B:21:00:01\"\n",
       "7: key 'nic[0].mac': '00:1B:21:00:01' is not a MAC address \"XX:XX:XX:XX:XX:XX\""},
      {"nic present not boolean", std::string(kNic) + "present = 1\n",
       "9: key 'nic[0].present': expected a boolean, got an integer"},
      {"nic bus out of range",
       "[[nic]]\nselector = 8\nbridge = \"00:1C.0\"\nsecondary_bus = 2\nsubordinate_bus = 256\n",
       "5: key 'nic[0].subordinate_bus': value 256 out of range (0 to 255)"},
      {"nic location taken",
       std::string(kNic) + "[[nic]]\nselector = 9\nbridge = \"00:1C.4\"\nsecondary_bus = 3\nsubordinate_bus = 3\nbar0 "
                           "= 0xF7B00000\nmac = \"00:00:00:00:00:02\"\n",
       "13: key 'nic[1].subordinate_bus': the controller's location 03:00.0 is already taken by the controller of "
       "nic[0]"},
      {"nic windows overlap",
       std::string(kNic) + "[[nic]]\nselector = 9\nbridge = \"00:1C.4\"\nsecondary_bus = 4\nsubordinate_bus = 5\nbar0 "
                           "= 0xF7A00000\nmac = \"00:00:00:00:00:02\"\n",
       "14: key 'nic[1].bar0': window overlaps that of nic[0]"},
      {"smbios data not hex", "[[smbios.record]]\ntype = 1\nhandle = 1\ndata = \"0G\"\n",
       "4: key 'smbios.record[0].data': 'G' is not a hex digit"},
      {"smbios data odd", "[[smbios.record]]\ntype = 1\nhandle = 1\ndata = \"012\"\n",
       "4: key 'smbios.record[0].data': odd number of hex digits (3)"},
      {"smbios data too long",
       "[[smbios.record]]\ntype = 1\nhandle = 1\ndata = [" +
           [] {
             std::string s;
             for (int i = 0; i < 252; ++i) s += i ? ", 0" : "0";
             return s;
           }() +
           "]\n",
       "4: key 'smbios.record[0].data': 252 bytes: the formatted area (4 + data) is at most 255 bytes"},
      {"smbios data byte out of range", "[[smbios.record]]\ntype = 1\nhandle = 1\ndata = [1, 256]\n",
       "4: key 'smbios.record[0].data[1]': value 256 out of range (0 to 255)"},
      {"smbios empty string", "[[smbios.record]]\ntype = 1\nhandle = 1\nstrings = [\"a\", \"\"]\n",
       "4: key 'smbios.record[0].strings[1]': empty string (an SMBIOS string set cannot hold one)"},
      {"smbios duplicate handle", "[[smbios.record]]\ntype = 1\nhandle = 1\n[[smbios.record]]\ntype = 2\nhandle = 1\n",
       "6: key 'smbios.record[1].handle': handle 0x1 already used by smbios.record[0]"},
      {"smbios type out of range", "[[smbios.record]]\ntype = 300\nhandle = 1\n",
       "2: key 'smbios.record[0].type': value 300 out of range (0 to 255)"},
      {"smbios dump missing", "[smbios]\ndump = \"nowhere/DMI\"\n", "2: key 'smbios.dump': "},
      {"smbios dump and records", "[smbios]\ndump = \"DMI\"\n[[smbios.record]]\ntype = 1\nhandle = 1\n",
       "3: key 'smbios.record': give either 'smbios.dump' or records, not both"},
      {"pei wrong type", "[pei]\nsettings_ppi = \"yes\"\n",
       "2: key 'pei.settings_ppi': expected a boolean, got a string"},
      {"unknown step", "[platform]\nsteps = [\"load BoardDxe\",\n  \"install SmbiosProtocol\"]\n",
       "3: key 'platform.steps[1]': unknown step 'install SmbiosProtocol' (steps: \"load BoardDxe\", \"install "
       "PortLocatorProtocol\", "
       "\"install SmbiosEditProtocol\", \"install SetupStringProtocol\", \"install FixupTriggerProtocol\", "
       "\"call BoardHook.GetOnboardNicAddresses\", \"signal ReadyToBoot\")"},
      {"step not a string", "[platform]\nsteps = [\"load BoardDxe\", 3]\n",
       "2: key 'platform.steps[1]': expected a string, got an integer"},
      {"no load step", "[platform]\nsteps = [\"signal ReadyToBoot\"]\n",
       "2: key 'platform.steps': no 'load BoardDxe' step"},
      {"two load steps", "[platform]\nsteps = [\"load BoardDxe\", \"load BoardDxe\"]\n",
       "2: key 'platform.steps[1]': 'load BoardDxe' appears more than once"},
      {"call before load", "[platform]\nsteps = [\"call BoardHook.GetOnboardNicAddresses\", \"load BoardDxe\"]\n",
       "2: key 'platform.steps[0]': 'call BoardHook.GetOnboardNicAddresses' before 'load BoardDxe'"},
      {"setup string missing text", "[[platform.setup_string]]\nid = 0x19F2\n",
       "1: key 'platform.setup_string[0].text': missing required key"},
      {"setup string duplicate",
       "[[platform.setup_string]]\nid = 0x19F2\ntext = \"a\"\n[[platform.setup_string]]\nid = 0x19F2\ntext = \"b\"\n",
       "5: key 'platform.setup_string[1].id': string 0x19F2 of \"Setup\" already given by platform.setup_string[0]"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::path file = d.write("bad.toml", c.text);
    try {
      loadBoardFile(file);
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      std::string what = e.what();
      std::string expected = file.string() + ":" + c.message;
      EXPECT_EQ(what.substr(0, expected.size()), expected) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// Text from the file (a value, a key) or a file name is shown with control
// characters escaped, the backslash doubled and the quote mark escaped, so
// every error stays on one line and reads back as the file gave it.
TEST(BoardFile, ErrorsEscapeTheTextTheyQuote) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::string what;  // the start of the error, up to and with the value
  };
  const Case cases[] = {
      {"step", "b.toml", R"([platform]
steps = ["load BoardDxe", "signal\nReadyToBoot"])",
       R"(b.toml:2: key 'platform.steps[1]': unknown step 'signal\nReadyToBoot')"},
      {"pad series", "b.toml", "[[gpio.pad]]\nseries = \"H\\r\\nLP\"\ngroup = 1\npad = 0\n",
       R"(b.toml:2: key 'gpio.pad[0].series': 'H\r\nLP' is not a chipset series ("H" or "LP"))"},
      {"nic bridge", "b.toml", "[[nic]]\nselector = 9\nbridge = \"00:1C\\n.0\"\n",
       R"(b.toml:3: key 'nic[0].bridge': '00:1C\n.0' is not a PCI address "BB:DD.F" (hex bus, device and function))"},
      {"nic mac", "b.toml",
       std::string(kNic).replace(std::string(kNic).find("00:1B:21:00:00:01"), 17, "00:1B:21:00:0\\n01"),
       R"(b.toml:8: key 'nic[0].mac': '00:1B:21:00:0\n01' is not a MAC address "XX:XX:XX:XX:XX:XX")"},
      {"smbios dump", "b.toml", "[smbios]\ndump = \"no\\nwhere\"\n",
       R"(b.toml:2: key 'smbios.dump': dir/no\nwhere: not a file (an SMBIOS table dump is expected))"},
      {"smbios data byte", "b.toml", "[[smbios.record]]\ntype = 1\nhandle = 1\ndata = \"0\\u0001\"\n",
       R"(b.toml:4: key 'smbios.record[0].data': '\x01' is not a hex digit)"},
      {"quoted key", "b.toml", "name = \"x\"\n\"col\\nour\" = 3\n", R"(b.toml:2: key 'col\nour': unknown key)"},
      {"quote mark and backslash in a key", "b.toml", "[chipset]\n\"it's\\\\\\t\" = 1\n",
       R"(b.toml:2: key 'chipset.it\'s\\\t': unknown key)"},
      {"setup string name", "b.toml",
       "[[platform.setup_string]]\nname = \"Se\\ntup\"\nid = 1\ntext = \"a\"\n"
       "[[platform.setup_string]]\nname = \"Se\\ntup\"\nid = 1\ntext = \"b\"\n",
       R"(b.toml:7: key 'platform.setup_string[1].id': string 0x1 of "Se\ntup" already given by platform.setup_string[0])"},
      {"file name", "bad\nname\x7F.toml", "name = \n", R"(bad\nname\x7F.toml:1: syntax error: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseBoard(c.text, c.file, "dir");
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.substr(0, c.what.size()), c.what);
      EXPECT_EQ(what.find_first_of("\n\r"), std::string::npos) << what;
    }
  }
}

TEST(BoardFile, MissingFileWithALineBreakInItsNameIsOneLine) {
  try {
    loadBoardFile("/nonexistent/a\nb.toml");
    ADD_FAILURE() << "accepted";
  } catch (const BoardError& e) {
    EXPECT_STREQ(e.what(), R"(/nonexistent/a\nb.toml: cannot open the board file)");
    EXPECT_EQ(e.file(), "/nonexistent/a\nb.toml") << "the parts stay as given";
  }
}

TEST(BoardFile, MissingFileIsABoardError) {
  try {
    loadBoardFile("/nonexistent/board.toml");
    ADD_FAILURE() << "accepted";
  } catch (const BoardError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/board.toml: cannot open the board file");
  }
}

TEST(BoardFile, ErrorCarriesItsParts) {
  try {
    parseBoard("[chipset]\ndevice_id = -1\n", "b.toml");
    ADD_FAILURE();
  } catch (const BoardError& e) {
    EXPECT_EQ(e.file(), "b.toml");
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.key(), "chipset.device_id");
    EXPECT_EQ(e.message(), "value -1 out of range (0 to 65535)");
  }
}

}  // namespace
}  // namespace emu

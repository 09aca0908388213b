// boardemu as a process: the default board's report, the JSON form, the
// SMBIOS table it writes as dmidecode reads it, --version, exit statuses and
// one-line errors for bad input, usage errors and outputs that cannot be
// written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
};

// Runs a shell command line; its stdout (with stderr, where the line sends
// it there) is the result's text.
Result runCommand(const std::string& command) {
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// stderr joins stdout first, so that `args` may send stdout elsewhere
// ("boot >/dev/full") and still leave the error line to the test.
Result run(const std::string& args) { return runCommand(std::string(BOARDEMU_PATH) + " 2>&1 " + args); }

std::filesystem::path writeTemp(const std::string& name, const std::string& text) {
  auto dir = std::filesystem::temp_directory_path() / "boardemu_cli_test";
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::ofstream(path) << text;
  return path;
}

TEST(Boardemu, DefaultBoardReportsWhatTheFirmwareDid) {
  Result r = run("boot");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {
           "PEI: BoardPei.te entry point returned EFI_SUCCESS",
           "settings handed over: 14",
           "setting 125 record 0x00010104 (2 stack words)",
           "setting 135 record 0x01030002 (2 stack words)",
           "lane register writes: 7",
           "0xFDA82250 <- 0x013F3F3F (32-bit)",
           "DXE: BoardDxe.efi entry point returned EFI_SUCCESS",
           "chipset series: 1 (H series)",
           "riser code: 0x0E",
           "written type 16",
           "deleted type 17 handle 0x0012 \"DIMMA2\"",
           "deleted type 17 handle 0x0014 \"DIMMB2\"",
           "deleted type 9 handle 0x0022 \"RISER1 SLOT3\"",
           "deleted type 9 handle 0x0020 \"RISER1 SLOT1\"",
           "\"Setup\" 0x19F2 \"Tamberlin OPROM\" (was \"Riser Card OPROM\")",
           "\"Setup\" 0x19F3 \"Enable or Disable Tamberlin OPROM option.\" (was \"Enable or Disable Riser Card OPROM option.\")",
           "errors caught by the emulator: 0",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("trace ("), std::string::npos);
}

TEST(Boardemu, JsonCarriesTheSameFactsAndTheTrace) {
  Result r = run("boot --json --trace");
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["pei"]["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(j["pei"]["settings"].size(), 14u);
  EXPECT_EQ(j["pei"]["lane_writes"].size(), 7u);
  EXPECT_EQ(j["dxe"]["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(j["dxe"]["riser_code"], 0x0E);
  EXPECT_EQ(j["dxe"]["smbios_changes"].size(), 5u);
  ASSERT_EQ(j["dxe"]["setup_strings"].size(), 2u);
  EXPECT_EQ(j["dxe"]["setup_strings"][0]["text"], "Tamberlin OPROM");
  EXPECT_EQ(j["dxe"]["setup_strings"][0]["was"], "Riser Card OPROM");
  ASSERT_EQ(j["dxe"]["nic_addresses"].size(), 1u);
  EXPECT_EQ(j["dxe"]["nic_addresses"][0]["first_buffer"][3], 1);
  EXPECT_EQ(j["dxe"]["nic_addresses"][0]["second_buffer"][0], 1);
  EXPECT_EQ(j["failed"], false);
  // The trace holds the fix-up's SMBIOS walk and the riser pads' reads.
  bool sawWalk = false, sawPad = false;
  for (const auto& e : j["trace"]) {
    if (e.contains("call") && e["call"] == "SmbiosEditProtocol.ReadRecordByIndex") sawWalk = true;
    if (e.contains("access") && e["address"] == 0xFD6B0600u && e["width"] == 4) sawPad = true;
  }
  EXPECT_TRUE(sawWalk);
  EXPECT_TRUE(sawPad);
}

// The default board with an LP-series chipset: the riser pads cannot be
// read there, so the code is 0x00, which keeps slot 1 and names no card.
TEST(Boardemu, LpBoardKeepsSlotOneAndReplacesNoString) {
  std::ifstream in(std::filesystem::path(BOARDS_DIR) / "default.toml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string hSeries = "device_id = 0xA305";
  const auto at = text.find(hSeries);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, hSeries.size(), "device_id = 0x9D84");
  auto path = writeTemp("lp.toml", text);
  Result r = run("boot --board " + path.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("chipset series: 2 (LP series)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("riser code: 0x00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Setup strings replaced: 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deleted type 9 handle 0x0022 \"RISER1 SLOT3\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deleted type 9 handle 0x0021 \"RISER1 SLOT2\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("RISER1 SLOT1"), std::string::npos) << r.out;
}

TEST(Boardemu, BadInputIsOneLineAndNonZero) {
  struct Case {
    std::string args;
    std::string expected;
  };
  auto badKey = writeTemp("bad_key.toml", "[chipset]\ndevice_idd = 1\n");
  auto missingImages = std::filesystem::temp_directory_path() / "boardemu_no_images";
  std::filesystem::create_directories(missingImages);
  const Case cases[] = {
      {"boot --board " + badKey.string(), "bad_key.toml:2: key 'chipset.device_idd'"},
      {"boot --board /nonexistent/board.toml", "/nonexistent/board.toml"},
      {"boot --images " + missingImages.string(), "image missing"},
      // Usage errors name the word at fault.
      {"frobnicate", "unknown command 'frobnicate'"},
      {"", "no command given (commands: boot;"},
      {"--frob", "unknown option '--frob'"},
      {"boot --frob", "boot: unknown option '--frob'"},
      {"boot extra", "boot: unexpected argument 'extra'"},
      {"boot --board", "--board"},
      // Output that cannot be written.
      {"boot >/dev/full", "cannot write to standard output: No space left on device"},
      {"boot --json --trace >/dev/full", "cannot write to standard output"},
      {"boot --smbios-out /nonexistent/dir/smbios.bin", "/nonexistent/dir/smbios.bin: cannot write the SMBIOS table"},
      {"boot --smbios-out /dev/full", "/dev/full: cannot write the SMBIOS table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << "a bad board file or image, a usage error or an output error";
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.rfind("boardemu: ", 0), 0u) << r.out;
  }
}

TEST(Boardemu, VersionIsTheProjects) {
  Result r = run("--version");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "boardemu " BOARDFW_VERSION "\n");
}

// The table after the boot, read by the real dmidecode: the fixed inventory
// of the default board (riser code 0x0E keeps slot 2).
TEST(Boardemu, SmbiosOutIsTheFixedTableForDmidecode) {
  const auto file = writeTemp("smbios.bin", "");
  Result boot = run("boot --smbios-out " + file.string());
  ASSERT_EQ(boot.status, 0) << boot.out;
  // The `dmidecode --dump-bin` layout: the 64-bit entry point (its bytes sum
  // to 0) says the table starts at 0x20 and runs to the end of the file.
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x20u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "_SM3_");
  ASSERT_EQ(bytes[6], 0x18) << "entry point length";
  unsigned sum = 0;
  for (std::size_t i = 0; i < 0x18; ++i) sum += bytes[i];
  EXPECT_EQ(sum % 256, 0u) << "entry point checksum";
  const auto little = [&](std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
    return v;
  };
  EXPECT_EQ(little(0x10, 8), 0x20u) << "structure table address";
  EXPECT_EQ(little(0x0C, 4), bytes.size() - 0x20) << "structure table maximum size";
  Result dmi = runCommand(std::string(DMIDECODE_PATH) + " --from-dump " + file.string() + " 2>&1");
  ASSERT_EQ(dmi.status, 0) << dmi.out;
  for (const char* line : {"SMBIOS 3.0.0 present.", "Number Of Devices: 2",
                           "Locator: DIMMA1", "Locator: DIMMB1", "Designation: RISER1 SLOT2", "End Of Table"})
    EXPECT_NE(dmi.out.find(line), std::string::npos) << "missing: " << line << "\n" << dmi.out;
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = dmi.out.find(text); at != std::string::npos; at = dmi.out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\nPhysical Memory Array\n"), 1u) << dmi.out;
  EXPECT_EQ(count("\nMemory Device\n"), 2u) << dmi.out;
  EXPECT_EQ(count("\nSystem Slot Information\n"), 1u) << dmi.out;
  for (const char* gone : {"DIMMA2", "DIMMB2", "RISER1 SLOT1", "RISER1 SLOT3", "Invalid", "Wrong", "checksum"})
    EXPECT_EQ(dmi.out.find(gone), std::string::npos) << gone << "\n" << dmi.out;
}

TEST(Boardemu, EveryShippedBoardFileBoots) {
  for (const auto& entry : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().string());
    Result r = run("boot --board " + entry.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

}  // namespace

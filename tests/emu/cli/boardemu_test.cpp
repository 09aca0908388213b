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
#include <sstream>
#include <string>
#include <vector>

#include "expected_firmware_facts.h"

namespace {

// The status stays -1 when popen fails or the shell does not exit normally, so neither case can
// match the 0 or 2 that the tests expect.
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
  // Reading on until fread returns 0 drains the pipe before pclose waits, so a long trace cannot
  // block the child on a full pipe. Appending by length keeps any zero bytes in the output.
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// stderr joins stdout first, so that `args` may send stdout elsewhere
// ("boot >/dev/full") and still leave the error line to the test.
Result run(const std::string& args) { return runCommand(std::string(BOARDEMU_PATH) + " 2>&1 " + args); }

// Files go to one fixed directory and stay there after the test; a reused name overwrites the
// earlier file. The unnamed stream closes at the end of its statement, so the text is on disk
// before the path is handed to a child process.
std::filesystem::path writeTemp(const std::string& name, const std::string& text) {
  auto dir = std::filesystem::temp_directory_path() / "boardemu_cli_test";
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::ofstream(path) << text;
  return path;
}

std::string defaultBoardText() {
  std::ifstream in(std::filesystem::path(BOARDS_DIR) / "default.toml");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The default board with one piece of its text replaced (which must be there).
std::filesystem::path defaultBoardWith(const std::string& name, const std::string& from, const std::string& to) {
  std::string text = defaultBoardText();
  const auto at = text.find(from);
  // This is EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one. When the text is missing, the failure is recorded and the unchanged
  // board is written.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return writeTemp(name, text);
}

// The default board with these DXE steps.
std::filesystem::path defaultBoardWithSteps(const std::string& name, const std::string& steps) {
  std::string text = defaultBoardText();
  const auto begin = text.find("steps = [");
  // The list is taken to end at the first closing bracket followed directly by a newline. If the
  // opening is missing, this search starts at npos and fails too, so the one check below covers
  // both.
  const auto end = text.find("]\n", begin);
  EXPECT_NE(end, std::string::npos);
  // The replaced span includes the bracket and its newline, hence end + 2, and the new text puts
  // both back.
  text.replace(begin, end + 2 - begin, "steps = [" + steps + "]\n");
  return writeTemp(name, text);
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Boardemu, DefaultBoardReportsWhatTheFirmwareDid) {
  Result r = run("boot");
  ASSERT_EQ(r.status, 0) << r.out;
  // Each piece is searched for on its own, so the order between pieces is not checked. Where order
  // matters, one piece spans several lines: the type 16 record must show its count going from 4 to
  // 2 directly before the deletions.
  for (const std::string& line : std::vector<std::string>{
           "PEI: BoardPei.te entry point returned EFI_SUCCESS",
           "settings handed over: " + std::to_string(expected::kSettingCount),
           "setting 125 record 0x00010104 (2 stack words)",
           "setting 135 record 0x01030002 (2 stack words)",
           "lane register writes: 7",
           "0xFDA82250 <- 0x013F3F3F (32-bit)",
           "DXE: BoardDxe.efi entry point returned EFI_SUCCESS",
           "chipset series: 1 (H series)",
           "riser code (emulator's pad model): 0x0E",
           "written type 16 handle 0x0010\n      Number of Memory Devices: 4 \u2192 2\n    deleted",
           "deleted type 17 handle 0x0012 \"DIMMA2\"",
           "deleted type 17 handle 0x0014 \"DIMMB2\"",
           "deleted type 9 handle 0x0022 \"RISER1 SLOT3\"",
           "deleted type 9 handle 0x0020 \"RISER1 SLOT1\"",
           "\"Setup\" 0x19F2 \"Tamberlin OPROM\" (was \"Riser Card OPROM\")",
           "\"Setup\" 0x19F3 \"Enable or Disable Tamberlin OPROM option.\" (was \"Enable or Disable Riser Card OPROM "
           "option.\")",
           "notes: 0",
           "errors caught by the emulator: 0",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
  // Without --trace the report must not contain a trace section.
  EXPECT_EQ(r.out.find("trace ("), std::string::npos);
}

TEST(Boardemu, JsonCarriesTheSameFactsAndTheTrace) {
  Result r = run("boot --json --trace");
  ASSERT_EQ(r.status, 0) << r.out;
  // run() merges stderr into this text, so a successful parse also shows that nothing was printed
  // beside the document.
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["pei"]["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(j["pei"]["settings"].size(), 14u);
  EXPECT_EQ(j["pei"]["lane_writes"].size(), 7u);
  EXPECT_EQ(j["dxe"]["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(j["dxe"]["chipset_series"], "0x01");
  EXPECT_EQ(j["emulator_models"]["riser_code"], "0x0E");
  EXPECT_EQ(j["emulator_models"]["chipset_device_id"], "0xA305");
  // The five changes are one write to the type 16 record, which comes first, and the deletions of
  // two type 17 and two type 9 records.
  ASSERT_EQ(j["dxe"]["smbios_changes"].size(), 5u);
  EXPECT_EQ(j["dxe"]["smbios_changes"][0]["handle"], "0x0010");
  EXPECT_EQ(j["dxe"]["smbios_changes"][0]["fields"],
            nlohmann::json::parse(R"([{"field": "Number of Memory Devices", "old": "4", "new": "2"}])"));
  ASSERT_EQ(j["dxe"]["setup_strings"].size(), 2u);
  EXPECT_EQ(j["dxe"]["setup_strings"][0]["text"], "Tamberlin OPROM");
  EXPECT_EQ(j["dxe"]["setup_strings"][0]["was"], "Riser Card OPROM");
  ASSERT_EQ(j["dxe"]["nic_addresses"].size(), 1u);
  EXPECT_EQ(j["dxe"]["nic_addresses"][0]["first_count"], 1);
  EXPECT_EQ(j["dxe"]["nic_addresses"][0]["first_list"], nlohmann::json::parse(R"(["00:1B:21:A4:5C:10"])"));
  EXPECT_EQ(j["dxe"]["nic_addresses"][0]["second_count"], 1);
  // Seven bytes: a leading 01, equal to second_count, then a six-byte address that is one above
  // the address in the first list.
  EXPECT_EQ(j["dxe"]["nic_addresses"][0]["second_buffer"], "01 00 1B 21 A4 5C 11");
  EXPECT_EQ(j["notes"].size(), 0u);
  EXPECT_EQ(j["failed"], false);
  // The trace holds the fix-up's SMBIOS walk inside its notification and
  // the riser pads' reads, every entry with its phase.
  bool sawWalk = false, sawPad = false;
  for (const auto& e : j["trace"]) {
    ASSERT_TRUE(e.contains("phase")) << e;
    // Trace entries are either calls or register accesses, with different keys. The contains()
    // test must come first, because indexing a const json object with a key it lacks is undefined.
    if (e.contains("call") && e["call"] == "SmbiosEditProtocol.ReadRecordByIndex") {
      EXPECT_EQ(e["phase"], "DXE");
      EXPECT_EQ(e["step"], "step 5: install FixupTriggerProtocol");
      EXPECT_EQ(e["notification"], "BoardDxe!OnFixupTrigger");
      EXPECT_EQ(e["status"], "EFI_SUCCESS");
      sawWalk = true;
    }
    // This is the address of riser pad 0's DW0, so finding it shows that the firmware itself read
    // the pad.
    if (e.contains("access") && e["address"] == "0xFD6B0600" && e["width"] == 4) sawPad = true;
  }
  EXPECT_TRUE(sawWalk);
  EXPECT_TRUE(sawPad);
}

// Every number in the document is a count, size, width or position, far
// below 2^53, so that a reader keeping numbers as doubles reads them right.
TEST(Boardemu, JsonNumbersAreExactForDoubleReaders) {
  Result r = run("boot --json --trace");
  ASSERT_EQ(r.status, 0) << r.out;
  std::size_t numbers = 0;
  // A lambda cannot name itself, so it receives itself as the first argument and passes that on to
  // walk nested arrays and objects.
  const auto check = [&numbers](const auto& self, const nlohmann::json& v) -> void {
    if (v.is_number()) {
      ++numbers;
      // The parser stores non-negative integers as unsigned, so this rejects negative numbers and
      // fractions alike.
      EXPECT_TRUE(v.is_number_unsigned()) << v;
      EXPECT_LT(v.template get<std::uint64_t>(), std::uint64_t{1} << 53) << v;
    }
    if (v.is_structured())
      for (const auto& child : v) self(self, child);
  };
  check(check, nlohmann::json::parse(r.out));
  // Guards against passing on a document in which no number was found.
  EXPECT_GT(numbers, 0u);
}

// The default board with an LP-series chipset: the riser pads cannot be
// read there, so the code is 0x00, which keeps slot 1 and names no card.
TEST(Boardemu, LpBoardKeepsSlotOneAndReplacesNoString) {
  std::ifstream in(std::filesystem::path(BOARDS_DIR) / "default.toml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string hSeries = "device_id = 0xA305";
  const auto at = text.find(hSeries);
  // The replacement below needs a valid position; without this stop, replace() would throw on
  // npos.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, hSeries.size(), "device_id = 0x9D84");
  auto path = writeTemp("lp.toml", text);
  Result r = run("boot --board " + path.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("chipset series: 2 (LP series)"), std::string::npos) << r.out;
  // The model's code comes from the board file's pad levels and stays 0x0E, although the firmware
  // cannot read those pads here. The firmware's own result shows in the deletions of slots 3 and 2
  // below.
  EXPECT_NE(r.out.find("riser code (emulator's pad model): 0x0E"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("notes: 1\n  the riser pads (H-series group 10, pads 0 to 3) cannot be read on the LP series "
                       "that BoardDxe detected: the board file's riser settings have no effect\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Setup strings replaced: 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deleted type 9 handle 0x0022 \"RISER1 SLOT3\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deleted type 9 handle 0x0021 \"RISER1 SLOT2\""), std::string::npos) << r.out;
  // The report names a slot when it is deleted, so a kept slot 1 must not appear at all.
  EXPECT_EQ(r.out.find("RISER1 SLOT1"), std::string::npos) << r.out;
}

TEST(Boardemu, BadInputIsOneLineAndNonZero) {
  struct Case {
    std::string args;
    std::string expected;
  };
  auto badKey = writeTemp("bad_key.toml", "[chipset]\ndevice_idd = 1\n");
  auto missingImages = std::filesystem::temp_directory_path() / "boardemu_no_images";
  // The directory must exist and hold no images, so that the error is about a missing image and
  // not about the folder.
  std::filesystem::create_directories(missingImages);
  // The images and their map files, but no debug companions.
  auto noCompanions = std::filesystem::temp_directory_path() / "boardemu_no_companions";
  std::filesystem::create_directories(noCompanions);
  for (const char* name : {"BoardPei.te", "BoardPei.map", "BoardDxe.efi", "BoardDxe.map"})
    std::filesystem::copy_file(std::filesystem::path(BOARDFW_IMAGE_DIR) / name, noCompanions / name,
                               std::filesystem::copy_options::overwrite_existing);
  // Valid JSON of the wrong shape, a number where the path belongs, so that the failure comes from
  // checking the document's structure and not from parsing it.
  auto notBlocks = writeTemp("blocks-garbage.json", "{\"images\": [{\"path\": 7}]}\n");
  // Each pair is an argument line and a piece of the expected error. Writes to /dev/full fail with
  // "No space left on device", which exercises output errors without filling a disk.
  const Case cases[] = {
      {"boot --board " + badKey.string(), "bad_key.toml:2: key 'chipset.device_idd'"},
      {"boot --board /nonexistent/board.toml", "/nonexistent/board.toml"},
      {"boot --images " + missingImages.string(), "image missing"},
      // Usage errors name the word at fault.
      {"frobnicate", "unknown command 'frobnicate'"},
      {"", "no command given (commands: boot, board, coverage;"},
      {"--frob", "unknown option '--frob'"},
      {"boot --frob", "boot: unknown option '--frob'"},
      {"boot extra", "boot: unexpected argument 'extra'"},
      {"boot --board", "--board"},
      {"boot --gdb 70000", "--gdb: Value 70000 not in range 0 to 65535"},
      {"boot --gdb 0 --gdb-phase bds", "--gdb-phase: bds not in {pei,dxe}"},
      // Output that cannot be written.
      {"boot >/dev/full", "cannot write to standard output: No space left on device"},
      {"boot --json --trace >/dev/full", "cannot write to standard output"},
      {"board --print >/dev/full", "cannot write to standard output"},
      {"boot --smbios-out /nonexistent/dir/smbios.bin", "/nonexistent/dir/smbios.bin: cannot write the SMBIOS table"},
      {"boot --smbios-out /dev/full", "/dev/full: cannot write the SMBIOS table"},
      // Coverage: the companions it needs, block files it cannot read, a tracefile it cannot write.
      {"boot --coverage /nonexistent/dir/boot.info", "/nonexistent/dir/boot.info: cannot write"},
      {"boot --coverage boot.info --images " + noCompanions.string(), "debug companion of BoardPei.te missing"},
      {"coverage /nonexistent/blocks -o /dev/null", "/nonexistent/blocks: cannot read"},
      {"coverage " + notBlocks.string() + " -o /dev/null", "blocks-garbage.json: not a block coverage document"},
      {"coverage", "coverage: inputs is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << "a bad board file or image, a usage error or an output error";
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    // Exactly one newline: a second message, a usage text or normal output beside the error would
    // fail here.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("boardemu: ", 0), 0u) << r.out;
  }
}

TEST(Boardemu, VersionIsTheProjects) {
  Result r = run("--version");
  EXPECT_EQ(r.status, 0) << r.out;
  // BOARDFW_VERSION must be a string literal, since it is joined to its neighbours at compile
  // time. The whole output is compared, so extra text fails.
  EXPECT_EQ(r.out, "boardemu " BOARDFW_VERSION "\n");
}

// The table after the boot, read by the real dmidecode: the fixed inventory
// of the default board (riser code 0x0E keeps slot 2).
TEST(Boardemu, SmbiosOutIsTheFixedTableForDmidecode) {
  // Starting from an empty file means that a table left by an earlier run cannot satisfy the
  // checks below.
  const auto file = writeTemp("smbios.bin", "");
  Result boot = run("boot --smbios-out " + file.string());
  ASSERT_EQ(boot.status, 0) << boot.out;
  // The `dmidecode --dump-bin` layout: the 64-bit entry point (its bytes sum
  // to 0) says the table starts at 0x20 and runs to the end of the file.
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. The stream is
  // binary because the table is raw bytes.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The checks below index the header directly, so a shorter file has to stop the test here.
  ASSERT_GT(bytes.size(), 0x20u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "_SM3_");
  ASSERT_EQ(bytes[6], 0x18) << "entry point length";
  unsigned sum = 0;
  for (std::size_t i = 0; i < 0x18; ++i) sum += bytes[i];
  EXPECT_EQ(sum % 256, 0u) << "entry point checksum";
  // Joins bytes with the lowest first: 20 01 with width 2 gives 0x20 | 0x01 << 8 = 0x0120. Each
  // byte is widened to 64 bits before the shift, since the eight-byte field needs shifts of up to
  // 56.
  const auto little = [&](std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
    return v;
  };
  EXPECT_EQ(little(0x10, 8), 0x20u) << "structure table address";
  // The header area takes the first 0x20 bytes and the rest is the table, so a file of 0x220 bytes
  // must state 0x200.
  EXPECT_EQ(little(0x0C, 4), bytes.size() - 0x20) << "structure table maximum size";
  Result dmi = runCommand(std::string(DMIDECODE_PATH) + " --from-dump " + file.string() + " 2>&1");
  ASSERT_EQ(dmi.status, 0) << dmi.out;
  // The device count in the memory array has to agree with the two Memory Device records counted
  // below; the firmware changes both, in separate records.
  for (const char* line : {"SMBIOS 3.0.0 present.", "Number Of Devices: 2", "Locator: DIMMA1", "Locator: DIMMB1",
                           "Designation: RISER1 SLOT2", "End Of Table"})
    EXPECT_NE(dmi.out.find(line), std::string::npos) << "missing: " << line << "\n" << dmi.out;
  // The texts passed in begin and end with a newline, so a match is a heading alone on its line
  // and not the same words inside a longer line.
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = dmi.out.find(text); at != std::string::npos; at = dmi.out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\nPhysical Memory Array\n"), 1u) << dmi.out;
  EXPECT_EQ(count("\nMemory Device\n"), 2u) << dmi.out;
  EXPECT_EQ(count("\nSystem Slot Information\n"), 1u) << dmi.out;
  // The first four names belong to deleted records. The last three words would point to dmidecode
  // complaining about the table's form.
  for (const char* gone : {"DIMMA2", "DIMMB2", "RISER1 SLOT1", "RISER1 SLOT3", "Invalid", "Wrong", "checksum"})
    EXPECT_EQ(dmi.out.find(gone), std::string::npos) << gone << "\n" << dmi.out;
}

TEST(Boardemu, EveryShippedBoardFileBoots) {
  // Board files are found by listing the directory, so a newly added .toml file is booted here
  // without a change to this test.
  for (const auto& entry : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().string());
    Result r = run("boot --board " + entry.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// A boot in which only the entry point ran: the firmware read no pad and
// no chipset ID, so the trace shows neither, and the series global is
// reported as never detected beside the emulator's own pad model.
TEST(Boardemu, LoadOnlyBoardShowsNoPadRead) {
  auto path = defaultBoardWithSteps("load_only.toml", "\"load BoardDxe\"");
  Result r = run("boot --trace --board " + path.string());
  ASSERT_EQ(r.status, 0) << r.out;
  // Access lines in the trace end with the device name, so two spaces, the name and a newline
  // match an access and not other mentions of the word.
  EXPECT_EQ(countOf(r.out, "  gpio\n"), 0u) << r.out;
  EXPECT_EQ(countOf(r.out, "lpc 00:1F.0"), 0u) << r.out;
  EXPECT_NE(r.out.find("chipset series: 0xFF (never detected: BoardDxe read no chipset device ID)"), std::string::npos)
      << r.out;
  // This code is worked out from the board file's pads, so it is reported even though the firmware
  // read none.
  EXPECT_NE(r.out.find("riser code (emulator's pad model): 0x0E"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    step 1: load BoardDxe\n      entry point BoardDxe!BoardDxeEntry\n"), std::string::npos)
      << r.out;
}

// Notes for the reader: each on a board that shows its cause, the exit
// status that of a clean boot, the same text in the JSON.
TEST(Boardemu, NotesExplainWhatTheFirmwareCouldNotDo) {
  struct Case {
    std::filesystem::path board;
    std::string note;
  };
  // The first two cases install a protocol before the driver that waits for it is loaded; the step
  // numbers in the notes are positions in these lists. The third removes the End-of-Table record,
  // so the walk tries the indices 0 to 65535: 65536 reads, of which 65525 fail and 11 find a
  // record.
  const Case cases[] = {
      {defaultBoardWithSteps("fixup_first.toml",
                             "\"install SmbiosEditProtocol\", \"install FixupTriggerProtocol\", \"load BoardDxe\", "
                             "\"install SetupStringProtocol\""),
       "FixupTriggerProtocol was installed (step 2) before BoardDxe registered for it (step 3): "
       "BoardDxe!OnFixupTrigger never ran"},
      {defaultBoardWithSteps("setup_first.toml",
                             "\"install SetupStringProtocol\", \"load BoardDxe\", \"install SmbiosEditProtocol\""),
       "SetupStringProtocol was installed (step 1) before BoardDxe registered for it (step 2): "
       "BoardDxe!OnSetupStringReady never ran"},
      {defaultBoardWith("no_end_of_table.toml",
                        "[[smbios.record]]              # End-of-Table\ntype = 127\nhandle = 0x0030\n", ""),
       "the SMBIOS walk of BoardDxe!OnFixupTrigger found no End-of-Table record (the table has none): 65536 reads "
       "by index, 65525 of them failed, the last (index 65535) with EFI_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board.string());
    Result text = run("boot --board " + c.board.string());
    EXPECT_EQ(text.status, 0) << text.out;
    // The count and the note are matched together, so a second note on the same board would fail
    // the test.
    EXPECT_NE(text.out.find("notes: 1\n  " + c.note + "\n"), std::string::npos) << text.out;
    Result json = run("boot --json --board " + c.board.string());
    ASSERT_EQ(json.status, 0) << json.out;
    // array() makes it plain that a one-element list is meant, so the JSON must hold this note and
    // no other.
    EXPECT_EQ(nlohmann::json::parse(json.out)["notes"], nlohmann::json::array({c.note}));
  }
}

// --trace-filter: only the selected calls and devices, each under the
// headers of the work it belongs to.
TEST(Boardemu, TraceFilterSelectsServicesAndDevices) {
  Result r = run("boot --trace-filter AllocatePool,gpio");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto trace = r.out.find("trace (");
  ASSERT_NE(trace, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("entries, filter AllocatePool,gpio):"), std::string::npos) << r.out;
  std::size_t calls = 0, pads = 0;
  // Reading starts on the line after the trace heading and runs to the end of the output, so the
  // trace has to be the last section of the report.
  std::istringstream lines(r.out.substr(r.out.find('\n', trace) + 1));
  for (std::string line; std::getline(lines, line);) {
    // Indentation is dropped so that lines can be sorted by their first word. A blank line would
    // make substr throw, so each line needs some text.
    const auto text = line.substr(line.find_first_not_of(' '));
    if (text.starts_with("call ")) {
      EXPECT_TRUE(text.starts_with("call  AllocatePool(")) << line;
      EXPECT_NE(text.find(") = EFI_SUCCESS"), std::string::npos) << line;
      ++calls;
    } else if (text.starts_with("read ") || text.starts_with("write ")) {
      EXPECT_TRUE(text.ends_with("  gpio")) << line;
      ++pads;
    } else {
      // Whatever is neither a call nor an access must be one of the known headers; an unselected
      // entry of another kind ends up here and fails.
      EXPECT_TRUE(text == "PEI phase" || text == "DXE phase" || text.starts_with("step ") ||
                  text.starts_with("entry point ") || text.starts_with("notification ") ||
                  text.starts_with("board hook call: "))
          << line;
    }
  }
  EXPECT_GT(calls, 0u);
  // 4 pads x 2 registers x 2 notifications = 16 accesses.
  EXPECT_EQ(pads, 16u) << "four pads, two registers each, in both notifications";
  // Matching three lines with their indentation checks the nesting: step at four spaces,
  // notification at six, call at eight.
  EXPECT_NE(r.out.find("\n    step 5: install FixupTriggerProtocol\n"
                       "      notification BoardDxe!OnFixupTrigger\n        call  AllocatePool("),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("step 2: install PortLocatorProtocol"), std::string::npos) << "nothing of it selected";

  // A protocol's name selects calls to its members, and a device name selects register accesses,
  // so both kinds of entry appear in one trace.
  Result j = run("boot --json --trace-filter SmbiosEditProtocol,lane");
  ASSERT_EQ(j.status, 0) << j.out;
  std::size_t entries = 0;
  const auto doc = nlohmann::json::parse(j.out);
  for (const auto& e : doc["trace"]) {
    ++entries;
    if (e.contains("call"))
      EXPECT_TRUE(e["call"].get<std::string>().starts_with("SmbiosEditProtocol.")) << e;
    else
      EXPECT_EQ(e["device"], "lane") << e;
  }
  // The default boot makes seven lane register writes, so a larger count means that those writes
  // are not the whole selection.
  EXPECT_GT(entries, 7u);
}

TEST(Boardemu, UnknownTraceFilterWordIsAUsageError) {
  // One bad word spoils the list even beside valid ones. The cases are an unknown word, an empty
  // word between two commas, and a known name in the wrong letter case.
  for (const char* filter : {"AllocatePool,bogus", "AllocatePool,,gpio", "allocatepool"}) {
    SCOPED_TRACE(filter);
    Result r = run(std::string("boot --trace-filter ") + filter);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The message must open with the option's name, straight after the program's prefix.
    EXPECT_EQ(r.out.rfind("boardemu: --trace-filter", 0), 0u) << r.out;
  }
}

}  // namespace

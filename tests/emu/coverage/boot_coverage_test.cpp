// Coverage of the shipped images on the real files: the tracefile that
// `boardemu boot --coverage` writes for the default board puts hit lines in
// every firmware source file of both images and leaves the withdrawal after
// an entry error at count 0; a boot whose entry fails runs those lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emu/coverage/lcov_report.hpp"
#include "emu/coverage/process_coverage.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {
namespace {

constexpr std::uint64_t kOutOfResources = 0x8000000000000009ull;

// Line counts by source file, from the SF and DA records of a tracefile.
using Lines = std::map<std::string, std::map<unsigned, std::uint64_t>>;

Lines readTracefile(std::istream& in) {
  Lines out;
  std::map<unsigned, std::uint64_t>* file = nullptr;
  for (std::string record; std::getline(in, record);) {
    if (record.starts_with("SF:")) file = &out[record.substr(3)];
    if (!record.starts_with("DA:") || file == nullptr) continue;
    std::istringstream fields(record.substr(3));
    unsigned line = 0;
    char comma = 0;
    std::uint64_t count = 0;
    fields >> line >> comma >> count;
    (*file)[line] = count;
  }
  return out;
}

std::string text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of BoardDxe's withdrawal after a failed initialization, found
// in the source: the body of Withdraw and the two returns that call it
// (some of which the compiler merges into others, so that no code is at
// that line).
std::vector<unsigned> withdrawalLines() {
  std::istringstream source(text(std::filesystem::path(BOARDFW_SOURCE_DIR) / "dxe/core/entry.cpp"));
  std::vector<unsigned> out;
  bool inBody = false;
  unsigned n = 0;
  for (std::string line; std::getline(source, line);) {
    ++n;
    if (line.starts_with("EFI_STATUS Withdraw(")) {
      inBody = true;
      continue;
    }
    if (inBody && line == "}") inBody = false;
    if ((inBody && line.find_first_not_of(' ') != std::string::npos) || line.find("? Withdraw(") != std::string::npos ||
        line.find("return Withdraw(") != std::string::npos)
      out.push_back(n);
  }
  return out;
}

std::vector<std::string> firmwareSources() {
  std::vector<std::string> out;
  for (const char* folder : {"dxe", "pei"})
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(BOARDFW_SOURCE_DIR) / folder))
      if (e.path().extension() == ".cpp")
        out.push_back(e.path().lexically_relative(BOARDFW_SOURCE_DIR).generic_string());
  return out;
}

class BootCoverage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto dir = std::filesystem::temp_directory_path() / "boot_coverage_test";
    std::filesystem::create_directories(dir);
    // A file of this process's own: CTest runs each test as a process, in parallel.
    const std::filesystem::path file = dir / ("boot-" + std::to_string(getpid()) + ".info");
    std::filesystem::remove(file);
    const std::string command = std::string(BOARDEMU_PATH) + " boot --coverage " + file.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file);
    lines = new Lines(readTracefile(in));
    std::filesystem::remove(file);
  }
  static void TearDownTestSuite() { delete lines; }
  static Lines* lines;
};
Lines* BootCoverage::lines = nullptr;

TEST_F(BootCoverage, EveryFirmwareSourceFileOfBothImagesHasHitLines) {
  // guids.cpp and pad_group_tables.cpp hold only data, and the images link no memset or memcpy of
  // runtime.cpp (nothing calls them); the board hooks' fixed-answer slots
  // are not called by a boot (it calls slot 4, in nic_address.cpp), nor
  // the PEI hook interface.
  const std::map<std::string, bool> noCode = {{"dxe/core/guids.cpp", true},
                                              {"dxe/core/runtime.cpp", true},
                                              {"dxe/pad/pad_group_tables.cpp", true},
                                              {"pei/runtime.cpp", true}};
  const std::map<std::string, bool> notCalledByABoot = {{"dxe/core/board_hook.cpp", true},
                                                        {"pei/board_hook_ppi.cpp", true}};
  for (const std::string& file : firmwareSources()) {
    SCOPED_TRACE(file);
    if (noCode.contains(file)) {
      EXPECT_FALSE(lines->contains(file));
      continue;
    }
    ASSERT_TRUE(lines->contains(file));
    const auto& counts = lines->at(file);
    unsigned hit = 0;
    for (const auto& [line, count] : counts) hit += count != 0;
    if (notCalledByABoot.contains(file))
      EXPECT_EQ(hit, 0u);
    else
      EXPECT_GT(hit, 0u);
  }
}

TEST_F(BootCoverage, TheWithdrawalAfterAnEntryErrorIsNotRun) {
  const auto& entry = lines->at("dxe/core/entry.cpp");
  unsigned withCode = 0;
  for (unsigned line : withdrawalLines()) {
    SCOPED_TRACE(line);
    if (!entry.contains(line)) continue;
    ++withCode;
    EXPECT_EQ(entry.at(line), 0u);
  }
  EXPECT_GE(withCode, 5u) << "the uninstallation and the four checks that close events";
}

// Two boots that leave their blocks in one folder, merged: every line and
// function counts twice what one boot gives.
TEST_F(BootCoverage, MergedBlockFilesAddUp) {
  const auto dir = std::filesystem::temp_directory_path() / ("boot_coverage_merge_test-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const std::string boot = "BOARDFW_COVERAGE=" + (dir / "blocks").string() + " " + BOARDEMU_PATH + " boot >/dev/null";
  ASSERT_EQ(std::system(boot.c_str()), 0) << boot;
  ASSERT_EQ(std::system(boot.c_str()), 0) << boot;
  const std::string merge = std::string(BOARDEMU_PATH) + " coverage " + (dir / "blocks").string() + " -o " +
                            (dir / "merged.info").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(merge.c_str()), 0) << merge;
  std::ifstream in(dir / "merged.info");
  const Lines merged = readTracefile(in);
  std::filesystem::remove_all(dir);

  ASSERT_EQ(merged.size(), lines->size());
  for (const auto& [file, counts] : *lines) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(merged.contains(file));
    ASSERT_EQ(merged.at(file).size(), counts.size());
    for (const auto& [line, count] : counts) EXPECT_EQ(merged.at(file).at(line), 2 * count) << "line " << line;
  }
}

class FailedEntryCoverage : public DxeFixture {};

TEST_F(FailedEntryCoverage, RunsTheWithdrawal) {
  coverage::BlockHits& hits = coverage::enableProcessCoverage();
  build();
  services().injectFault("CreateEvent", 2, kOutOfResources);  // the fix-up event
  ASSERT_EQ(start(), kOutOfResources);

  std::istringstream tracefile(coverage::formatLcov(hits, {imageDir() / "BoardDxe.efi"}, BOARDFW_SOURCE_DIR).text);
  const Lines lines = readTracefile(tracefile);
  ASSERT_TRUE(lines.contains("dxe/core/entry.cpp")) << tracefile.str();
  const auto& entry = lines.at("dxe/core/entry.cpp");
  unsigned withCode = 0;
  for (unsigned line : withdrawalLines()) {
    SCOPED_TRACE(line);
    if (!entry.contains(line)) continue;
    ++withCode;
    EXPECT_GT(entry.at(line), 0u);
  }
  EXPECT_GE(withCode, 5u);
}

}  // namespace
}  // namespace emu::test

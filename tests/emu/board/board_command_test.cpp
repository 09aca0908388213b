// `boardemu board` as a user runs it: a board file checked, and with
// --print the resolved board as a board file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "emu/board/board.hpp"
#include "emu/board/board_print.hpp"
#include "temp_dir.hpp"

namespace emu {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;  // stdout and stderr
};

Result boardemu(const std::string& args) {
  Result r;
  FILE* pipe = popen((std::string(BOARDEMU_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

const fs::path kRiserBoard = fs::path(BOARDFW_BOARDS_DIR) / "riser-0c.toml";

TEST(BoardCommand, PrintWritesTheResolvedBoard) {
  test::TempDir d;
  const Result r = boardemu("board --print --board " + kRiserBoard.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, boardToToml(loadBoardFile(kRiserBoard)));
  const Board again = loadBoardFile(d.write("riser-0c.toml", r.out));
  EXPECT_EQ(again.riserPads[1].level, 0);
  EXPECT_EQ(again.riserPads[2].level, 1);
  EXPECT_EQ(again.smbios.serialize(), defaultBoard().smbios.serialize()) << "the default board's records, laid in";

  const Result builtIn = boardemu("board --print");
  ASSERT_EQ(builtIn.status, 0) << builtIn.out;
  EXPECT_EQ(builtIn.out, boardToToml(defaultBoard()));
}

TEST(BoardCommand, ChecksTheBoardFile) {
  test::TempDir d;
  const Result good = boardemu("board --board " + kRiserBoard.string());
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "");

  const fs::path bad = d.write("bad.toml", "base = \"missing.toml\"\n");
  const Result r = boardemu("board --board " + bad.string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "boardemu: " + bad.string() + ":1: key 'base': no board file '" +
                       (d.path / "missing.toml").string() + "' to start from\n");
}

}  // namespace
}  // namespace emu

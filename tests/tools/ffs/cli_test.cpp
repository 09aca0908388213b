// Bad input to ffs-tool: every command answers with exactly one line
// "ffs-tool: FILE: fault" on stderr and exit status 1, leaves no output file
// behind, and never crashes (the test build runs it under ASan and UBSan).
// A usage error is one line naming the word at fault, exit status 2.
#include <gtest/gtest.h>

#include <functional>

#include "ffs_test_support.hpp"

namespace {

using namespace ffstest;

// One call that must fail with status 1. The first word of args has to be the command, because the
// test reads it to decide whether an output file is expected to be gone.
struct BadCall {
  const char* name;
  // Arguments after the tool; "@DIR" is the scratch directory, "@IMG" the
  // image directory, "@GST" the test guests' directory.
  std::vector<std::string> args;
  const char* fault;  // expected in the line
  // Makes the input files a row needs in the scratch directory. The empty default lets rows that
  // use only built images leave it out.
  std::function<void(const fs::path&)> prepare = {};
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

// Writes a short text with neither an image signature nor a firmware header, for rows whose input
// must fail to parse.
void writeText(const fs::path& p) {
  const std::string s = "This is a text file, not firmware.\n";
  testsupport::writeBytes(p, Bytes(s.begin(), s.end()));
}

// Paths stay as placeholders and files are made in lambdas, so building this table at program
// start reads and writes nothing. Some rows hold two faults and fix which one is reported:
// insert_apriori_not_a_file also passes a text file as the image, yet expects the fault of the
// --apriori option. In rebase_past_4g the address leaves only 0x100 bytes below 4 GiB.
const BadCall kCalls[] = {
    {"peim_missing_input", {"peim", "@DIR/none.te", "-o", "@DIR/out"}, "none.te: cannot open"},
    {"peim_of_pe32plus", {"peim", "@IMG/BoardDxe.efi", "--name", "BoardPei", "-o", "@DIR/out"}, "takes a TE image"},
    {"peim_of_text",
     {"peim", "@DIR/text.te", "--guid", "780A3656-D70B-4FC6-8EFB-648EEC33BA89", "-o", "@DIR/out"},
     "TE image",
     [](const fs::path& d) { writeText(d / "text.te"); }},
    {"peim_unknown_module", {"peim", "@GST/BoardPeiCheck.te", "-o", "@DIR/out"}, "give its --guid"},
    {"peim_bad_guid", {"peim", "@GST/BoardPeiCheck.te", "--guid", "12345", "-o", "@DIR/out"}, "not of the form"},
    {"peim_wrong_guid_for_board_module",
     {"peim", "@IMG/BoardPei.te", "--guid", "780A3656-D70B-4FC6-8EFB-648EEC33BA89", "-o", "@DIR/out"},
     "has the fixed file GUID"},
    {"peim_named_like_the_driver",
     {"peim", "@IMG/BoardPei.te", "--name", "BoardDxe", "-o", "@DIR/out"},
     "is a driver module"},
    {"driver_of_te", {"driver", "@IMG/BoardPei.te", "--name", "BoardDxe", "-o", "@DIR/out"}, "not TE"},
    {"inf_unknown_module", {"inf", "--name", "Other", "-o", "@DIR/out"}, "not one of the board's"},
    {"rebase_bad_address", {"rebase", "@IMG/BoardPei.te", "-o", "@DIR/out", "--address", "0x82zz"}, "not a number"},
    {"rebase_past_4g", {"rebase", "@IMG/BoardPei.te", "-o", "@DIR/out", "--address", "0xFFFFFF00"}, "cannot run at"},
    {"volume_of_text",
     {"volume", "@DIR/text.ffs", "-o", "@DIR/out"},
     "text.ffs:",
     [](const fs::path& d) { writeText(d / "text.ffs"); }},
    {"volume_bad_block_size",
     {"volume", "@IMG/BoardPei.ffs", "-o", "@DIR/out", "--block-size", "1000"},
     "not a power of two"},
    {"list_damaged_file",
     {"list", "@DIR/bad.ffs"},
     "header checksum",
     [](const fs::path& d) {
       Bytes b = builtFile("BoardPei.ffs");
       // Byte 0x10 of a firmware file header, right after the 16-byte GUID, is the header
       // checksum. XOR with a nonzero value is certain to change it, while the fields it covers
       // stay intact.
       b[0x10] ^= 0x5A;
       testsupport::writeBytes(d / "bad.ffs", b);
     }},
    {"list_empty",
     {"list", "@DIR/empty"},
     "empty file",
     [](const fs::path& d) { testsupport::writeBytes(d / "empty", {}); }},
    {"insert_into_text",
     {"insert", "@DIR/text.fd", "@IMG/BoardPei.ffs", "-o", "@DIR/out"},
     "no firmware volume",
     [](const fs::path& d) { writeText(d / "text.fd"); }},
    {"insert_apriori_not_a_file",
     {"insert", "@DIR/text.fd", "@IMG/BoardPei.ffs", "-o", "@DIR/out", "--apriori", "@IMG/BoardDxe.ffs"},
     "not among the files",
     [](const fs::path& d) { writeText(d / "text.fd"); }},
};

class ToolRefuses : public testing::TestWithParam<BadCall> {};

TEST_P(ToolRefuses, WithOneLineAndStatusOne) {
  const BadCall& c = GetParam();
  const fs::path dir = testsupport::scratchDir("cli");
  // Calling an empty std::function throws, so rows without a prepare step are skipped here.
  if (c.prepare) c.prepare(dir);
  // A stale output from an earlier run must go.
  testsupport::writeBytes(dir / "out", {1, 2, 3});
  std::vector<std::string> argv = {FFS_TOOL};
  // The argument is taken by value because the placeholder is replaced in it, while the shared
  // table must stay unchanged.
  for (std::string a : c.args) {
    // A placeholder counts only at the start of an argument. Dropping four characters keeps the
    // slash, so "@DIR/out" becomes the scratch directory followed by "/out".
    if (a.rfind("@DIR", 0) == 0) a = dir.string() + a.substr(4);
    if (a.rfind("@IMG", 0) == 0) a = testsupport::imageDir().string() + a.substr(4);
    // Here five characters go, slash included, because guest() is given a bare name:
    // "@GST/BoardPeiCheck.te" asks for "BoardPeiCheck.te".
    if (a.rfind("@GST", 0) == 0) a = testsupport::guest(a.substr(5)).string();
    argv.push_back(a);
  }
  const testsupport::RunResult r = testsupport::run(argv);
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(testsupport::isOneLine(r.err)) << r.err;
  EXPECT_EQ(r.err.rfind("ffs-tool: ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, c.fault)) << r.err;
  // The list command takes no -o in these rows, so the stale file written above stays and must not
  // be checked. Other commands have to remove it even when the fault lies in their arguments.
  const bool writes = !c.args.empty() && c.args[0] != "list";
  if (writes) EXPECT_FALSE(fs::exists(dir / "out")) << "output left behind";
}

INSTANTIATE_TEST_SUITE_P(BadInput, ToolRefuses, testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// A command line refused for its form. The arguments are passed as written, without placeholders.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* fault;  // expected in the line
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// The files named here are not created: the fault must be found in the words themselves, before a
// file is opened. Otherwise the run would end with a file fault and status 1.
const UsageCase kUsageErrors[] = {
    {"no_command", {}, "no command given (commands: peim, driver, inf, rebase, volume, list, insert;"},
    {"unknown_command", {"frob"}, "unknown command 'frob'"},
    {"unknown_option", {"--frob"}, "unknown option '--frob'"},
    {"unknown_command_option", {"list", "x.fd", "--frob"}, "list: unknown option '--frob'"},
    {"extra_argument", {"list", "a.fd", "b.fd"}, "list: unexpected argument 'b.fd'"},
    {"missing_argument", {"peim", "-o", "out.ffs"}, "peim: te is required"},
};

class ToolUsage : public testing::TestWithParam<UsageCase> {};

// Status 2 tells a wrong command line from the bad input of ToolRefuses, which gives 1. Standard
// output must stay empty, so a script reading it gets no usage text.
TEST_P(ToolUsage, IsOneLineAndStatusTwo) {
  const UsageCase& c = GetParam();
  std::vector<std::string> argv = {FFS_TOOL};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const testsupport::RunResult r = testsupport::run(argv);
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(testsupport::isOneLine(r.err)) << r.err;
  EXPECT_EQ(r.err.rfind("ffs-tool: ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, c.fault)) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ToolUsage, testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolVersion, IsTheProjects) {
  const testsupport::RunResult r = testsupport::run({FFS_TOOL, "--version"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // BOARDFW_VERSION is a string literal joined to its neighbours at compile time. The whole output
  // is compared, so an extra line or a missing newline fails.
  EXPECT_EQ(r.out, "ffs-tool " BOARDFW_VERSION "\n");
}

}  // namespace

// boardfw-bench refuses counts it cannot measure with (a median of no boots,
// a growth point of no whole period of records) before measuring anything:
// exit status 2 and one line naming the option.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace testsupport;

TEST(BenchArguments, CountsItCannotMeasureWithAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--runs", "0"}, "--runs: Value 0 not in range 1"},
      {{"--process-runs", "0"}, "--process-runs: Value 0 not in range 1"},
      {{"--records", "0"}, "--records: Value 0 not in range 10"},
      {{"--records", "10", "15"}, "--records: 15 is not a multiple of 10"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BOARDFW_BENCH, "--no-timing"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const RunResult r = run(argv);
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(isOneLine(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("boardfw-bench: ") + c.message, 0), 0u) << r.err;
  }
}

}  // namespace

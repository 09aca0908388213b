// boardemu with an images folder whose map file is missing or broken: the
// emulator reaches the firmware only through the map, so either image
// without a usable map is a bad image, exit status 2 with one line naming
// the file.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

using namespace testsupport;

// A copy of the built images folder with `map` replaced by `content`, or
// removed when `content` is empty.
fs::path imagesWithMap(const std::string& folder, const std::string& map, const std::string& content) {
  const fs::path dir = scratchDir(folder);
  fs::copy(imageDir(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove(dir / map);
  if (!content.empty()) writeBytes(dir / map, Bytes(content.begin(), content.end()));
  return dir;
}

TEST(BoardemuMapFile, MissingOrGarbageMapIsABadImage) {
  struct Case {
    const char* map;
    const char* content;  // empty: no map file at all
    const char* image;    // named by the message
    const char* fault;
  };
  const Case cases[] = {
      {"BoardDxe.map", "", "BoardDxe.efi", "no map file "},
      {"BoardPei.map", "", "BoardPei.te", "no map file "},
      {"BoardDxe.map", "garbage\n", "BoardDxe.efi", "BoardDxe.map: no \"Preferred load address\" line"},
      {"BoardPei.map", "garbage\n", "BoardPei.te", "BoardPei.map: no \"Preferred load address\" line"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.map) + (c.content[0] == '\0' ? " missing" : " garbage"));
    const fs::path dir = imagesWithMap("images" + std::to_string(n++), c.map, c.content);
    const RunResult r = run({BOARDEMU_PATH, "boot", "--images", dir.string()});
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(isOneLine(r.err)) << r.err;
    const std::string prefix = "boardemu: " + (dir / c.image).string() + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    if (c.content[0] == '\0') EXPECT_NE(r.err.find((dir / c.map).string()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

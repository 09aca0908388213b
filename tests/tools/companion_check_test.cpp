// image-check --companion: the built debug companions hold the code and
// data of the shipped images, and a companion whose code or data differ, or
// that carries no DWARF, is refused with a message naming the difference.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace {

using namespace testsupport;

RunResult checkCompanion(const fs::path& shipped, const fs::path& companion) {
  return run({IMAGE_CHECK, "--companion", shipped.string(), companion.string()});
}

// Flips one byte of a section's raw data, `at` bytes into the section.
void flipSectionByte(Bytes& b, const std::string& name, std::uint32_t at) {
  const pecoff::Image img = parse(b);
  b.at(img.rawDataOffset(section(img, name)) + at) ^= 0x01;
}

TEST(CompanionCheck, AcceptsTheBuiltCompanions) {
  for (const auto& [shipped, companion] :
       {std::pair{"BoardDxe.efi", "BoardDxe.debug"}, std::pair{"BoardPei.pe32", "BoardPei.debug"}}) {
    RunResult r = checkCompanion(image(shipped), image(companion));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << companion << ": " << r.err;
    EXPECT_EQ(r.err, "");
  }
}

struct CompanionMutation {
  const char* name;       // also the scratch file name
  const char* shipped;    // built image
  const char* companion;  // built file mutated
  std::function<void(Bytes&)> mutate;
  const char* message;  // expected in the one-line diagnostic
};

TEST(CompanionCheck, RefusesACompanionThatDiffers) {
  const std::vector<CompanionMutation> cases = {
      {"dxe_code.debug", "BoardDxe.efi", "BoardDxe.debug", [](Bytes& b) { flipSectionByte(b, ".text", 0x10); },
       "code generation differs: section '.text' byte at RVA 0x1010"},
      {"dxe_data.debug", "BoardDxe.efi", "BoardDxe.debug", [](Bytes& b) { flipSectionByte(b, ".data", 0); },
       "code generation differs: section '.data'"},
      {"dxe_entry.debug", "BoardDxe.efi", "BoardDxe.debug",
       [](Bytes& b) {
         const pecoff::Image img = parse(b);
         put32(b, img.optionalHeaderOffset + 16, img.entryRva + 1);
       },
       "entry point at RVA"},
      // BoardPei's companion lies further up in its image (its section table
      // is longer): the comparison undoes that distance in relocated words
      // and still sees a changed byte.
      {"pei_code.debug", "BoardPei.pe32", "BoardPei.debug", [](Bytes& b) { flipSectionByte(b, ".text", 0x20); },
       "code generation differs: section '.text'"},
      {"pei_nodwarf.debug", "BoardPei.pe32", "BoardPei.pe32", [](Bytes&) {}, "companion has no .debug_info section"},
      {"dxe_machine.debug", "BoardDxe.efi", "BoardPei.debug", [](Bytes&) {}, "companion is PE32 for machine 0x14c"},
  };
  const fs::path dir = scratchDir("companions");
  for (const CompanionMutation& m : cases) {
    Bytes b = readBytes(image(m.companion));
    m.mutate(b);
    const fs::path file = dir / m.name;
    writeBytes(file, b);
    RunResult r = checkCompanion(image(m.shipped), file);
    EXPECT_TRUE(r.exited) << m.name;
    EXPECT_EQ(r.status, 1) << m.name;
    EXPECT_TRUE(isOneLine(r.err)) << m.name << ": " << r.err;
    EXPECT_NE(r.err.find(m.message), std::string::npos) << m.name << ": " << r.err;
  }
}

}  // namespace

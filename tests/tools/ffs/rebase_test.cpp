// Rebasing for execute-in-place: the image base makes the image's first
// byte lie at the given address, every relocated word moves by the same
// displacement, nothing else changes, and rebasing back restores the image.
#include <gtest/gtest.h>

#include <set>

#include "error.hpp"
#include "ffs_test_support.hpp"
#include "rebase.hpp"

namespace {

using namespace ffstest;

struct RebaseCase {
  const char* name;
  const char* image;
  // Where the first byte of the image file is to lie. For a TE image this differs from the image
  // base.
  std::uint64_t address;
};

void PrintTo(const RebaseCase& c, std::ostream* os) { *os << c.name; }

// Covers moves to low addresses, close to 4 GiB and, for the 64-bit image, above 4 GiB.
const RebaseCase kCases[] = {
    {"te_in_pei_volume", "BoardPei.te", 0x00845228},
    {"te_below_4g", "BoardPei.te", 0xFFF80000},
    {"te_low", "BoardPei.te", 0x1000},
    {"pe32plus_high", "BoardDxe.efi", 0x7F0000000ull},
    {"pe32plus_low", "BoardDxe.efi", 0x00400000},
};

class Rebase : public testing::TestWithParam<RebaseCase> {};

// Reads the base straight from the bytes, as a check on the parser's value. A TE header holds it
// at offset 16 in 8 bytes; the optional header has 8 bytes at 24 for PE32+ and 4 bytes at 28 for
// PE32.
std::uint64_t imageBaseField(const Bytes& b, const pecoff::Image& img) {
  if (img.isTe()) return pecoff::readU64(b, 16, "test");
  return img.is64() ? pecoff::readU64(b, img.optionalHeaderOffset + 24, "test")
                    : pecoff::readU32(b, img.optionalHeaderOffset + 28, "test");
}

TEST_P(Rebase, MovesEveryRelocatedWordAndNothingElse) {
  const RebaseCase& c = GetParam();
  const Bytes original = builtFile(c.image);
  const pecoff::Image before = pecoff::parse(original);
  Bytes moved = original;
  fwfs::rebaseImage(moved, c.address);
  const pecoff::Image after = pecoff::parse(moved);

  EXPECT_EQ(fwfs::loadAddressOf(after), c.address);
  // For a TE image at 0x1000 with a StrippedSize of 0x200, say, the base would be 0x1000 + 0x28 -
  // 0x200 = 0xE28.
  const std::uint64_t expectedBase =
      before.isTe() ? c.address + pecoff::kTeHeaderSize - before.strippedSize : c.address;
  EXPECT_EQ(after.imageBase, expectedBase);
  EXPECT_EQ(imageBaseField(moved, after), expectedBase);
  // Unsigned on purpose of the arithmetic: a move downwards wraps, and adding the wrapped value
  // still gives the right word, also when cut to 32 bits.
  const std::uint64_t delta = expectedBase - before.imageBase;

  const std::vector<pecoff::Relocation> relocations = pecoff::relocations(before, original);
  // With an empty list the loop below would check nothing.
  ASSERT_FALSE(relocations.empty());
  const std::size_t width = before.is64() ? 8 : 4;
  std::set<std::size_t> changed;
  for (const pecoff::Relocation& r : relocations) {
    const std::size_t off = before.fileOffsetOf(r.rva, static_cast<std::uint32_t>(width), "test");
    if (width == 8) {
      EXPECT_EQ(pecoff::readU64(moved, off, "test"), pecoff::readU64(original, off, "test") + delta);
    } else {
      EXPECT_EQ(pecoff::readU32(moved, off, "test"),
                static_cast<std::uint32_t>(pecoff::readU32(original, off, "test") + delta));
    }
    // Records every byte of the word as allowed to differ, for the comparison of the whole image
    // below.
    for (std::size_t i = 0; i < width; ++i) changed.insert(off + i);
  }
  const std::size_t baseField = before.isTe() ? 16 : before.optionalHeaderOffset + (before.is64() ? 24 : 28);
  // A TE header keeps an 8-byte base even when the image is 32-bit, so only PE32 has a 4-byte
  // field.
  for (std::size_t i = 0; i < (before.is64() || before.isTe() ? 8u : 4u); ++i) changed.insert(baseField + i);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (changed.count(i) == 0 && moved[i] != original[i]) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "bytes changed that are neither relocated words nor the image base";

  fwfs::rebaseImage(moved, fwfs::loadAddressOf(before));
  EXPECT_EQ(moved, original) << "rebasing back restores the image";
}

TEST_P(Rebase, CommandLineWritesTheSameImage) {
  const RebaseCase& c = GetParam();
  const fs::path dir = testsupport::scratchDir("rebase");
  char address[32];
  // The # flag adds the 0x prefix; the longest result is 18 characters and a terminator, well
  // within the buffer.
  std::snprintf(address, sizeof address, "%#llx", static_cast<unsigned long long>(c.address));
  const testsupport::RunResult r = testsupport::run(
      {FFS_TOOL, "rebase", testsupport::image(c.image).string(), "-o", (dir / "out").string(), "--address", address});
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  Bytes expected = builtFile(c.image);
  fwfs::rebaseImage(expected, c.address);
  EXPECT_EQ(testsupport::readBytes(dir / "out"), expected);
}

INSTANTIATE_TEST_SUITE_P(Images, Rebase, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RebaseRefuses, WhatCannotMove) {
  const Bytes te = builtFile("BoardPei.te");
  // The first address leaves just 256 bytes below 4 GiB. The second puts the base at 0x10 + 0x28 -
  // StrippedSize, which is negative once StrippedSize exceeds 56.
  struct Case {
    const char* name;
    Bytes image;
    std::uint64_t address;
    const char* message;
  } cases[] = {
      {"past 4 GiB", te, 0xFFFFFF00, "cannot run at"},
      {"image base below 0", te, 0x10, "below 0"},
      {"no relocations",
       [&] {
         Bytes b = te;
         testsupport::setDirectory(b, pecoff::kDirBaseReloc, 0, 0);
         return b;
       }(),
       0x00820000, "no base relocations"},
      {"foreign relocation type",
       [&] {
         Bytes b = te;
         // An 8-byte relocation type has no place in this 32-bit image.
         testsupport::setFirstRelocationType(b, pecoff::kRelDir64);
         return b;
       }(),
       0x00820000, "cannot carry"},
  };
  // Not const, because rebaseImage() rewrites the image in place.
  for (Case& c : cases) {
    // Catches any standard exception, so it is the message that shows the refusal came for the
    // expected reason.
    try {
      fwfs::rebaseImage(c.image, c.address);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << c.name << ": " << e.what();
    }
  }
}

}  // namespace

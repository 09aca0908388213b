// The module files in a minimal firmware volume: read back by the project's
// reader and, independently, by UEFIExtract, which must find nothing invalid,
// name both modules and their section types, and extract image bodies
// identical to the images. A damaged checksum is reported by both readers.
#include <gtest/gtest.h>

#include <functional>

#include "error.hpp"
#include "ffs_test_support.hpp"
#include "module_files.hpp"
#include "volume.hpp"

namespace {

using namespace ffstest;
namespace pi = fwfs::pi;

// The PEIM goes in ahead of the driver, and the tests rely on this order when they compare file
// types.
Bytes moduleVolume() { return fwfs::makeVolume({builtFile("BoardPei.ffs"), builtFile("BoardDxe.ffs")}); }

TEST(MinimalVolume, ReadsBackWithTheProjectsReader) {
  const Bytes fv = moduleVolume();
  const fwfs::VolumeView v = fwfs::parseVolume(fv);
  EXPECT_EQ(v.problems, std::vector<std::string>{});
  EXPECT_EQ(v.fileSystem, pi::kFfs2FileSystem);
  EXPECT_EQ(v.length, fv.size());
  EXPECT_EQ(v.revision, 2);
  EXPECT_TRUE(v.erasePolarity());
  ASSERT_EQ(v.blockMap.size(), 1u);
  // The blocks must cover the volume exactly. Widening to 64 bits first keeps the product from
  // overflowing.
  EXPECT_EQ(std::uint64_t{v.blockMap[0].count} * v.blockMap[0].length, fv.size());
  unsigned sum = 0;
  // Adds little-endian 16-bit words. The stored checksum is the value that brings the total to a
  // multiple of 65536, so only the low 16 bits count.
  for (std::size_t i = 0; i < v.headerLength; i += 2) sum += fv[i] | fv[i + 1] << 8;
  EXPECT_EQ(sum & 0xFFFF, 0u) << "header words sum to zero";

  std::vector<std::uint8_t> types;
  for (const fwfs::FileView& f : v.files) {
    EXPECT_EQ(f.offset % 8, 0u);
    // Offsets count from the start of the volume, so this holds in memory only if the volume
    // itself is aligned well enough, which the last check covers.
    EXPECT_EQ((f.offset + f.headerSize) % f.dataAlignment(), 0u);
    // With erase polarity 1 the state bits are stored inverted: 0xF8 is the complement of 0x07,
    // the three lowest bits set.
    EXPECT_EQ(f.state, 0xF8) << "completely written, erase polarity 1";
    types.push_back(f.type);
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{pi::kFileTypePad, pi::kFileTypePeim, pi::kFileTypeDriver}));
  // Fatal, since the result is dereferenced in the alignment check at the end.
  ASSERT_TRUE(v.find(fwfs::boardModule("BoardPei")->file));
  ASSERT_TRUE(v.find(fwfs::boardModule("BoardDxe")->file));
  EXPECT_GE(v.alignment(), v.find(fwfs::boardModule("BoardPei")->file)->dataAlignment());
}

TEST(MinimalVolume, UefiExtractFindsBothModulesIntact) {
  REQUIRE_UEFIEXTRACT();
  const fs::path dir = testsupport::scratchDir("fv");
  // Through the tool's command line, as a platform build would use it.
  const testsupport::RunResult r =
      testsupport::run({FFS_TOOL, "volume", testsupport::image("BoardPei.ffs").string(),
                        testsupport::image("BoardDxe.ffs").string(), "-o", (dir / "modules.fv").string()});
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  // The tool and the library must give equal bytes, so what UEFIExtract finds below holds for the
  // output of both.
  EXPECT_EQ(testsupport::readBytes(dir / "modules.fv"), moduleVolume());

  const Extraction x = extract(moduleVolume(), dir, "modules.fv");
  EXPECT_FALSE(contains(x.all(), "invalid")) << x.all();
  // Leaving off the first letter matches the word with a capital as well.
  EXPECT_FALSE(contains(x.all(), "nvalid")) << x.all();
  for (const char* expected : {"FFSv2", "PEI module", "DXE driver", "| BoardPei", "| BoardDxe", "PEI dependency",
                               "TE image", "PE32 image", "UI", "Version"}) {
    EXPECT_TRUE(contains(x.report, expected)) << expected << "\n" << x.report;
  }
  EXPECT_FALSE(contains(x.report, "DXE dependency")) << "BoardDxe has no dependency section";

  EXPECT_EQ(x.body("BoardPei", "TE image section"), builtFile("BoardPei.te"));
  EXPECT_EQ(x.body("BoardDxe", "PE32 image section"), builtFile("BoardDxe.efi"));
  EXPECT_EQ(x.body("BoardPei", "PEI dependency section"), (Bytes{pi::kDepexTrue, pi::kDepexEnd}));
}

// ---- damage -----------------------------------------------------------------

struct Damage {
  const char* name;
  // Receives the bytes to damage and a view of the intact volume, from which it takes the file
  // offsets.
  std::function<void(Bytes&, const fwfs::VolumeView&)> apply;
  const char* ours;    // in the project's reader's problems
  const char* theirs;  // in UEFIExtract's messages
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Dereferences the lookup directly, so the volume must contain BoardPei.
fwfs::FileView peim(const fwfs::VolumeView& v) { return *v.find(fwfs::boardModule("BoardPei")->file); }

// Offsets 0x10 and 0x11 in a file header are its header and data checksums, and 0x32 is the volume
// header checksum. The data checksum byte is left out of the header sum, so changing it upsets
// only the data check.
const Damage kDamage[] = {
    {"file_header_checksum", [](Bytes& fv, const fwfs::VolumeView& v) { fv[peim(v).offset + 0x10] ^= 0x5A; },
     "header checksum", "invalid header checksum"},
    {"file_data", [](Bytes& fv, const fwfs::VolumeView& v) { fv[peim(v).offset + peim(v).size - 1] ^= 0x01; },
     "data checksum", "invalid data checksum"},
    {"file_data_checksum", [](Bytes& fv, const fwfs::VolumeView& v) { fv[peim(v).offset + 0x11] ^= 0x01; },
     "data checksum", "invalid data checksum"},
    {"volume_header_checksum", [](Bytes& fv, const fwfs::VolumeView&) { fv[0x32] ^= 0x01; }, "volume header checksum",
     "checksum is invalid"},
};

class DamagedVolume : public testing::TestWithParam<Damage> {};

TEST_P(DamagedVolume, BothReadersReportIt) {
  const Damage& d = GetParam();
  Bytes fv = moduleVolume();
  // The view is taken before the damage is done, so the offsets come from a sound volume.
  d.apply(fv, fwfs::parseVolume(fv));
  const fwfs::VolumeView v = fwfs::parseVolume(fv);
  // A bad checksum is listed rather than thrown, and a single damaged byte must yield a single
  // problem.
  ASSERT_EQ(v.problems.size(), 1u) << testing::PrintToString(v.problems);
  EXPECT_TRUE(contains(v.problems[0], d.ours)) << v.problems[0];

  // Comes after the project's own reader has been checked, so that half runs even without the
  // external tool.
  if (!haveUefiExtract()) GTEST_SKIP() << "UEFIExtract (uefitool-cli) is not installed";
  const Extraction x = extract(fv, testsupport::scratchDir("fv"), "damaged.fv");
  EXPECT_TRUE(contains(x.messages, d.theirs)) << x.messages;
}

INSTANTIATE_TEST_SUITE_P(Checksums, DamagedVolume, testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// Structural faults stop the reader with one clear error.
TEST(DamagedVolume, StructuralFaultsAreErrors) {
  const Bytes good = moduleVolume();
  const fwfs::VolumeView v = fwfs::parseVolume(good);
  const std::size_t file = peim(v).offset;
  // Sizes are little-endian. Setting byte 0x22 to 0x10 makes the volume length at least 1 MiB;
  // 0x7F in the top byte of the 3-byte file size claims at least 0x7F0000 bytes; and 4, 0, 0 gives
  // a size of 4, less than the file header.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> apply;
    const char* message;
  } cases[] = {
      {"no signature", [](Bytes& b) { b[0x28] = 'X'; }, "no _FVH signature"},
      {"length past end", [](Bytes& b) { b[0x22] = 0x10; }, "does not fit"},
      {"file size past end", [&](Bytes& b) { b[file + 0x16] = 0x7F; }, "runs past the end"},
      {"file smaller than header", [&](Bytes& b) { b[file + 0x14] = 4, b[file + 0x15] = 0, b[file + 0x16] = 0; },
       "smaller than its header"},
      {"truncated", [](Bytes& b) { b.resize(0x30); }, "truncated volume header"},
      {"not a volume", [](Bytes& b) { b.assign(0x100, 0); }, "not a firmware volume"},
  };
  for (const Case& c : cases) {
    // Starts from the intact volume each time, which also keeps the file offset taken above valid.
    Bytes b = good;
    c.apply(b);
    try {
      // Unlike checksum damage, these faults must throw, and returning a view counts as a failure.
      fwfs::parseVolume(b);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const fwfs::Error& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << c.name << ": " << e.what();
    }
  }
}

TEST(DamagedVolume, SectionOverrunIsAnError) {
  Bytes file = builtFile("BoardPei.ffs");
  const fwfs::FileView f = fwfs::parseFile(file, 0);
  // The first section begins right after the file header with a 3-byte little-endian size, so its
  // top byte alone claims at least 0x7F0000 bytes.
  file[f.headerSize + 2] = 0x7F;  // the first section claims far more than the file holds
  EXPECT_THROW(sectionsOf(file), fwfs::Error);
}

}  // namespace

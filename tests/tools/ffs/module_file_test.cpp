// The firmware files and binary INF files the build writes beside the
// images, read back by the project's own reader: file name, type, sections
// in order, image bodies identical to the images, names, versions,
// dependency expression, alignment of the TE image base, checksums.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "error.hpp"
#include "ffs_test_support.hpp"
#include "module_files.hpp"
#include "module_guids.h"

namespace {

using namespace ffstest;
using fwfs::Guid;
namespace pi = fwfs::pi;

// What one built firmware file should contain. The name selects the .ffs file and the
// boardModule() entry, and is also the expected user interface text.
struct ModuleCase {
  const char* name;
  const char* image;  // beside the .ffs
  std::uint8_t fileType;
  std::vector<std::uint8_t> sections;  // in order, alignment pads left out
  // The section type whose body must equal the image file byte for byte.
  std::uint8_t imageSection;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// struct's bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

// The order inside each section list matters, because it is compared with the order found in the
// file.
const ModuleCase kModules[] = {
    {"BoardPei",
     "BoardPei.te",
     pi::kFileTypePeim,
     {pi::kSectionPeiDepex, pi::kSectionTe, pi::kSectionUserInterface, pi::kSectionVersion},
     pi::kSectionTe},
    {"BoardDxe",
     "BoardDxe.efi",
     pi::kFileTypeDriver,
     {pi::kSectionPe32, pi::kSectionUserInterface, pi::kSectionVersion},
     pi::kSectionPe32},
};

class ModuleFile : public testing::TestWithParam<ModuleCase> {};

// Parses the built file, gathers its sections in file order and by type, then compares each with
// the image or with the module's registered data.
TEST_P(ModuleFile, ReadsBackAsTheModule) {
  const ModuleCase& c = GetParam();
  const Bytes file = builtFile(std::string(c.name) + ".ffs");
  const fwfs::FileView f = fwfs::parseFile(file, 0);
  EXPECT_EQ(f.name, fwfs::boardModule(c.name)->file);
  EXPECT_EQ(f.type, c.fileType);
  EXPECT_EQ(f.size, file.size());
  EXPECT_EQ(f.headerSize, pi::kFileHeaderSize);
  EXPECT_NE(f.attributes & pi::kAttribChecksum, 0) << "the file carries a data checksum";
  EXPECT_EQ(f.problems(false), std::vector<std::string>{});

  std::vector<std::uint8_t> types;
  std::map<std::uint8_t, fwfs::SectionView> byType;
  for (const fwfs::SectionView& s : sectionsOf(file)) {
    // Checked before pads are skipped, so it holds for pad sections as well.
    EXPECT_EQ(s.offset % 4, 0u);
    if (s.type == pi::kSectionRaw) continue;  // alignment pad
    types.push_back(s.type);
    // A repeated type would overwrite the earlier entry here, but it still shows up in the ordered
    // list compared below.
    byType[s.type] = s;
  }
  EXPECT_EQ(types, c.sections);
  const Bytes image = builtFile(c.image);
  // Looking up an absent type with [] inserts a default entry rather than failing, so a missing
  // image section shows as a body that differs from the image.
  const fwfs::Bytes body = byType[c.imageSection].body;
  EXPECT_EQ(Bytes(body.begin(), body.end()), image) << "image section body is the built image";
  EXPECT_EQ(fwfs::ucs2String(byType[pi::kSectionUserInterface].body), c.name);
  const fwfs::Bytes version = byType[pi::kSectionVersion].body;
  // Guards the two index reads and subspan(2), which need at least two bytes.
  ASSERT_GE(version.size(), 2u);
  // The build number is a little-endian 16-bit value: low byte first, high byte shifted by 8. The
  // version text starts right after it.
  EXPECT_EQ(version[0] | version[1] << 8, 0) << "build number";
  EXPECT_EQ(fwfs::ucs2String(version.subspan(2)), "1.0");
  // Uses count() because [] would insert the very entry that must be absent.
  EXPECT_EQ(byType.count(pi::kSectionDxeDepex), 0u) << "no DXE dependency section";
}

// Rebuilds the file from the image through the library and expects the same bytes as the build
// wrote, so the output must be reproducible.
TEST_P(ModuleFile, IsWhatTheLibraryWritesFromTheImage) {
  const ModuleCase& c = GetParam();
  const Bytes image = builtFile(c.image);
  const fwfs::ModuleInfo m = *fwfs::boardModule(c.name);
  // Only a PEIM is given a dependency expression; the driver file is made without one.
  const fwfs::Buffer made = m.kind == fwfs::ModuleKind::Peim ? fwfs::makePeimFile(m, image, fwfs::alwaysTrueDepex())
                                                             : fwfs::makeDriverFile(m, image);
  EXPECT_EQ(made, builtFile(std::string(c.name) + ".ffs"));
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique in its table.
INSTANTIATE_TEST_SUITE_P(Built, ModuleFile, testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeimFile, DependencyExpressionIsTrueEnd) {
  const Bytes expected = {pi::kDepexTrue, pi::kDepexEnd};
  const Bytes file = builtFile("BoardPei.ffs");
  for (const fwfs::SectionView& s : sectionsOf(file)) {
    // Compares contents only; that the section is present is established by ReadsBackAsTheModule.
    if (s.type == pi::kSectionPeiDepex) EXPECT_EQ(Bytes(s.body.begin(), s.body.end()), expected);
  }
  // The same two bytes also stand alone in the .depex file that the binary INF lists.
  EXPECT_EQ(builtFile("BoardPei.depex"), expected);
}

// BoardPei is linked with 32-byte section alignment. Wherever the file lands
// with its data aligned as its attributes ask, the TE image base (the TE
// header's address + 40 - StrippedSize) stays 32-byte aligned.
TEST(PeimFile, ImageBaseKeepsItsAlignmentWhereverTheFileIsPlaced) {
  const Bytes file = builtFile("BoardPei.ffs");
  const fwfs::FileView f = fwfs::parseFile(file, 0);
  const pecoff::Image te = pecoff::parseTe(builtFile("BoardPei.te"));
  EXPECT_GE(fwfs::teSectionAlignment(te), 32u);
  // Fatal because the value is the step of the placement loop below: with 0 the loop would not run
  // and nothing would be checked.
  ASSERT_GE(f.dataAlignment(), 32u);
  for (const fwfs::SectionView& s : sectionsOf(file)) {
    if (s.type != pi::kSectionTe) continue;
    // Tries four successive placements of the file data; with an alignment of 32 these are 0, 32,
    // 64 and 96.
    for (std::size_t data = 0; data < 4 * f.dataAlignment(); data += f.dataAlignment()) {
      // With a StrippedSize of 440, for example, the base is 400 below the TE header, so the
      // header must lie 16 past a multiple of 32. The unsigned result may wrap below 0, but its
      // remainder by 32 stays right because 32 divides the wrap-around modulus.
      const std::size_t base = data + s.offset + s.headerSize + pecoff::kTeHeaderSize - te.strippedSize;
      EXPECT_EQ(base % 32, 0u) << "file data at " << data;
    }
  }
}

// Each maker must reject the other's image format, and an expression lacking its end opcode is
// refused even when the image is good.
TEST(PeimFile, RefusesImagesThatAreNotTe) {
  const fwfs::ModuleInfo m = *fwfs::boardModule("BoardPei");
  EXPECT_THROW(fwfs::makePeimFile(m, builtFile("BoardPei.pe32"), fwfs::alwaysTrueDepex()), fwfs::Error);
  EXPECT_THROW(fwfs::makeDriverFile(*fwfs::boardModule("BoardDxe"), builtFile("BoardPei.te")), fwfs::Error);
  const Bytes noEnd = {pi::kDepexTrue};
  EXPECT_THROW(fwfs::makePeimFile(m, builtFile("BoardPei.te"), noEnd), fwfs::Error);
}

// ---- GUIDs -----------------------------------------------------------------

TEST(FileGuids, RegistryFormAndStoredBytesAgree) {
  EXPECT_EQ(Guid::from(boardfiles::kBoardPeiFile).str(), "7A9FD839-11CD-444C-AC17-4C6A337643B2");
  EXPECT_EQ(Guid::from(boardfiles::kBoardDxeFile).str(), "A3244E71-CD64-45CD-AE80-B58154C9EFA1");
  // Parsing accepts lower-case digits, while str() above gives upper case.
  EXPECT_EQ(fwfs::parseGuid("7a9fd839-11cd-444c-ac17-4c6a337643b2"), Guid::from(boardfiles::kBoardPeiFile));
  // Stored little-endian in the first three fields.
  const Guid g = fwfs::parseGuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  // The first field 00112233 becomes 33 22 11 00, and the two 16-bit fields are swapped likewise;
  // the last eight bytes keep the order of the text.
  const std::array<std::uint8_t, 16> stored = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(g.bytes, stored);
  EXPECT_NE(Guid::from(boardfiles::kBoardPeiFile), Guid::from(boardfiles::kBoardDxeFile));
}

// Covers text one digit short, one character too long, with a wrong separator and with a digit
// outside hexadecimal.
TEST(FileGuids, MalformedTextIsRefused) {
  for (const char* bad : {"", "7A9FD839-11CD-444C-AC17-4C6A337643B", "7A9FD839-11CD-444C-AC17-4C6A337643B2X",
                          "7A9FD839_11CD-444C-AC17-4C6A337643B2", "7A9FD839-11CD-444C-AC17-4C6A337643G2"}) {
    EXPECT_THROW(fwfs::parseGuid(bad), fwfs::Error) << bad;
  }
}

// ---- binary INF files -------------------------------------------------------

struct InfCase {
  const char* name;
  const char* moduleType;
  // The whole header line with its brackets, since infSections() uses that as its key.
  const char* section;
  // Compared as complete lines and in order, after trimming.
  std::vector<std::string> binaries;
};

void PrintTo(const InfCase& c, std::ostream* os) { *os << c.name; }

const InfCase kInfs[] = {
    {"BoardPei", "PEIM", "[Binaries.IA32]", {"TE|BoardPei.te|*", "PEI_DEPEX|BoardPei.depex|*"}},
    {"BoardDxe", "DXE_DRIVER", "[Binaries.X64]", {"PE32|BoardDxe.efi|*"}},
};

class BinaryInf : public testing::TestWithParam<InfCase> {};

// Sections of an INF: name -> lines (trimmed, comments and blanks dropped).
std::map<std::string, std::vector<std::string>> infSections(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    const std::size_t hash = line.find('#');
    // Cuts at the first hash wherever it stands, so a value holding a hash would be shortened.
    if (hash != std::string::npos) line.resize(hash);
    // On a line of blanks the search gives npos and the erase empties the line; in the next step
    // npos + 1 wraps to 0, which is harmless on an empty string.
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty()) continue;
    if (line.front() == '[') {
      current = line;
      // Creates the entry even if no lines follow, so an empty section still counts in the final
      // size check.
      out[current];
    } else {
      // Lines ahead of the first header land under an empty key and would raise the section count.
      out[current].push_back(line);
    }
  }
  return out;
}

TEST_P(BinaryInf, DescribesTheModuleAndItsImages) {
  const InfCase& c = GetParam();
  const Bytes raw = builtFile(std::string(c.name) + ".inf");
  auto sections = infSections(std::string(raw.begin(), raw.end()));
  std::map<std::string, std::string> defines;
  for (const std::string& l : sections["[Defines]"]) {
    const std::size_t eq = l.find('=');
    ASSERT_NE(eq, std::string::npos) << l;
    // Splits at the first equals sign. Outer blanks are gone already, so only the sides next to
    // the sign need trimming.
    std::string key = l.substr(0, eq), value = l.substr(eq + 1);
    key.erase(key.find_last_not_of(' ') + 1);
    value.erase(0, value.find_first_not_of(' '));
    defines[key] = value;
  }
  EXPECT_EQ(defines["INF_VERSION"], "0x00010005");
  EXPECT_EQ(defines["BASE_NAME"], c.name);
  EXPECT_EQ(defines["FILE_GUID"], fwfs::boardModule(c.name)->file.str());
  EXPECT_EQ(defines["MODULE_TYPE"], c.moduleType);
  EXPECT_EQ(defines["VERSION_STRING"], "1.0");
  EXPECT_EQ(sections[c.section], c.binaries);
  for (const std::string& entry : c.binaries) {
    // For "TE|BoardPei.te|*" the bars are at 2 and 14, so the name is the 11 characters from
    // position 3.
    const std::size_t a = entry.find('|'), b = entry.rfind('|');
    EXPECT_TRUE(fs::exists(testsupport::image(entry.substr(a + 1, b - a - 1)))) << entry;
  }
  // Fails on an additional section, which the lookups by name above would not notice.
  EXPECT_EQ(sections.size(), 2u) << "[Defines] and one [Binaries] section";
}

INSTANTIATE_TEST_SUITE_P(Built, BinaryInf, testing::ValuesIn(kInfs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

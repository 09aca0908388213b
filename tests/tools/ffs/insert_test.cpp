// Insertion into the PEI volume of a firmware image. On Debian's OVMF image
// the PEI volume lies in an LZMA-compressed section of the first volume: the
// files must land there aligned and rebased to where the volume runs, the
// a-priori list must grow by the files asked for, nothing else may change,
// and both readers must find the result sound. On small volumes built here
// the a-priori list is created, grown in place, or moved. Whatever does not
// fit or parse is refused with an error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "error.hpp"
#include "ffs_test_support.hpp"
#include "file_io.hpp"
#include "insert.hpp"
#include "lzma_codec.hpp"
#include "module_files.hpp"
#include "rebase.hpp"
#include "report.hpp"
#include "volume.hpp"

namespace {

using namespace ffstest;
namespace pi = fwfs::pi;
using fwfs::Guid;

// The file GUID given to the test guest. It is parsed at compile time, and the tests use it to
// find the guest again after insertion.
constexpr Guid kCheckFile = fwfs::parseGuid("780A3656-D70B-4FC6-8EFB-648EEC33BA89");

// Wraps the guest's TE image as a PEIM file. The module's name, GUID and kind are spelled out
// here, while BoardPei's GUID is taken from boardModule().
Bytes checkPeimFile() {
  return fwfs::makePeimFile({"BoardPeiCheck", kCheckFile, fwfs::ModuleKind::Peim}, builtGuest("BoardPeiCheck.te"),
                            fwfs::alwaysTrueDepex());
}

// Every volume of an image, nested ones included, in the order found.
void collectVolumes(fwfs::Bytes fv, std::vector<Bytes>& out);

// Walks one section list and calls back into collectVolumes for each volume image. An LZMA section
// is unpacked and its content walked as another section list, so volumes are found at any depth;
// sections of other kinds are passed over.
void collectInSections(fwfs::Bytes list, std::vector<Bytes>& out) {
  for (const fwfs::SectionView& s : fwfs::parseSections(list)) {
    if (s.type == pi::kSectionVolumeImage) collectVolumes(s.body, out);
    if (s.type == pi::kSectionGuidDefined && s.definitionGuid == pi::kLzmaCustomDecompress) {
      // The section views of the inner call point into this buffer, so it must live until that
      // call returns. The volumes are copied into out, so nothing refers to it afterwards.
      const fwfs::Buffer plain = fwfs::lzmaDecompress(s.guidedData());
      collectInSections(plain, out);
    }
  }
}

// Adds the volume before the ones nested in it, so an outer volume comes ahead of its inner ones.
// Only v.length bytes are copied, which drops whatever follows the volume in fv.
void collectVolumes(fwfs::Bytes fv, std::vector<Bytes>& out) {
  const fwfs::VolumeView v = fwfs::parseVolume(fv);
  out.emplace_back(fv.begin(), fv.begin() + static_cast<std::ptrdiff_t>(v.length));
  for (const fwfs::FileView& f : v.files)
    if (f.hasSections()) collectInSections(f.data, out);
}

std::vector<Bytes> allVolumes(const Bytes& image) {
  std::vector<Bytes> out;
  for (const fwfs::VolumeAt& at : fwfs::findVolumes(image)) {
    collectVolumes(fwfs::Bytes(image).subspan(at.offset, at.volume.length), out);
  }
  return out;
}

// Picks a volume by the type of a file it holds, such as the PEI core for the PEI volume. The
// first match wins; with no match the test is marked failed and empty bytes come back.
Bytes volumeWith(const std::vector<Bytes>& volumes, std::uint8_t fileType) {
  for (const Bytes& fv : volumes) {
    const fwfs::VolumeView v = fwfs::parseVolume(fv);
    for (const fwfs::FileView& f : v.files)
      if (f.type == fileType) return fv;
  }
  // The cast makes the type print as a number; a std::uint8_t would be printed as a character.
  ADD_FAILURE() << "no volume with a file of type " << int(fileType);
  return {};
}

// The result points into the given vector, so callers keep that vector in a named variable for as
// long as they use the pointer. It is nullptr when no section has the type.
const fwfs::SectionView* sectionOf(const std::vector<fwfs::SectionView>& all, std::uint8_t type) {
  for (const fwfs::SectionView& s : all)
    if (s.type == type) return &s;
  return nullptr;
}

// ---- OVMF -------------------------------------------------------------------

struct Inserted {
  Bytes original, image;
  fwfs::InsertReport report;
  Bytes originalPei, pei;
};

// The insertion, with its unpacking and packing of the LZMA section, runs once for the suite, and
// the tests only read its result.
class OvmfInsert : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the OVMF image result_ stays null. SetUp then skips each test, so r() is not
    // reached.
    if (!haveOvmf()) return;
    auto r = std::make_unique<Inserted>();
    r->original = fwfs::readWholeFile(OVMF_CODE_IMAGE);
    // Both files ask for a place in the a-priori list. Their order here is the order the placement
    // and a-priori tests expect, so a change must be made in all three.
    r->image = fwfs::insertFiles(
        r->original, {{"BoardPeiCheck.ffs", checkPeimFile(), true}, {"BoardPei.ffs", builtFile("BoardPei.ffs"), true}},
        {}, r->report);
    r->originalPei = volumeWith(allVolumes(r->original), pi::kFileTypePeiCore);
    r->pei = volumeWith(allVolumes(r->image), pi::kFileTypePeiCore);
    result_ = std::move(r);
  }
  static void TearDownTestSuite() { result_.reset(); }
  // The skip macro sits in SetUp because a skip there also keeps the test body from running.
  void SetUp() override { REQUIRE_OVMF(); }
  static const Inserted& r() { return *result_; }

  static std::unique_ptr<Inserted> result_;
};
std::unique_ptr<Inserted> OvmfInsert::result_;

TEST_F(OvmfInsert, FindsThePeiVolumeInsideTheCompressedSection) {
  // The firmware image has a fixed size, so the recompressed section must fit in the space the
  // image already has.
  EXPECT_EQ(r().image.size(), r().original.size());
  const std::string path = testing::PrintToString(r().report.path);
  EXPECT_TRUE(contains(path, "LZMA-compressed section")) << path;
  EXPECT_EQ(r().report.volume, fwfs::parseVolume(r().originalPei).label());
  // The volume runs where the images already in it were linked for.
  const fwfs::VolumeView v = fwfs::parseVolume(r().originalPei);
  int images = 0;
  for (const fwfs::FileView& f : v.files) {
    if (f.type != pi::kFileTypePeim && f.type != pi::kFileTypePeiCore) continue;
    const auto sections = fwfs::parseSections(f.data);
    // An image may be stored as PE32 or as TE, so both are tried; a file with neither has no load
    // address to compare and is passed over.
    const fwfs::SectionView* s = sectionOf(sections, pi::kSectionPe32);
    if (s == nullptr) s = sectionOf(sections, pi::kSectionTe);
    if (s == nullptr) continue;
    const pecoff::Image img = pecoff::parse(pecoff::Bytes(s->body.data(), s->body.size()));
    // An image's load address minus its distance from the start of the volume gives the volume's
    // base. An image linked for 0x821000 whose body begins 0x1000 into the volume gives 0x820000.
    // Section offsets count from the file's data, so the file header's size is added too.
    EXPECT_EQ(fwfs::loadAddressOf(img) - (f.offset + f.headerSize + s->offset + s->headerSize), r().report.volumeBase);
    ++images;
  }
  // Without this count the test would pass even if the loop had found no image to compare.
  EXPECT_GT(images, 3);
}

TEST_F(OvmfInsert, FilesLandAlignedAndRebasedToWhereTheyRun) {
  const fwfs::VolumeView before = fwfs::parseVolume(r().originalPei);
  const fwfs::VolumeView after = fwfs::parseVolume(r().pei);
  struct Expect {
    Guid name;
    const char* te;
    bool guest;  // a test guest, not a product image
  } files[] = {{kCheckFile, "BoardPeiCheck.te", true}, {fwfs::boardModule("BoardPei")->file, "BoardPei.te", false}};
  ASSERT_EQ(r().report.placed.size(), 2u);
  std::size_t previous = 0;
  for (const Expect& e : files) {
    const std::optional<fwfs::FileView> f = after.find(e.name);
    ASSERT_TRUE(f) << e.te;
    // freeOffset is taken from the volume before insertion, so this shows that no old file was
    // overwritten.
    EXPECT_GE(f->offset, before.freeOffset) << "placed in what was free space";
    EXPECT_GT(f->offset, previous) << "in the order given";
    previous = f->offset;
    // The alignment applies to the file's data and not to its header. With a 24-byte header and
    // alignment 32, a file at 0x1008 is right, since its data starts at 0x1020.
    EXPECT_EQ((f->offset + f->headerSize) % f->dataAlignment(), 0u);
    const auto sections = fwfs::parseSections(f->data);
    const fwfs::SectionView* s = sectionOf(sections, pi::kSectionTe);
    ASSERT_NE(s, nullptr);
    const std::uint64_t address = r().report.volumeBase + f->offset + f->headerSize + s->offset + s->headerSize;
    Bytes expected = e.guest ? builtGuest(e.te) : builtFile(e.te);
    // The expected bytes are made apart from the insertion, by rebasing the built image to the
    // address worked out from where the file landed. A wrong address on either side shows up as a
    // difference.
    fwfs::rebaseImage(expected, address);
    EXPECT_EQ(Bytes(s->body.begin(), s->body.end()), expected) << e.te;
    const pecoff::Image te = pecoff::parseTe(expected);
    // A TE header of 40 bytes replaces strippedSize bytes of the original headers, so the image
    // base lies below the TE image. At address 0x821000 with 0x1C8 bytes stripped, it is 0x821000
    // + 0x28 - 0x1C8 = 0x820E60, a multiple of 32 as the next check requires.
    EXPECT_EQ(te.imageBase, address + pecoff::kTeHeaderSize - te.strippedSize);
    EXPECT_EQ(te.imageBase % 32, 0u);
  }
}

TEST_F(OvmfInsert, AprioriListGainsTheFilesInOrder) {
  // Reads the a-priori GUIDs of a volume, or gives an empty list when the volume has no such file.
  const auto listOf = [](const Bytes& fv) {
    const fwfs::VolumeView v = fwfs::parseVolume(fv);
    const std::optional<fwfs::FileView> a = v.find(pi::kPeiAprioriFile);
    return a ? fwfs::aprioriList(a->data) : std::vector<Guid>{};
  };
  std::vector<Guid> expected = listOf(r().originalPei);
  // An empty list here would mean the test no longer covers adding to an existing one.
  ASSERT_FALSE(expected.empty());
  // The PEI dispatcher starts the listed modules in list order, so the new ones must follow the
  // old, in the order they were given.
  expected.push_back(kCheckFile);
  expected.push_back(fwfs::boardModule("BoardPei")->file);
  EXPECT_EQ(listOf(r().pei), expected);
}

TEST_F(OvmfInsert, EverythingElseIsUntouched) {
  const fwfs::VolumeView before = fwfs::parseVolume(r().originalPei);
  const fwfs::VolumeView after = fwfs::parseVolume(r().pei);
  for (const fwfs::FileView& f : before.files) {
    // Pad files may be used up and the a-priori file grows, so these two kinds are exempt from the
    // comparison.
    if (f.type == pi::kFileTypePad || f.name == pi::kPeiAprioriFile) continue;
    const std::optional<fwfs::FileView> g = after.find(f.name);
    ASSERT_TRUE(g) << f.name.str();
    // The images in this volume are linked for the address they lie at, so even an unchanged file
    // would stop working if it moved.
    EXPECT_EQ(g->offset, f.offset) << f.name.str();
    // The four-iterator form of std::equal also compares lengths, so a file cut short or extended
    // fails.
    EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), g->data.begin(), g->data.end())) << f.name.str();
  }
  EXPECT_EQ(volumeWith(allVolumes(r().image), pi::kFileTypeDxeCore),
            volumeWith(allVolumes(r().original), pi::kFileTypeDxeCore));
  EXPECT_EQ(volumeWith(allVolumes(r().image), pi::kFileTypeSecurityCore),
            volumeWith(allVolumes(r().original), pi::kFileTypeSecurityCore));
}

TEST_F(OvmfInsert, TheProjectsReaderFindsNoProblem) {
  const fwfs::Listing l = fwfs::listFirmware(r().image);
  EXPECT_EQ(l.problems, std::vector<std::string>{});
}

TEST_F(OvmfInsert, UefiExtractParsesItCleanly) {
  REQUIRE_UEFIEXTRACT();
  const Extraction x = extract(r().image, testsupport::scratchDir("ovmf"), "ovmf.fd");
  // Leaving out the first letter matches both "Invalid" and "invalid".
  EXPECT_FALSE(contains(x.all(), "nvalid")) << x.messages;
  // The bar and the newline fix both ends of a name; otherwise "BoardPei" would also be found in
  // "BoardPeiCheck".
  for (const char* name : {"| BoardPei\n", "| BoardPeiCheck\n", "PEI apriori file"}) {
    EXPECT_TRUE(contains(x.report, name)) << name;
  }
  const fwfs::VolumeView after = fwfs::parseVolume(r().pei);
  const auto sections = fwfs::parseSections(after.find(fwfs::boardModule("BoardPei")->file)->data);
  const fwfs::SectionView* te = sectionOf(sections, pi::kSectionTe);
  ASSERT_NE(te, nullptr);
  // body() gives an empty optional when the section is not found, which compares unequal to the
  // bytes and so fails.
  EXPECT_EQ(x.body("BoardPei", "TE image section"), Bytes(te->body.begin(), te->body.end()));
}

// ---- refusals ---------------------------------------------------------------

struct Refusal {
  const char* name;
  // Image and files are functions so that nothing is read while the table is built at program
  // start. The files are read only once the test has passed its skip check.
  std::function<Bytes()> image;
  std::function<std::vector<fwfs::InsertFile>()> files;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

Bytes ovmf() { return fwfs::readWholeFile(OVMF_CODE_IMAGE); }
// A list of one file that does not ask for a place in the a-priori list.
std::vector<fwfs::InsertFile> one(Bytes file) { return {{"test.ffs", std::move(file), false}}; }

// A PEIM whose size is set by a raw section after the TE image. A few bytes do for a clash of
// names, while 0x100000 makes the file too large for the volume.
Bytes peimWithRaw(const Guid& name, std::size_t raw) {
  fwfs::Buffer data;
  fwfs::appendSection(data, fwfs::makeSection(pi::kSectionTe, builtFile("BoardPei.te")));
  fwfs::appendSection(data, fwfs::makeSection(pi::kSectionRaw, fwfs::Buffer(raw, 0x5A)));
  return fwfs::makeFile(name, pi::kFileTypePeim, 0, data, false);
}

const Refusal kRefusals[] = {
    {"text_image", [] { return Bytes(5000, 'x'); }, [] { return one(builtFile("BoardPei.ffs")); },
     "no firmware volume"},
    {"truncated_image",
     [] {
       Bytes b = ovmf();
       // The image is cut to 1 MiB, and the fault expected is the same as for plain text: a volume
       // that is cut short does not count as one.
       b.resize(0x100000);
       return b;
     },
     [] { return one(builtFile("BoardPei.ffs")); }, "no firmware volume"},
    {"no_pei_volume", [] { return fwfs::makeVolume({builtFile("BoardDxe.ffs")}); },
     [] { return one(builtFile("BoardPei.ffs")); }, "no PEI volume"},
    {"damaged_volume_header",
     [] {
       Bytes b = ovmf();
       // Byte 0x32 lies in the checksum field of the volume header. The signature at 0x28 stays
       // intact, so the volume is still recognized and the checksum is what fails.
       b[0x32] ^= 1;
       return b;
     },
     [] { return one(builtFile("BoardPei.ffs")); }, "volume header checksum"},
    {"damaged_compressed_file",
     [] {
       Bytes b = ovmf();
       const fwfs::VolumeView v = fwfs::parseVolume(b);
       // The offset comes from the volume parsed before the damage. Byte 0x10 of the file header
       // is its header checksum, so the fault must be found before anything in the file is
       // unpacked.
       b[v.files[0].offset + 0x10] ^= 1;
       return b;
     },
     [] { return one(builtFile("BoardPei.ffs")); }, "header checksum"},
    {"damaged_file", ovmf,
     [] {
       Bytes f = builtFile("BoardPei.ffs");
       // The last byte belongs to the file's data, so the header checksum still holds and the data
       // checksum has to catch the change.
       f.back() ^= 1;
       return one(f);
     },
     "data checksum"},
    {"driver_file", ovmf, [] { return one(builtFile("BoardDxe.ffs")); }, "only PEIM files"},
    {"name_already_there", ovmf,
     [] { return one(peimWithRaw(fwfs::parseGuid("9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"), 4)); }, "already in volume"},
    {"given_twice", ovmf,
     [] {
       // The two entries differ only in their label; the GUID inside the files is what makes them
       // the same.
       return std::vector<fwfs::InsertFile>{{"a.ffs", builtFile("BoardPei.ffs"), false},
                                            {"b.ffs", builtFile("BoardPei.ffs"), false}};
     },
     "given twice"},
    {"does_not_fit", ovmf, [] { return one(peimWithRaw(kCheckFile, 0x100000)); }, "does not fit"},
};

class InsertRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(InsertRefuses, WithOneClearError) {
  // This comes before the row's functions are called, since several of them read the OVMF image.
  REQUIRE_OVMF();
  const Refusal& c = GetParam();
  fwfs::InsertReport report;
  try {
    fwfs::insertFiles(c.image(), c.files(), {}, report);
    ADD_FAILURE() << "no error";
  } catch (const fwfs::Error& e) {
    const std::string what = e.what();
    EXPECT_TRUE(contains(what, c.message)) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, InsertRefuses, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a-priori list on small PEI volumes ---------------------------------------

constexpr Guid kCoreFile = fwfs::parseGuid("0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0");
// Stands in the old list only; no file in these volumes has this GUID, so the entry must be kept
// without being looked up.
constexpr Guid kListed = fwfs::parseGuid("11111111-2222-4333-8444-555555555555");
constexpr std::size_t kPeiVolumeAlignment = 0x1000;

// The file type makes a volume count as the PEI volume. The body is BoardPei's own TE image under
// another GUID, so inserting BoardPei later is no clash of names.
Bytes coreFile() {
  fwfs::Buffer data;
  fwfs::appendSection(data, fwfs::makeSection(pi::kSectionTe, builtFile("BoardPei.te")));
  return fwfs::makeFile(kCoreFile, pi::kFileTypePeiCore, 0, data, true);
}

// The list is a raw section holding the GUIDs end to end, 16 bytes each, with no count.
Bytes aprioriFile(const std::vector<Guid>& list) {
  fwfs::Buffer raw;
  for (const Guid& g : list) raw.insert(raw.end(), g.bytes.begin(), g.bytes.end());
  return fwfs::makeFile(pi::kPeiAprioriFile, pi::kFileTypeFreeform, 0, fwfs::makeSection(pi::kSectionRaw, raw), true);
}

struct Layout {
  const char* name;
  std::function<std::vector<Bytes>()> files;
  bool staysInPlace;  // the a-priori file keeps its offset
};

void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class AprioriLayout : public testing::TestWithParam<Layout> {};

TEST_P(AprioriLayout, ListsTheNewFileAfterTheOldOnes) {
  const Layout& c = GetParam();
  const Bytes fv = fwfs::makeVolume(c.files(), 0x1000, kPeiVolumeAlignment);
  const fwfs::VolumeView before = fwfs::parseVolume(fv);
  const std::optional<fwfs::FileView> old = before.find(pi::kPeiAprioriFile);
  fwfs::InsertReport report;
  const Bytes out = fwfs::insertFiles(fv, {{"BoardPei.ffs", builtFile("BoardPei.ffs"), true}}, {}, report);
  const fwfs::VolumeView after = fwfs::parseVolume(out);
  EXPECT_EQ(after.problems, std::vector<std::string>{});
  const std::optional<fwfs::FileView> list = after.find(pi::kPeiAprioriFile);
  ASSERT_TRUE(list);
  std::vector<Guid> expected = old ? fwfs::aprioriList(old->data) : std::vector<Guid>{};
  expected.push_back(fwfs::boardModule("BoardPei")->file);
  EXPECT_EQ(fwfs::aprioriList(list->data), expected);
  // find() gives a single file, so the lists are counted to catch a moved list whose old copy was
  // left behind.
  int lists = 0;
  for (const fwfs::FileView& f : after.files) lists += f.name == pi::kPeiAprioriFile;
  EXPECT_EQ(lists, 1);
  // The layout without an old list has no offset to compare, so its staysInPlace value is not
  // used.
  if (old) EXPECT_EQ(list->offset == old->offset, c.staysInPlace);
  // The core file did not move.
  EXPECT_EQ(after.find(kCoreFile)->offset, before.find(kCoreFile)->offset);
}

const Layout kLayouts[] = {
    {"no_list_yet", [] { return std::vector<Bytes>{coreFile()}; }, false},
    {"list_followed_by_pad",
     [] {
       // The pad between the list and the core gives up room for one more 16-byte GUID, so neither
       // of them has to move.
       return std::vector<Bytes>{aprioriFile({kListed}), fwfs::makePadFile(0x40, true), coreFile()};
     },
     true},
    {"list_followed_by_a_file",
     [] {
       // The core follows the list directly and must keep its offset, so the longer list has to go
       // elsewhere.
       return std::vector<Bytes>{aprioriFile({kListed}), coreFile()};
     },
     false},
    {"list_at_the_end",
     [] {
       // The list is the last file and can grow into the free space behind it; the new module then
       // lands after it.
       return std::vector<Bytes>{coreFile(), aprioriFile({kListed})};
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Volumes, AprioriLayout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeiVolumeBase, GivenAddressIsWhereTheImageRuns) {
  const Bytes fv = fwfs::makeVolume({coreFile()}, 0x1000, kPeiVolumeAlignment);
  fwfs::InsertReport report;
  // The volume's base is given here, so the file must be rebased for that address, whatever
  // address the core's image was built for.
  const Bytes out = fwfs::insertFiles(fv, {{"BoardPei.ffs", builtFile("BoardPei.ffs"), false}}, {0xFF800000}, report);
  ASSERT_EQ(report.placed.size(), 1u);
  const std::optional<fwfs::FileView> f = fwfs::parseVolume(out).find(fwfs::boardModule("BoardPei")->file);
  ASSERT_TRUE(f);
  const auto sections = fwfs::parseSections(f->data);
  const fwfs::SectionView* te = sectionOf(sections, pi::kSectionTe);
  ASSERT_NE(te, nullptr);
  const std::uint64_t address = 0xFF800000 + f->offset + f->headerSize + te->offset + te->headerSize;
  EXPECT_EQ(report.placed[0].imageAddress, address);
  // The address is checked in the report and in the image's own header, since either could be
  // wrong alone.
  EXPECT_EQ(fwfs::loadAddressOf(pecoff::parseTe(pecoff::Bytes(te->body.data(), te->body.size()))), address);
}

}  // namespace

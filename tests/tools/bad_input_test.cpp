// Bad input to te-convert, image-check and the image loader: one table of
// damaged files. Every tool must answer each with exactly one line
// "TOOL: FILE: fault" and exit status 1, and the loader with a one-line
// ImageError "FILE: fault"; never a crash (the test build runs all of them
// under ASan and UBSan).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emu/image/image.hpp"
#include "image_refusal.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;

// The built image a row's damage starts from. The choice also decides, through natural(), which
// tool's message must contain the row's fault. None means the bytes are made from scratch.
enum class Source { None, Pe32, Pe32Plus, Te };

// Gives nullptr for None, so a caller has to rule None out first, as write() does. The switch has
// no default label, which lets the compiler warn when a new enumerator is left out.
const char* sourceFile(Source s) {
  switch (s) {
    case Source::Pe32: return "BoardPei.pe32";
    case Source::Pe32Plus: return "BoardDxe.efi";
    case Source::Te: return "BoardPei.te";
    case Source::None: break;
  }
  return nullptr;
}

// One row of damage. The name becomes the test's name, the scratch directory's suffix and the
// file's stem, so it must be unique and made of letters, digits and underscores only, as
// GoogleTest demands.
struct BadInput {
  const char* name;
  Source source;                       // built image the damage starts from
  std::function<Bytes(Bytes)> damage;  // from the source bytes (empty for None)
  const char* fault;                   // expected in the message
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// 20 copies of a 43-byte line make 860 bytes, well over the 64 bytes of a DOS header, so the
// refusal must come from the missing signature and not from the length.
Bytes text() {
  const std::string s = "This is a text file, not a firmware image.\n";
  Bytes b;
  for (int i = 0; i < 20; ++i) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// Damage that edits the source bytes in place.
std::function<Bytes(Bytes)> edited(std::function<void(Bytes&)> edit) {
  // Turns an in-place edit into the bytes-in, bytes-out form of BadInput::damage. The edit is
  // captured by copy because the returned function outlives the parameter.
  return [edit](Bytes b) {
    edit(b);
    return b;
  };
}

// The table is a local static, built on the first call, so it does not depend on the order in
// which globals are initialized.
const std::vector<BadInput>& cases() {
  // Offsets come from parse(b) on the still undamaged bytes, so the rows follow the images'
  // layout. Fixed cuts fall inside one structure: 40 bytes end within the 64-byte DOS header, 20
  // within the 40-byte TE header, and 60 within the first TE section header, which spans bytes 40
  // to 80. The relocation directory set at sizeOfImage - 4 with size 0x100 reaches 252 bytes past
  // the image's end.
  static const std::vector<BadInput> table = {
      {"empty", Source::None, [](Bytes) { return Bytes{}; }, "empty file"},
      {"text", Source::None, [](Bytes) { return text(); }, "signature"},
      {"dos_only", Source::None,
       [](Bytes) {
         // Only the MZ letters are set, so the PE header offset at 0x3C stays 0 and points back
         // into the DOS header itself.
         Bytes b(64, 0);
         b[0] = 'M';
         b[1] = 'Z';
         return b;
       },
       "overlaps the DOS header"},
      {"trunc_dos", Source::Pe32Plus, [](Bytes b) { return truncated(b, 40); }, "truncated DOS header"},
      {"trunc_coff", Source::Pe32Plus, [](Bytes b) { return truncated(b, parse(b).coffHeaderOffset + 10); },
       "truncated COFF header"},
      {"trunc_optional", Source::Pe32Plus, [](Bytes b) { return truncated(b, parse(b).optionalHeaderOffset + 50); },
       "truncated optional header"},
      {"trunc_optional32", Source::Pe32, [](Bytes b) { return truncated(b, parse(b).optionalHeaderOffset + 50); },
       "truncated optional header"},
      {"trunc_te", Source::Te, [](Bytes b) { return truncated(b, 20); }, "truncated TE header"},
      {"lfanew_beyond", Source::Pe32Plus,
       edited([](Bytes& b) { put32(b, 0x3C, static_cast<std::uint32_t>(b.size() + 0x100)); }),
       "lies beyond the end of the file"},
      {"no_pe_signature", Source::Pe32Plus, edited([](Bytes& b) { b[parse(b).peHeaderOffset] = 'X'; }),
       "no PE signature"},
      {"bad_magic", Source::Pe32Plus, edited([](Bytes& b) { put16(b, parse(b).optionalHeaderOffset, 0x999); }),
       "unknown optional header magic 0x999"},
      {"too_many_directories", Source::Pe32,
       edited([](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 92, 0x10000); }), "NumberOfRvaAndSizes 65536"},
      {"section_table_beyond64", Source::Pe32Plus, edited([](Bytes& b) { setNumberOfSections(b, 0x100); }),
       "section table (256 sections"},
      {"section_table_beyond32", Source::Pe32, edited([](Bytes& b) { setNumberOfSections(b, 0x100); }),
       "runs past the end of the file"},
      {"section_table_beyond_te", Source::Te, edited([](Bytes& b) { setNumberOfSections(b, 200); }),
       "section table (200 sections at 0x28) runs past the end of the file"},
      {"trunc_section_table_te", Source::Te, [](Bytes b) { return truncated(b, 60); }, "section table"},
      {"trunc_section_data64", Source::Pe32Plus, [](Bytes b) { return truncated(b, b.size() - 16); },
       "runs past the end of the file"},
      {"trunc_section_data_te", Source::Te, [](Bytes b) { return truncated(b, b.size() - 16); },
       "runs past the end of the file"},
      {"reloc_overrun64", Source::Pe32Plus, edited(overrunFirstRelocationBlock), "runs past its directory"},
      {"reloc_overrun32", Source::Pe32, edited(overrunFirstRelocationBlock), "runs past its directory"},
      {"reloc_overrun_te", Source::Te, edited(overrunFirstRelocationBlock), "runs past its directory"},
      {"reloc_dir_outside_data", Source::Te,
       edited([](Bytes& b) { setDirectory(b, pecoff::kDirBaseReloc, parse(b).sizeOfImage - 4, 0x100); }),
       "extends beyond the last section"},
  };
  return table;
}

// The tool that takes files of this source kind; None: all of them.
bool natural(Source s, const std::string& tool) {
  // The strings must equal the labels in ToolsReportOneLineAndFail. A label that matches nothing
  // gives false, and the fault text then goes unchecked for that tool without any failure.
  switch (s) {
    case Source::Pe32: return tool == "te-convert";
    case Source::Pe32Plus: return tool == "image-check --dxe";
    case Source::Te: return tool == "image-check --pei";
    case Source::None: return true;
  }
  return false;
}

class BadInputTest : public testing::TestWithParam<BadInput> {
 protected:
  // Creates the row's scratch directory, damages a fresh copy of the source and returns the file's
  // path. It also sets dir_, so a test must call it before using dir_.
  fs::path write() {
    const BadInput& c = GetParam();
    dir_ = scratchDir(std::string("bad_input_") + c.name);
    Bytes src;
    // For None the source stays empty, and the row's damage function ignores its argument.
    if (c.source != Source::None) src = readBytes(image(sourceFile(c.source)));
    fs::path file = dir_ / (std::string(c.name) + ".bin");
    writeBytes(file, c.damage(src));
    return file;
  }
  fs::path dir_;
};

TEST_P(BadInputTest, ToolsReportOneLineAndFail) {
  const BadInput& c = GetParam();
  const fs::path file = write();
  // The label tells the two image-check modes apart, while the prefix is the program name expected
  // in the message, the same for both modes.
  struct Tool {
    std::string label;
    std::string prefix;
    std::vector<std::string> argv;
  };
  const std::vector<Tool> tools = {
      {"te-convert", "te-convert", {TE_CONVERT, file.string(), (dir_ / "out.te").string()}},
      {"image-check --dxe", "image-check", {IMAGE_CHECK, "--dxe", file.string()}},
      {"image-check --pei", "image-check", {IMAGE_CHECK, "--pei", file.string()}},
  };
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.label);
    RunResult r = run(t.argv);
    // The exit status means nothing for a process killed by a signal, so the test stops here
    // instead of comparing it.
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.status, 1);
    // A sanitizer report runs over many lines, so it fails this check even if the process ends
    // with status 1.
    ASSERT_TRUE(isOneLine(r.err)) << r.err;
    const std::string prefix = t.prefix + ": " + file.string() + ": ";
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // A tool given another kind of file may refuse it for a different reason, so the exact fault
    // is asked only of the tool that takes this kind.
    if (natural(c.source, t.label)) EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.te"));
}

TEST_P(BadInputTest, LoaderRefusesWithOneLineImageError) {
  const BadInput& c = GetParam();
  const fs::path file = write();
  // Two load addresses are tried because the refusal must not depend on where the image would go.
  for (std::uint64_t base : {std::uint64_t{0x00400000}, std::uint64_t{0x10000000}})
    testsupport::expectImageRefused(file, base, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

TEST(BadInput, MissingFile) {
  // The file is not created, so the open itself fails in each of the three runs and in the loader.
  const fs::path file = scratchDir("bad_input_missing") / "absent.efi";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{TE_CONVERT, file.string(), file.string() + ".te"},
        {IMAGE_CHECK, "--dxe", file.string()},
        {IMAGE_CHECK, "--pei", file.string()}}) {
    RunResult r = run(argv);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isOneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(file.string() + ": cannot open"), std::string::npos) << r.err;
  }
  EXPECT_THROW((void)emu::loadImage(file, 0x10000000), emu::ImageError);
}

// A directory opens for reading on Linux and fails only when read: the tools
// and the loader must still answer with their own one-line fault.
TEST(BadInput, DirectoryIsRefused) {
  // The directory is named like an image, so its extension gives no hint of what it is.
  const fs::path dir = scratchDir("bad_input_directory") / "image.efi";
  fs::create_directories(dir);
  const std::string fault = dir.string() + ": cannot read: is a directory";
  for (const std::vector<std::string>& argv : {std::vector<std::string>{TE_CONVERT, dir.string(), dir.string() + ".te"},
                                               {IMAGE_CHECK, "--dxe", dir.string()},
                                               {IMAGE_CHECK, "--pei", dir.string()}}) {
    RunResult r = run(argv);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isOneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(fault), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.string() + ".te"));
  // The text is compared whole, which EXPECT_THROW cannot do. If loadImage returns, ADD_FAILURE
  // reports it; an exception of another type escapes and fails the test.
  try {
    (void)emu::loadImage(dir, 0x10000000);
    ADD_FAILURE() << "loaded " << dir;
  } catch (const emu::ImageError& e) {
    EXPECT_EQ(std::string(e.what()), fault);
  }
}

}  // namespace

namespace {

// Random damage to the built images given to the tools: each run ends with
// status 0 or with status 1 and one line; never a crash.
TEST(BadInput, RandomDamageNeverCrashesTheTools) {
  const fs::path dir = scratchDir("random");
  // The fixed seed repeats the same damage in each run. One generator serves all three tools, so
  // changing the rounds or draws for one tool changes the damage the later ones get.
  XorShift32 next(0x9E3779B9);
  struct Tool {
    const char* image;
    std::vector<std::string> argv;  // file appended
  };
  const std::vector<Tool> tools = {
      {"BoardPei.pe32", {TE_CONVERT}},
      {"BoardDxe.efi", {IMAGE_CHECK, "--dxe"}},
      {"BoardPei.te", {IMAGE_CHECK, "--pei"}},
  };
  for (const Tool& t : tools) {
    const Bytes original = readBytes(image(t.image));
    const pecoff::Image img = parse(original);
    // Damage is kept to the headers, where the parsers take their offsets and counts. With a
    // section table at 40 and four 40-byte entries, headerEnd would be 200.
    const std::size_t headerEnd = img.sectionTableOffset + img.sections.size() * pecoff::kSectionHeaderSize;
    const fs::path file = dir / (std::string("damaged") + fs::path(t.image).extension().string());
    for (int i = 0; i < 40; ++i) {
      // Each round starts from the original, so damage does not pile up over the 40 rounds.
      Bytes b = original;
      // Changes one to three bytes; n is drawn once, before the loop. The value is drawn before
      // the index, since C++17 evaluates the right side of an assignment first, which keeps the
      // sequence the same across compilers.
      for (unsigned k = 0, n = 1 + next() % 3; k < n; ++k) b[next() % headerEnd] = static_cast<std::uint8_t>(next());
      writeBytes(file, b);
      std::vector<std::string> argv = t.argv;
      argv.push_back(file.string());
      if (argv[0] == TE_CONVERT) argv.push_back((dir / "out.te").string());
      RunResult r = run(argv);
      ASSERT_TRUE(r.exited) << t.image << ": killed by signal " << r.signal << "\n" << r.err;
      // Status 0 is accepted: a changed byte may lie in a field the tool does not check, or may
      // receive the value it already had.
      if (r.status != 0) {
        EXPECT_EQ(r.status, 1);
        ASSERT_TRUE(isOneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(file.string() + ": "), std::string::npos) << r.err;
      }
    }
  }
}

}  // namespace

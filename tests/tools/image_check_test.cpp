// image-check: accepts the built BoardDxe.efi and BoardPei.te and rejects
// mutated copies, each rule with its own message.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "test_support.hpp"

namespace {

using namespace testsupport;

// Runs image-check as a child process on the built images and on damaged copies, and judges it by
// how it ended, its exit status and its output. The unchanged images must pass in silence, so a
// refusal of a copy can be put down to the edit made to it. A table gives each copy's source
// image, the edit to its bytes and the text expected in the diagnostic. One loop writes the copies
// to a scratch directory, runs the tool on them and collects the reasons, which must be as many as
// the table rows.
RunResult check(const std::string& kind, const fs::path& file) { return run({IMAGE_CHECK, kind, file.string()}); }

TEST(ImageCheck, AcceptsTheBuiltDxeImage) {
  RunResult r = check("--dxe", image("BoardDxe.efi"));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  // Silence is part of being accepted: a warning printed along with status 0 fails here.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

TEST(ImageCheck, AcceptsTheBuiltPeiImage) {
  RunResult r = check("--pei", image("BoardPei.te"));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

TEST(ImageCheck, KindMustMatch) {
  RunResult a = check("--pei", image("BoardDxe.efi"));
  EXPECT_EQ(a.status, 1);
  EXPECT_NE(a.err.find("not a TE image"), std::string::npos) << a.err;
  RunResult b = check("--dxe", image("BoardPei.te"));
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find("not a PE32+ image (found TE)"), std::string::npos) << b.err;
  // PE32 and PE32+ both start with MZ, so this case needs the tool to look as far as the optional
  // header, unlike the TE case above.
  RunResult c = check("--dxe", image("BoardPei.pe32"));
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("not a PE32+ image (found PE32)"), std::string::npos) << c.err;
}

TEST(ImageCheck, UsageErrorIsOneLine) {
  // The lists stand for no arguments, an unknown kind and a missing file. Each starts with the
  // tool's path because run executes its first element.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{IMAGE_CHECK}, {IMAGE_CHECK, "--efi", "x"}, {IMAGE_CHECK, "--dxe"}}) {
    RunResult r = run(args);
    EXPECT_TRUE(r.exited);
    // This also catches a tool that could not be started: the child made by run then exits with
    // 127, not 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isOneLine(r.err)) << r.err;
  }
}

// One row of the table. The kind has to suit the format of the source, or the tool would refuse
// the copy for its format and never reach the rule under test.
struct Mutation {
  const char* name;    // also the scratch file name
  const char* kind;    // --dxe / --pei
  const char* source;  // built image mutated
  // Edits the bytes in place. It gets a freshly read copy, so edits of different rows do not add
  // up.
  std::function<void(Bytes&)> mutate;
  const char* message;  // expected in the one-line diagnostic
};

std::vector<Mutation> mutations() {
  using pecoff::kScnMemExecute;
  using pecoff::kScnMemWrite;
  // Numbers added to optionalHeaderOffset select optional header fields: 16 is the entry point, 32
  // SectionAlignment, 36 FileAlignment, 60 SizeOfHeaders and 70 DllCharacteristics. The TE header
  // lies at the start of its file, so the TE rows can use plain offsets, such as 6 for
  // StrippedSize.
  return {
      // DXE: PE32+
      {"dxe_wx.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { orSectionFlags(b, ".text", kScnMemWrite); },
       "section '.text' is both writable and executable"},
      {"dxe_wx_data.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { orSectionFlags(b, ".data", kScnMemExecute); },
       "section '.data' is both writable and executable"},
      {"dxe_import.efi", "--dxe", "BoardDxe.efi",
       [](Bytes& b) { setDirectory(b, pecoff::kDirImport, section(parse(b), ".rdata").virtualAddress, 20); },
       "has an import table"},
      {"dxe_noreloc.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { setDirectory(b, pecoff::kDirBaseReloc, 0, 0); },
       "no base relocations"},
      {"dxe_machine.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { setMachine(b, pecoff::kMachineI386); },
       "machine 0x14c is not AMD64 (0x8664)"},
      {"dxe_subsystem.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { setSubsystem(b, 10); },
       "subsystem 10 is not EFI boot service driver (11)"},
      {"dxe_align.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 32, 0x200); },
       "SectionAlignment 0x200 is not 4096"},
      {"dxe_filealign4.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 36, 4); },
       "FileAlignment 0x4 is outside 32 (0x20) to 64 KiB"},
      {"dxe_filealign16.efi", "--dxe", "BoardDxe.efi",
       [](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 36, 16); },
       "FileAlignment 0x10 is outside 32 (0x20) to 64 KiB"},
      {"dxe_filealign_headers.efi", "--dxe", "BoardDxe.efi",
       [](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 60, parse(b).sizeOfHeaders + 4); }, "SizeOfHeaders"},
      {"dxe_filealign_section.efi", "--dxe", "BoardDxe.efi",
       [](Bytes& b) {
         // section returns a reference into the Image it is given, so the parsed image must be a
         // local that outlives s. Rows that call section(parse(b), ...) use the result within the
         // same expression, while the temporary still exists.
         const pecoff::Image img = parse(b);
         const pecoff::Section& s = section(img, ".rdata");
         // Offset 16 in a section header is SizeOfRawData. Taking 4 from a multiple of a
         // FileAlignment of 32 or more leaves a number that is no multiple: 0x400 becomes 0x3FC.
         put32(b, s.headerOffset + 16, s.sizeOfRawData - 4);
       },
       "section '.rdata' data at file offset"},
      {"dxe_nx.efi", "--dxe", "BoardDxe.efi",
       [](Bytes& b) {
         const pecoff::Image img = parse(b);
         // Only the NX_COMPAT bit is cleared and the other characteristics are kept, so no other
         // rule is touched.
         put16(b, img.optionalHeaderOffset + 70,
               static_cast<std::uint16_t>(img.dllCharacteristics & ~pecoff::kDllCharNxCompat));
       },
       "NX_COMPAT (DllCharacteristics 0x100) is not set"},
      {"dxe_reltype.efi", "--dxe", "BoardDxe.efi", [](Bytes& b) { setFirstRelocationType(b, pecoff::kRelHighLow); },
       "relocation of type HIGHLOW"},
      {"dxe_entry.efi", "--dxe", "BoardDxe.efi",
       [](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 16, section(parse(b), ".rdata").virtualAddress); },
       "entry point RVA"},
      // PEI: TE
      {"pei_wx.te", "--pei", "BoardPei.te", [](Bytes& b) { orSectionFlags(b, ".text", kScnMemWrite); },
       "section '.text' is writable and executable"},
      {"pei_writable.te", "--pei", "BoardPei.te", [](Bytes& b) { orSectionFlags(b, ".reloc", kScnMemWrite); },
       "section '.reloc' is writable: a PEIM runs in place"},
      {"pei_noreloc.te", "--pei", "BoardPei.te", [](Bytes& b) { setDirectory(b, pecoff::kDirBaseReloc, 0, 0); },
       "no base relocations"},
      {"pei_machine.te", "--pei", "BoardPei.te", [](Bytes& b) { setMachine(b, pecoff::kMachineAmd64); },
       "machine 0x8664 is not IA-32 (0x14c)"},
      {"pei_subsystem.te", "--pei", "BoardPei.te", [](Bytes& b) { setSubsystem(b, 10); },
       "subsystem 10 is not EFI boot service driver (11)"},
      {"pei_stripped.te", "--pei", "BoardPei.te",
       [](Bytes& b) { put16(b, 6, static_cast<std::uint16_t>(parse(b).strippedSize + 32)); }, "StrippedSize"},
      {"pei_signature.te", "--pei", "BoardPei.te", [](Bytes& b) { b[1] = 'X'; }, "no MZ or VZ signature"},
      {"pei_reltype.te", "--pei", "BoardPei.te", [](Bytes& b) { setFirstRelocationType(b, pecoff::kRelDir64); },
       "relocation of type DIR64"},
  };
}

TEST(ImageCheck, RejectsMutatedImagesEachWithItsOwnMessage) {
  const fs::path dir = scratchDir("image_check_mutations");
  std::set<std::string> reasons;
  const auto all = mutations();
  for (const Mutation& m : all) {
    SCOPED_TRACE(m.name);
    Bytes b = readBytes(image(m.source));
    m.mutate(b);
    const fs::path file = dir / m.name;
    writeBytes(file, b);
    RunResult r = check(m.kind, file);
    // A crash fails here and at the next check too, since run reports status -1 for a child killed
    // by a signal.
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(isOneLine(r.err)) << r.err;
    const std::string prefix = "image-check: " + file.string() + ": ";
    // rfind with position 0 can match only at the start, so this tests for a prefix. It has to be
    // an ASSERT because the substr below relies on the prefix being there.
    ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    const std::string reason = r.err.substr(prefix.size());
    EXPECT_NE(reason.find(m.message), std::string::npos) << reason;
    // The path is cut off first, since it contains the row's name and would make every entry
    // differ. The kind is put in front because both kinds may word a fault alike, as with "no base
    // relocations"; without it two such rows would count as one.
    reasons.insert(std::string(m.kind) + reason);
  }
  // Every mutation is told apart by its message.
  EXPECT_EQ(reasons.size(), all.size());
}

}  // namespace

// te-convert: the TE image of BoardPei, loaded anywhere, is the PE32 image
// loaded at the same place, byte for byte over every section, with the same
// entry point and the same relocated absolute addresses.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu/image/image.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;

// Tests te-convert on files and the emulator's loader on the results. The file tests compare the
// TE with the PE32 it came from, and the load tests compare the memory of both images, using at
// and word to reach bytes by address because the two loads start at different addresses. The
// refusal tests patch a PE32 copy or pass another format, and expect status 1, one line on stderr
// and no output file. The two bases here are used in order: after the loop over them, the two TE
// loads are compared with each other.
constexpr std::uint64_t kBases[] = {0x00820000, 0xFFE00000};

// Turns a guest address into a pointer into img.memory, whose first byte stands for loadAddress
// and not for imageBase. The whole range of size bytes must lie inside the image; otherwise the
// test is marked as failed and the result is null, which callers have to check. The pointer is
// good only as long as img.memory is unchanged.
const std::uint8_t* at(const emu::LoadedImage& img, std::uint64_t address, std::uint64_t size) {
  if (address < img.loadAddress || address + size > img.loadAddress + img.memory.size()) {
    ADD_FAILURE() << "address " << std::hex << address << " outside the loaded image " << img.path;
    return nullptr;
  }
  return img.memory.data() + (address - img.loadAddress);
}

// Reads a 32-bit little-endian value, at any alignment. Outside the image it gives 0, after at has
// recorded the failure.
std::uint32_t word(const emu::LoadedImage& img, std::uint64_t address) {
  const std::uint8_t* p = at(img, address, 4);
  // The top byte is cast before the shift because it would otherwise be promoted to int, where a
  // byte of 0x80 or more shifted by 24 does not fit.
  return p ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24))
           : 0;
}

TEST(TeConvert, ConvertingTheBuiltPe32ReproducesTheBuiltTe) {
  fs::path dir = scratchDir("te_reconvert");
  RunResult r = run({TE_CONVERT, image("BoardPei.pe32").string(), (dir / "out.te").string()});
  // Stops here on failure, as readBytes would throw if out.te did not exist.
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readBytes(dir / "out.te"), readBytes(image("BoardPei.te")));
}

TEST(TeConvert, HeaderFollowsThePiTeLayout) {
  const Bytes pe = readBytes(image("BoardPei.pe32"));
  const Bytes te = readBytes(image("BoardPei.te"));
  const pecoff::Image p = parse(pe);
  const pecoff::Image t = parse(te);
  ASSERT_EQ(p.format, pecoff::Format::Pe32);
  ASSERT_EQ(t.format, pecoff::Format::Te);
  EXPECT_EQ(te[0], 'V');
  EXPECT_EQ(te[1], 'Z');
  // Everything up to the end of the optional header is stripped.
  EXPECT_EQ(t.strippedSize, p.optionalHeaderOffset + p.optionalHeaderSize);
  EXPECT_EQ(t.strippedSize, p.sectionTableOffset);
  // With a StrippedSize of 0x178, for example, 376 bytes go and the 40-byte TE header comes, so
  // the file is 336 bytes shorter.
  EXPECT_EQ(te.size(), pe.size() - t.strippedSize + pecoff::kTeHeaderSize);
  // The section table and all section data are carried over unchanged. The section headers
  // therefore still hold file offsets of the PE32 file, not of the TE file.
  EXPECT_TRUE(std::equal(te.begin() + pecoff::kTeHeaderSize, te.end(), pe.begin() + t.strippedSize));
  EXPECT_EQ(t.machine, p.machine);
  EXPECT_EQ(t.subsystem, p.subsystem);
  EXPECT_EQ(t.entryRva, p.entryRva);
  EXPECT_EQ(t.baseOfCode, p.baseOfCode);
  EXPECT_EQ(t.imageBase, p.imageBase);
  EXPECT_EQ(t.numberOfSections, p.numberOfSections);
  // The TE header has room for two directories only, base relocations and debug. Their RVAs still
  // count from the original image base, not from the start of the TE file.
  EXPECT_EQ(t.directory(pecoff::kDirBaseReloc).virtualAddress, p.directory(pecoff::kDirBaseReloc).virtualAddress);
  EXPECT_EQ(t.directory(pecoff::kDirBaseReloc).size, p.directory(pecoff::kDirBaseReloc).size);
  EXPECT_EQ(t.directory(pecoff::kDirDebug).virtualAddress, p.directory(pecoff::kDirDebug).virtualAddress);
  EXPECT_EQ(t.directory(pecoff::kDirDebug).size, p.directory(pecoff::kDirDebug).size);
  // RVA -> TE file offset = RVA - StrippedSize + 40 for every section.
  for (const pecoff::Section& s : t.sections) {
    if (s.sizeOfRawData == 0) continue;
    // With StrippedSize 0x178, RVA 0x240 gives 0x240 - 0x178 + 40 = 0xF0. Going by RVA instead of
    // pointerToRawData checks that the file is laid out like memory.
    const std::size_t teOff = s.virtualAddress - t.strippedSize + pecoff::kTeHeaderSize;
    const pecoff::Section& ps = section(p, s.name);
    ASSERT_LE(teOff + s.sizeOfRawData, te.size());
    EXPECT_TRUE(std::equal(te.begin() + teOff, te.begin() + teOff + s.sizeOfRawData, pe.begin() + ps.pointerToRawData))
        << s.name;
  }
}

TEST(TeConvert, TeLoadsLikeThePe32AtEveryBase) {
  const Bytes pe = readBytes(image("BoardPei.pe32"));
  const pecoff::Image p = parse(pe);
  const std::vector<pecoff::Relocation> relocs = pecoff::relocations(p, pe);
  // With an empty list the fix-up loops below would pass without checking anything.
  ASSERT_FALSE(relocs.empty());

  std::vector<emu::LoadedImage> teLoads;
  for (std::uint64_t base : kBases) {
    SCOPED_TRACE(testing::Message() << "base 0x" << std::hex << base);
    const emu::LoadedImage a = emu::loadImage(image("BoardPei.pe32"), base);
    const emu::LoadedImage b = emu::loadImage(image("BoardPei.te"), base);
    EXPECT_FALSE(a.isTe);
    EXPECT_TRUE(b.isTe);
    EXPECT_EQ(a.imageBase, base);
    EXPECT_EQ(b.imageBase, base);
    EXPECT_EQ(a.entry, b.entry);
    // The expected entry comes from the PE32 header, so two loads that agree on a wrong entry
    // still fail.
    EXPECT_EQ(b.entry, base + p.entryRva);
    // The TE header takes the place of the stripped headers.
    EXPECT_EQ(b.loadAddress, base + p.sectionTableOffset - pecoff::kTeHeaderSize);
    ASSERT_GE(b.memory.size(), 2u);
    EXPECT_EQ(b.memory[0], 'V');
    EXPECT_EQ(b.memory[1], 'Z');

    ASSERT_EQ(a.sections.size(), b.sections.size());
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
      const emu::ImageSection& sa = a.sections[i];
      const emu::ImageSection& sb = b.sections[i];
      EXPECT_EQ(sa.name, sb.name);
      EXPECT_EQ(sa.address, sb.address);
      // Must stop on a mismatch, because the comparison below reads sa.size bytes from both
      // images.
      ASSERT_EQ(sa.size, sb.size);
      EXPECT_EQ(sa.read, sb.read);
      EXPECT_EQ(sa.write, sb.write);
      EXPECT_EQ(sa.execute, sb.execute);
      const std::uint8_t* ma = at(a, sa.address, sa.size);
      const std::uint8_t* mb = at(b, sb.address, sb.size);
      ASSERT_TRUE(ma && mb);
      EXPECT_TRUE(std::equal(ma, ma + sa.size, mb)) << "section " << sa.name << " differs";
    }
    // Every fix-up holds the preferred-base value moved by the load delta.
    const std::uint32_t delta = static_cast<std::uint32_t>(base - p.imageBase);
    for (const pecoff::Relocation& r : relocs) {
      // HIGHLOW fix-ups are 32-bit words, which the 4-byte reads here and the 4-byte marks after
      // the loop depend on.
      ASSERT_EQ(r.type, pecoff::kRelHighLow);
      // Taken from the file, so it is the value before any relocation. The sum with delta wraps at
      // 32 bits, which makes a lower base work: were imageBase 0xFFE00000, base 0x00820000 would
      // give delta 0x00A20000 and turn 0xFFE01000 into 0x00821000.
      const std::uint32_t original = get32(pe, p.fileOffsetOf(r.rva, 4, "fixup"));
      EXPECT_EQ(word(a, base + r.rva), original + delta) << "PE32 fix-up at RVA " << std::hex << r.rva;
      EXPECT_EQ(word(b, base + r.rva), original + delta) << "TE fix-up at RVA " << std::hex << r.rva;
      // An absolute address that pointed into the image still does, at the
      // new base.
      if (original >= p.imageBase && original < p.imageBase + p.sizeOfImage) {
        EXPECT_GE(word(b, base + r.rva), base);
        EXPECT_LT(word(b, base + r.rva), base + p.sizeOfImage);
      }
    }
    teLoads.push_back(b);
  }

  // Between the two TE loads only the fix-ups differ, and by the base
  // difference.
  const emu::LoadedImage& t1 = teLoads[0];
  const emu::LoadedImage& t2 = teLoads[1];
  ASSERT_EQ(t1.memory.size(), t2.memory.size());
  // One flag for each byte of loaded memory, set where a fix-up lies.
  std::vector<bool> fixup(t1.memory.size(), false);
  for (const pecoff::Relocation& r : relocs) {
    // An RVA counts from imageBase but memory starts at loadAddress, so the gap is taken off. With
    // a gap of 0x150, RVA 0x240 is byte 0xF0.
    const std::uint64_t off = r.rva - (t1.loadAddress - t1.imageBase);
    for (int k = 0; k < 4; ++k) fixup[off + k] = true;
    // Unsigned subtraction keeps the low 32 bits; for these bases the difference is 0xFF5E0000.
    EXPECT_EQ(word(t2, t2.imageBase + r.rva) - word(t1, t1.imageBase + r.rva),
              static_cast<std::uint32_t>(kBases[1] - kBases[0]));
  }
  for (std::size_t i = 0; i < t1.memory.size(); ++i) {
    // Headers and padding are compared as well, so a loader that wrote the load address into the
    // TE header would fail here.
    if (!fixup[i]) EXPECT_EQ(t1.memory[i], t2.memory[i]) << "byte " << i;
  }
}

TEST(TeConvert, TeRunsInPlaceAtItsPreferredBase) {
  // Loaded at the preferred base no fix-up changes anything, and the headers
  // and every section lie in memory where they lie in the TE file: the file
  // can execute where it is. (Only the padding between sections may differ:
  // lld fills it in the file, the loader leaves it zero.)
  const Bytes te = readBytes(image("BoardPei.te"));
  const pecoff::Image t = parse(te);
  const emu::LoadedImage img = emu::loadImage(image("BoardPei.te"), t.imageBase);
  EXPECT_EQ(img.loadAddress, t.imageBase + t.strippedSize - pecoff::kTeHeaderSize);
  ASSERT_LE(t.sizeOfHeaders, img.memory.size());
  EXPECT_TRUE(std::equal(te.begin(), te.begin() + t.sizeOfHeaders, img.memory.begin()));
  for (const pecoff::Section& s : t.sections) {
    // The same offset is used for the file and for memory below, which is what running in place
    // requires.
    const std::size_t off = s.virtualAddress - (t.strippedSize - pecoff::kTeHeaderSize);
    // Raw data may be padded beyond the section's memory size, and memory may go on beyond the raw
    // data, so only the common part is compared: 0x60 raw and 0x54 in memory gives 0x54.
    const std::size_t n = std::min(s.sizeOfRawData, s.memorySize());
    ASSERT_LE(off + n, te.size()) << s.name;
    ASSERT_LE(off + n, img.memory.size()) << s.name;
    EXPECT_TRUE(std::equal(te.begin() + off, te.begin() + off + n, img.memory.begin() + off)) << s.name;
  }
}

TEST(TeConvert, RefusesImagesThatCannotRunInPlace) {
  fs::path dir = scratchDir("te_refuse");
  Bytes pe = readBytes(image("BoardPei.pe32"));
  const pecoff::Image p = parse(pe);
  // Only the header field changes and the section data stays where it is, so the tool has to
  // refuse on the declared alignment alone.
  put32(pe, p.optionalHeaderOffset + 36, 0x200);  // FileAlignment
  writeBytes(dir / "align.pe32", pe);
  RunResult r = run({TE_CONVERT, (dir / "align.pe32").string(), (dir / "align.te").string()});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isOneLine(r.err)) << r.err;
  EXPECT_EQ(r.err.rfind("te-convert: " + (dir / "align.pe32").string() + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("FileAlignment 0x200 differs from SectionAlignment 0x20"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "align.te"));
}

TEST(TeConvert, RefusesWhatTeCannotCarry) {
  fs::path dir = scratchDir("te_refuse_kinds");
  struct Case {
    const char* name;
    Bytes bytes;
    const char* fault;
  };
  Bytes imports = readBytes(image("BoardPei.pe32"));
  {
    const pecoff::Image p = parse(imports);
    // The directory points at an existing section, so its address is no ground for refusal, only
    // its presence.
    setDirectory(imports, pecoff::kDirImport, section(p, ".text").virtualAddress, 20);
  }
  Bytes machine = readBytes(image("BoardPei.pe32"));
  // The optional header stays PE32, so the file passes as the right format and fails on its
  // machine.
  setMachine(machine, pecoff::kMachineAmd64);
  const Case cases[] = {
      {"pe32plus.efi", readBytes(image("BoardDxe.efi")), "not a PE32 image (found PE32+)"},
      {"imports.pe32", imports, "import directory (RVA"},
      {"machine.pe32", machine, "machine 0x8664 is not IA-32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir / c.name, c.bytes);
    RunResult r = run({TE_CONVERT, (dir / c.name).string(), (dir / "out.te").string()});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isOneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    // The cases share one output name in a directory emptied at the start, so a file written by
    // one case makes the later ones fail too.
    EXPECT_FALSE(fs::exists(dir / "out.te"));
  }
}

TEST(TeConvert, UsageErrorIsOneLine) {
  RunResult r = run({TE_CONVERT});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isOneLine(r.err)) << r.err;
}

}  // namespace

// emu::loadImage: placement, relocation and map-file symbols of the built
// images, and refusal of images it cannot load.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "emu/image/image.hpp"
#include "image_refusal.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;

// Reads a little-endian quadword at an absolute loaded address. It goes from the highest byte
// down, so each shift makes room for the next lower byte; subtracting loadAddress turns the
// address into an index into memory.
std::uint64_t read64(const emu::LoadedImage& img, std::uint64_t address) {
  EXPECT_GE(address, img.loadAddress);
  EXPECT_LE(address + 8, img.loadAddress + img.memory.size());
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | img.memory[address - img.loadAddress + i];
  return v;
}

// Compares the loader's result with what the separate pecoff parser finds in the same file, so the
// expected sizes, sections and fixups follow the built image and need no update when it changes.
TEST(Loader, DxeImagePlacedAndRelocated) {
  const Bytes file = readBytes(image("BoardDxe.efi"));
  const pecoff::Image pe = parse(file);
  const auto relocs = pecoff::relocations(pe, file);
  // Without this the fixup loop below could run zero times and pass without checking anything.
  ASSERT_FALSE(relocs.empty());
  // The preferred base needs no adjustment, 0x77A00000 lies below 4 GiB, and 0x100000000000 lies
  // far above it, so the upper half of a 64-bit fixup has to be right as well.
  for (std::uint64_t base : {pe.imageBase, std::uint64_t{0x77A00000}, std::uint64_t{0x100000000000}}) {
    SCOPED_TRACE(testing::Message() << "base 0x" << std::hex << base);
    const emu::LoadedImage img = emu::loadImage(image("BoardDxe.efi"), base);
    EXPECT_TRUE(img.is64);
    EXPECT_FALSE(img.isTe);
    EXPECT_EQ(img.imageBase, base);
    EXPECT_EQ(img.loadAddress, base);
    EXPECT_EQ(img.memory.size(), pe.sizeOfImage);
    EXPECT_EQ(img.entry, base + pe.entryRva);
    ASSERT_EQ(img.sections.size(), pe.sections.size());
    for (std::size_t i = 0; i < pe.sections.size(); ++i) {
      const pecoff::Section& s = pe.sections[i];
      const emu::ImageSection& l = img.sections[i];
      EXPECT_EQ(l.name, s.name);
      EXPECT_EQ(l.address, base + s.virtualAddress);
      EXPECT_EQ(l.size, s.memorySize());
      EXPECT_EQ(l.write, s.writable());
      EXPECT_EQ(l.execute, s.executable());
      EXPECT_EQ(l.read, s.readable());
      // Bytes beyond the raw data (uninitialized data) are zero.
      for (std::uint64_t k = s.sizeOfRawData; k < s.memorySize(); ++k) EXPECT_EQ(img.memory[s.virtualAddress + k], 0);
    }
    for (const pecoff::Relocation& r : relocs) {
      ASSERT_EQ(r.type, pecoff::kRelDir64);
      // The value before relocation must come from the file, because the loaded memory has already
      // been adjusted.
      const std::uint64_t original = pecoff::readU64(pecoff::Bytes(file), pe.fileOffsetOf(r.rva, 8, "fixup"), "fixup");
      // A pointer moves by the distance between the two bases: one stored as imageBase + 0x2000
      // must become base + 0x2000.
      EXPECT_EQ(read64(img, base + r.rva), original - pe.imageBase + base) << std::hex << r.rva;
    }
    // Headers are mapped at RVA 0.
    EXPECT_EQ(img.memory[0], 'M');
    EXPECT_EQ(img.memory[1], 'Z');
  }
}

TEST(Loader, DxeSymbolsFromTheMapFile) {
  for (std::uint64_t base : {std::uint64_t{0x77A00000}, std::uint64_t{0x180000000}}) {
    const emu::LoadedImage img = emu::loadImage(image("BoardDxe.efi"), base);
    ASSERT_TRUE(img.hasSymbol("BoardDxeEntry"));
    // The symbol comes from the map file and the entry from the image header, so their agreement
    // shows that map addresses are moved to the load base correctly.
    EXPECT_EQ(img.symbol("BoardDxeEntry"), img.entry);
    for (const auto& [name, address] : img.symbols) {
      EXPECT_GE(address, base) << name;
      EXPECT_LE(address, base + img.memory.size()) << name;
    }
  }
  const emu::LoadedImage img = emu::loadImage(image("BoardDxe.efi"), 0x77A00000);
  EXPECT_THROW((void)img.symbol("NoSuchSymbol"), emu::ImageError);
  // EXPECT_THROW above checks only the type. This second call inspects the message, which must
  // name both the symbol and the image it was sought in.
  try {
    (void)img.symbol("NoSuchSymbol");
  } catch (const emu::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchSymbol"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("BoardDxe.efi"), std::string::npos);
  }
}

TEST(Loader, PeiTeSymbolsLoseTheLeadingUnderscore) {
  // This base puts the image in the last 512 KiB below 4 GiB, so the 32-bit addresses are close to
  // their upper limit.
  const emu::LoadedImage te = emu::loadImage(image("BoardPei.te"), 0xFFF80000);
  EXPECT_TRUE(te.isTe);
  EXPECT_FALSE(te.is64);
  ASSERT_TRUE(te.hasSymbol("BoardPeiEntry"));
  EXPECT_FALSE(te.hasSymbol("_BoardPeiEntry"));
  EXPECT_EQ(te.symbol("BoardPeiEntry"), te.entry);
  // The TE form has a shortened header, so its file offsets differ from those of the PE32 form. At
  // the same base both must still give the same names and addresses.
  const emu::LoadedImage pe = emu::loadImage(image("BoardPei.pe32"), 0xFFF80000);
  EXPECT_EQ(pe.symbols, te.symbols);
}

// A map file written by hand beside a copy of the PEI image.
TEST(Loader, Ia32DecoratedNames) {
  const fs::path dir = scratchDir("loader_map");
  const Bytes file = readBytes(image("BoardPei.te"));
  const pecoff::Image t = parse(file);
  writeBytes(dir / "Pei.te", file);
  // The map states addresses for the preferred base. The loader has to move them to the base it is
  // given, which is what the expected values further down are built on.
  const std::uint64_t text = t.imageBase + section(t, ".text").virtualAddress;
  // Writes one symbol row: section and offset, name, address, object. The section and offset
  // column is the same for each row, so the addresses expected below can come only from the
  // address column.
  auto line = [](const char* name, std::uint64_t addr) {
    char buf[160];
    std::snprintf(buf, sizeof buf, " 0001:00000000       %-26s %016llx     a.obj\n", name,
                  static_cast<unsigned long long>(addr));
    return std::string(buf);
  };
  std::ofstream map(dir / "Pei.map");
  char pref[80];
  std::snprintf(pref, sizeof pref, " Preferred load address is %016llx\n",
                static_cast<unsigned long long>(t.imageBase));
  // The names cover the decorations of IA-32 code: _Name for cdecl, _Name@bytes for stdcall,
  // @Name@bytes for fastcall and ?Name for C++. Rows after the "Static symbols" heading must be
  // read too.
  map << " Pei\n\n Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)\n\n"
      << pref << "\n"
      << " Start         Length     Name                   Class\n"
      << " 0001:00000000 000001beH .text                   CODE\n\n"
      << "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      << line("_Plain", text + 0x10) << line("_Std@8", text + 0x20) << line("@Fast@4", text + 0x30)
      << line("_Twice@4", text + 0x40) << line("_Twice@8", text + 0x50) << line("_Same", text + 0x60)
      << line("_Same@12", text + 0x70) << line("?Func@ns@@YAHH@Z", text + 0x80)
      << "\n entry point at         0001:00000000\n\n Static symbols\n\n"
      << line("_Local", text + 0x90) << line("_Dup", text + 0xA0) << line("_Dup", text + 0xB0);
  // Closing flushes the text to disk; loadImage opens the file by its own path and would otherwise
  // see an incomplete map.
  map.close();

  const std::uint64_t base = 0x00400000;
  const std::uint64_t at = base + section(t, ".text").virtualAddress;
  const emu::LoadedImage img = emu::loadImage(dir / "Pei.te", base);
  EXPECT_EQ(img.symbol("Plain"), at + 0x10);
  EXPECT_EQ(img.symbol("Std@8"), at + 0x20);
  EXPECT_EQ(img.symbol("Std"), at + 0x20);   // unambiguous: undecorated too
  EXPECT_EQ(img.symbol("Fast"), at + 0x30);  // fastcall
  EXPECT_EQ(img.symbol("Twice@4"), at + 0x40);
  EXPECT_EQ(img.symbol("Twice@8"), at + 0x50);
  EXPECT_FALSE(img.hasSymbol("Twice"));      // ambiguous: not undecorated
  // _Same gives "Same" directly, while _Same@12 would give it only after its suffix is dropped, so
  // the address is at + 0x60 and not at + 0x70.
  EXPECT_EQ(img.symbol("Same"), at + 0x60);  // the exact name wins
  EXPECT_EQ(img.symbol("?Func@ns@@YAHH@Z"), at + 0x80);
  EXPECT_EQ(img.symbol("Local"), at + 0x90);  // static symbols too
  EXPECT_FALSE(img.hasSymbol("Dup"));         // two addresses for one name
}

TEST(Loader, StaleMapFileIsRefused) {
  const fs::path dir = scratchDir("loader_stale_map");
  const Bytes file = readBytes(image("BoardDxe.efi"));
  const pecoff::Image pe = parse(file);
  writeBytes(dir / "Dxe.efi", file);
  std::ofstream map(dir / "Dxe.map");
  char buf[200];
  // The preferred address matches the image and only the symbol is wrong, 0x1000 bytes past the
  // end, so the refusal has to come from the range check.
  std::snprintf(
      buf, sizeof buf,
      " Preferred load address is %016llx\n 0001:00000000       Far                        %016llx     a.obj\n",
      static_cast<unsigned long long>(pe.imageBase),
      static_cast<unsigned long long>(pe.imageBase + pe.sizeOfImage + 0x1000));
  map << buf;
  map.close();
  try {
    (void)emu::loadImage(dir / "Dxe.efi", 0x10000000);
    // Reached only when loadImage returns normally; a missing refusal must fail the test, not pass
    // in silence.
    ADD_FAILURE() << "loaded";
  } catch (const emu::ImageError& e) {
    const std::string msg = e.what();
    // The message has to fit on one line, and it must name the symbol so that the user can find
    // the row.
    EXPECT_EQ(msg.find('\n'), std::string::npos);
    EXPECT_NE(msg.find("Far"), std::string::npos) << msg;
    EXPECT_NE(msg.find("outside the image"), std::string::npos) << msg;
  }
}

// A map whose last symbol lies at RVA SizeOfImage - 1 loads; one byte
// further it names nothing in the image and the map is refused, naming the
// map file and the symbol.
TEST(Loader, MapSymbolMustLieBelowSizeOfImage) {
  const fs::path dir = scratchDir("loader_map_end");
  for (const char* source : {"BoardDxe.efi", "BoardPei.te"}) {
    SCOPED_TRACE(source);
    const Bytes file = readBytes(image(source));
    const pecoff::Image img = parse(file);
    const fs::path copy = dir / fs::path(source).filename();
    writeBytes(copy, file);
    fs::path mapPath = copy;
    // The loader looks for the map beside the image, under the same name with the extension .map.
    mapPath.replace_extension(".map");
    // Rewrites the map with its one symbol at the given RVA. The stream is local to the lambda, so
    // the file is closed before the load that follows.
    auto writeMap = [&](std::uint64_t rva) {
      std::ofstream map(mapPath);
      char buf[240];
      std::snprintf(buf, sizeof buf,
                    " Preferred load address is %016llx\n"
                    " 0002:000000c8       ?kLast@?A0x1@@3QFUL@@B     %016llx     a.obj\n",
                    static_cast<unsigned long long>(img.imageBase),
                    static_cast<unsigned long long>(img.imageBase + rva));
      map << buf;
    };
    const std::uint64_t base = 0x00400000;
    writeMap(img.sizeOfImage - 1);
    EXPECT_EQ(emu::loadImage(copy, base).symbol("?kLast@?A0x1@@3QFUL@@B"), base + img.sizeOfImage - 1);
    // The new map has the same length as the one just loaded, since the address is always printed
    // with sixteen digits. The loader must therefore not reuse the symbols of the first load.
    writeMap(img.sizeOfImage);
    try {
      (void)emu::loadImage(copy, base);
      ADD_FAILURE() << "loaded";
    } catch (const emu::ImageError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
      EXPECT_NE(msg.find(mapPath.filename().string() + " line 2: symbol '?kLast@?A0x1@@3QFUL@@B'"), std::string::npos)
          << msg;
      EXPECT_NE(msg.find("outside the image"), std::string::npos) << msg;
    }
  }
}

TEST(Loader, NoMapFileMeansNoSymbols) {
  const fs::path dir = scratchDir("loader_no_map");
  writeBytes(dir / "Dxe.efi", readBytes(image("BoardDxe.efi")));
  // Optional has to be asked for; the default used by the other tests refuses an image that has no
  // map.
  const emu::LoadedImage img = emu::loadImage(dir / "Dxe.efi", 0x10000000, emu::MapFile::Optional);
  EXPECT_TRUE(img.symbols.empty());
  EXPECT_THROW((void)img.symbol("BoardDxeEntry"), emu::ImageError);
}

// The board's images are loaded with their map required: without it, or
// with one that cannot be read (a directory opens on Linux and fails only
// when read), the image is refused in one line naming the
// map file.
TEST(Loader, RequiredMapFileMissingOrUnreadable) {
  const fs::path dir = scratchDir("loader_required_map");
  for (const char* source : {"BoardDxe.efi", "BoardPei.te"}) {
    SCOPED_TRACE(source);
    const fs::path copy = dir / source;
    writeBytes(copy, readBytes(image(source)));
    fs::path mapPath = copy;
    mapPath.replace_extension(".map");
    struct Case {
      const char* name;
      std::function<void()> prepare;
      const char* fault;
    };
    // The lambdas capture mapPath by reference, so it must outlive this table. The cases run in
    // order on one image copy, and each one sets the map path to the state it needs.
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove_all(mapPath); }, "no map file "},
        {"a directory",
         [&] {
           // Clears what an earlier case may have left at this path, whether a file or a
           // directory, before the directory is made.
           fs::remove_all(mapPath);
           fs::create_directory(mapPath);
         },
         "cannot read map file "},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.prepare();
      try {
        (void)emu::loadImage(copy, 0x00400000);
        ADD_FAILURE() << "loaded";
      } catch (const emu::ImageError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        // rfind with position 0 matches only at the start, so the message must begin with the
        // image path, then the fault, then the map path.
        EXPECT_EQ(msg.rfind(copy.string() + ": " + c.fault + mapPath.string(), 0), 0u) << msg;
      }
    }
  }
}

// One image to be refused: damage edits a copy of source in memory, base is the address it is
// loaded at, and fault is the text that identifies the reason.
struct Refusal {
  const char* name;
  const char* source;
  std::function<void(Bytes&)> damage;
  std::uint64_t base;
  const char* fault;
};

TEST(Loader, RefusesWhatItCannotLoad) {
  const fs::path dir = scratchDir("loader_refusals");
  // Each case breaks one thing, so that one check has to catch it. The 4 GiB case leaves the file
  // intact: base 0xFFFFFF00 has only 0x100 bytes below the limit. Offset 16 in the optional header
  // is the entry point RVA, set here to 0x10 past the end of the image.
  const std::vector<Refusal> cases = {
      {"unknown_reloc_type", "BoardDxe.efi", [](Bytes& b) { setFirstRelocationType(b, 5); }, 0x10000000,
       "unsupported relocation type 5"},
      {"highlow_in_pe32plus", "BoardDxe.efi", [](Bytes& b) { setFirstRelocationType(b, pecoff::kRelHighLow); },
       0x10000000, "unsupported relocation type 3 (HIGHLOW)"},
      {"dir64_in_te", "BoardPei.te", [](Bytes& b) { setFirstRelocationType(b, pecoff::kRelDir64); }, 0x00400000,
       "unsupported relocation type 10 (DIR64)"},
      {"wrong_machine_pe32plus", "BoardDxe.efi", [](Bytes& b) { setMachine(b, pecoff::kMachineI386); }, 0x10000000,
       "not AMD64"},
      {"wrong_machine_te", "BoardPei.te", [](Bytes& b) { setMachine(b, pecoff::kMachineAmd64); }, 0x00400000,
       "not IA-32"},
      {"ia32_beyond_4g", "BoardPei.te", [](Bytes&) {}, 0xFFFFFF00, "beyond 4 GiB"},
      {"entry_outside", "BoardDxe.efi",
       [](Bytes& b) { put32(b, parse(b).optionalHeaderOffset + 16, parse(b).sizeOfImage + 0x10); }, 0x10000000,
       "entry point RVA"},
      {"huge_image", "BoardDxe.efi",
       [](Bytes& b) {
         // Offset 56 in the optional header is SizeOfImage. A claim of 0xF0000000 bytes, 3.75 GiB,
         // has to be refused as out of range.
         const pecoff::Image img = parse(b);
         put32(b, img.optionalHeaderOffset + 56, 0xF0000000);
       },
       0x10000000, "out of range"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = readBytes(image(c.source));
    c.damage(b);
    // A file of its own for each case, keeping the extension of its source, so a path in a message
    // points to the damaged image.
    const fs::path file = dir / (std::string(c.name) + fs::path(c.source).extension().string());
    writeBytes(file, b);
    testsupport::expectImageRefused(file, c.base, c.fault);
  }
}

}  // namespace

namespace {

// Random damage to the headers, section table and relocations of the built
// images: the loader either loads the result or refuses it with a one-line
// ImageError; it never crashes (the test build runs under ASan and UBSan).
TEST(Loader, RandomDamageIsLoadedOrRefused) {
  const fs::path dir = scratchDir("loader_random");
  // The fixed seed gives the same damage on each run, so a failure can be repeated. Adding or
  // removing a call to next() changes the damage in the rounds after it.
  XorShift32 next(0x12345678);
  for (const char* name : {"BoardDxe.efi", "BoardPei.te", "BoardPei.pe32"}) {
    const Bytes original = readBytes(image(name));
    const pecoff::Image img = parse(original);
    const pecoff::DataDirectory& rel = img.directory(pecoff::kDirBaseReloc);
    // Damage is aimed at two areas the loader has to interpret: the relocation table, and the
    // bytes from the start of the file to the end of the section table. Random bytes elsewhere
    // would mostly change only code or data.
    const std::size_t relOff = img.fileOffsetOf(rel.virtualAddress, rel.size, "relocations");
    const std::size_t headerEnd = img.sectionTableOffset + img.sections.size() * pecoff::kSectionHeaderSize;
    const fs::path file = dir / (std::string("damaged") + fs::path(name).extension().string());
    int loaded = 0, refused = 0;
    for (int i = 0; i < 600; ++i) {
      // Starts again from the intact image, so damage does not pile up over the 600 rounds.
      Bytes b = original;
      const unsigned n = 1 + next() % 4;
      for (unsigned k = 0; k < n; ++k) {
        // About one change in three goes to the relocations, the others to the headers.
        const std::size_t at = (next() % 3 == 0) ? relOff + next() % rel.size : next() % headerEnd;
        // One byte in five becomes 0xFF, which pushes sizes and offsets towards their extremes
        // more often than random values would.
        b[at] = static_cast<std::uint8_t>(next() % 5 == 0 ? 0xFF : next());
      }
      // About one file in ten is also cut short at a random length, possibly to nothing.
      if (next() % 10 == 0) b.resize(next() % b.size());
      writeBytes(file, b);
      try {
        const emu::LoadedImage l = emu::loadImage(file, (next() % 2) ? 0x00400000 : 0x7FF00000);
        ++loaded;
        EXPECT_FALSE(l.memory.empty());
      } catch (const emu::ImageError& e) {
        ++refused;
        const std::string msg = e.what();
        // ASSERT ends the test at the first bad message instead of repeating the failure for
        // hundreds of rounds. An exception of another type is not caught here and fails the test.
        ASSERT_EQ(msg.find('\n'), std::string::npos) << msg;
        ASSERT_EQ(msg.rfind(file.string() + ": ", 0), 0u) << msg;
      }
    }
    // If nothing was refused, the damage did not reach anything the loader checks, and the loop
    // would prove nothing.
    EXPECT_GT(refused, 0) << name;
    std::cout << name << ": " << loaded << " loaded, " << refused << " refused\n";
  }
}

}  // namespace

// A process keeps the images it loaded; an image or map file that changes on
// disk, even to the same size within one tick of the file clock, is read
// again, and one gone bad is refused again.
TEST(Loader, ChangedFilesAreLoadedAgain) {
  const fs::path dir = scratchDir("loader_changed");
  Bytes file = readBytes(image("BoardDxe.efi"));
  // The map is renamed along with the image, because the loader derives the map's name from the
  // image's.
  fs::copy_file(image("BoardDxe.map"), dir / "Dxe.map", fs::copy_options::overwrite_existing);
  writeBytes(dir / "Dxe.efi", file);
  const std::uint64_t base = 0x77A00000;
  const emu::LoadedImage first = emu::loadImage(dir / "Dxe.efi", base);
  EXPECT_TRUE(first.hasSymbol("BoardDxeEntry"));
  // Loading the unchanged files again must give the same bytes, whether they are read anew or kept
  // from before.
  EXPECT_EQ(emu::loadImage(dir / "Dxe.efi", base).memory, first.memory);

  const pecoff::Image pe = parse(file);
  const pecoff::Section& data = section(pe, ".data");
  // An empty .data section would have no byte in the file to flip.
  ASSERT_GT(data.sizeOfRawData, 0u);
  // XOR with 0xFF always changes the byte and leaves the file size as it was, so the size cannot
  // reveal the change.
  file[data.pointerToRawData] ^= 0xFF;
  writeBytes(dir / "Dxe.efi", file);
  const emu::LoadedImage changed = emu::loadImage(dir / "Dxe.efi", base);
  // first is a result of its own, so it still holds the old byte after the second load and can
  // serve as the reference.
  EXPECT_EQ(changed.memory[data.virtualAddress], first.memory[data.virtualAddress] ^ 0xFF);

  // The temporary stream closes at the end of the statement, before the load. The new map has no
  // preferred address line, so the image must be refused although it loaded a moment ago.
  std::ofstream(dir / "Dxe.map") << " Dxe\n";
  EXPECT_THROW((void)emu::loadImage(dir / "Dxe.efi", base), emu::ImageError);
  // Now the map is gone altogether; the symbols kept from the earlier loads must not stand in for
  // it.
  fs::remove(dir / "Dxe.map");
  EXPECT_THROW((void)emu::loadImage(dir / "Dxe.efi", base), emu::ImageError);
}

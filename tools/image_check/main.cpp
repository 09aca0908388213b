// image-check --dxe FILE | --pei FILE: checks a built firmware image against
// the rules of its kind. image-check --companion SHIPPED DEBUG: checks that a
// debug companion holds the code and data of the shipped PE file (see
// companion.hpp).
//
// DXE (PE32+): machine AMD64, subsystem EFI boot service driver (11), no
//   import table, base relocations present, SectionAlignment 4096,
//   FileAlignment 32 to 64 KiB with the data laid out on it, no section
//   both writable and executable, NX_COMPAT set, entry point in code.
// PEI (TE):    signature "VZ", machine IA-32, subsystem 11, StrippedSize
//   consistent with the layout (the file runs in place), base relocations
//   present, no writable section at all, entry point in code.
//
// The first rule broken is reported as one line "image-check: FILE: reason"
// on stderr, exit status 1. Success is silent, exit status 0.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "companion.hpp"
#include "pecoff/pecoff.hpp"

namespace {

using pecoff::Error;
using pecoff::hex;

void checkEntry(const pecoff::Image& img) {
  const pecoff::Section* s = img.sectionAt(img.entryRva);
  if (img.entryRva == 0 || s == nullptr || !s->executable()) {
    throw Error("entry point RVA " + hex(img.entryRva) + " is not in an executable section");
  }
}

void checkRelocations(const pecoff::Image& img, pecoff::Bytes bytes, std::uint8_t allowed) {
  const pecoff::DataDirectory& d = img.directory(pecoff::kDirBaseReloc);
  if (d.size == 0) {
    throw Error("no base relocations (empty base relocation directory): the image cannot be loaded at another address");
  }
  bool any = false;
  for (const pecoff::Relocation& r : pecoff::relocations(img, bytes)) {
    if (r.type != allowed) {
      throw Error(std::string("relocation of type ") + pecoff::relocationTypeName(r.type) + " (" +
                  std::to_string(r.type) + ") at RVA " + hex(r.rva) + " is not valid for this machine (expected " +
                  pecoff::relocationTypeName(allowed) + ")");
    }
    const pecoff::Section* s = img.sectionAt(r.rva);
    const std::uint32_t width = allowed == pecoff::kRelDir64 ? 8 : 4;
    if (s == nullptr ||
        static_cast<std::uint64_t>(r.rva) + width > static_cast<std::uint64_t>(s->virtualAddress) + s->memorySize()) {
      throw Error("relocation at RVA " + hex(r.rva) + " does not lie within a section");
    }
    any = true;
  }
  if (!any) throw Error("no base relocations (the base relocation directory holds only padding)");
}

void checkSubsystem(const pecoff::Image& img) {
  if (img.subsystem != pecoff::kSubsystemEfiBootServiceDriver) {
    throw Error("subsystem " + std::to_string(img.subsystem) + " is not EFI boot service driver (11)");
  }
}

// FileAlignment of at least 32 bytes (the floor that EDK2's own images keep;
// the PE/COFF convention is 512 to 64 KiB) and at most 64 KiB, with the
// headers and every section's data laid out on it, so that signing and
// flash tools find no gaps between sections.
void checkFileAlignment(const pecoff::Image& img) {
  if (img.fileAlignment < 32 || img.fileAlignment > 0x10000) {
    throw Error("FileAlignment " + hex(img.fileAlignment) + " is outside 32 (0x20) to 64 KiB (0x10000)");
  }
  if (img.sizeOfHeaders % img.fileAlignment != 0) {
    throw Error("SizeOfHeaders " + hex(img.sizeOfHeaders) + " is not a multiple of FileAlignment " +
                hex(img.fileAlignment));
  }
  for (const pecoff::Section& s : img.sections) {
    if (s.sizeOfRawData == 0) continue;
    if (s.pointerToRawData % img.fileAlignment != 0 || s.sizeOfRawData % img.fileAlignment != 0) {
      throw Error("section '" + s.name + "' data at file offset " + hex(s.pointerToRawData) + ", " +
                  hex(s.sizeOfRawData) + " bytes, is not laid out on FileAlignment " + hex(img.fileAlignment));
    }
  }
}

// The image in `bytes`, which must be of `format` for `machine`.
pecoff::Image parseKind(pecoff::Bytes bytes, pecoff::Format format, std::uint16_t machine, const char* machineName) {
  pecoff::Image img = pecoff::parse(bytes);
  if (img.format != format) {
    throw Error(std::string("not a ") + pecoff::formatName(format) + " image (found " + pecoff::formatName(img.format) +
                ")");
  }
  if (img.machine != machine) {
    throw Error("machine " + hex(img.machine) + " is not " + machineName + " (" + hex(machine) + ")");
  }
  return img;
}

void checkDxe(pecoff::Bytes bytes) {
  const pecoff::Image img = parseKind(bytes, pecoff::Format::Pe32Plus, pecoff::kMachineAmd64, "AMD64");
  checkSubsystem(img);
  const pecoff::DataDirectory& imp = img.directory(pecoff::kDirImport);
  if (!imp.empty()) {
    throw Error("has an import table (RVA " + hex(imp.virtualAddress) + ", size " + hex(imp.size) +
                "): a DXE driver must not import anything");
  }
  checkRelocations(img, bytes, pecoff::kRelDir64);
  if (img.sectionAlignment != 4096) {
    throw Error("SectionAlignment " + hex(img.sectionAlignment) + " is not 4096 (0x1000)");
  }
  checkFileAlignment(img);
  for (const pecoff::Section& s : img.sections) {
    if (s.writable() && s.executable()) {
      throw Error("section '" + s.name + "' is both writable and executable");
    }
  }
  if ((img.dllCharacteristics & pecoff::kDllCharNxCompat) == 0) {
    throw Error("NX_COMPAT (DllCharacteristics 0x100) is not set (DllCharacteristics " + hex(img.dllCharacteristics) +
                ")");
  }
  checkEntry(img);
}

void checkPei(pecoff::Bytes bytes) {
  const pecoff::Image img = parseKind(bytes, pecoff::Format::Te, pecoff::kMachineI386, "IA-32");
  checkSubsystem(img);
  // StrippedSize: the bytes removed must at least have held a DOS header, the
  // PE signature, a COFF header and a PE32 optional header, and with them
  // removed the section data must land exactly where the TE header
  // arithmetic (RVA - StrippedSize + 40) says, up to the end of the file.
  constexpr std::size_t minStripped =
      pecoff::kDosHeaderSize + 4 + pecoff::kCoffHeaderSize + pecoff::kPe32OptionalFixedSize;
  if (img.strippedSize < minStripped) {
    throw Error("StrippedSize " + hex(img.strippedSize) + " is too small to have held the PE headers (at least " +
                hex(minStripped) + ")");
  }
  std::uint64_t dataEnd = img.sizeOfHeaders;
  for (const pecoff::Section& s : img.sections) {
    if (s.sizeOfRawData == 0) continue;
    if (s.pointerToRawData != s.virtualAddress) {
      throw Error("section '" + s.name + "' file offset " + hex(s.pointerToRawData) + " differs from its RVA " +
                  hex(s.virtualAddress) + ": the TE image cannot run in place");
    }
    dataEnd = std::max(dataEnd, img.rawDataOffset(s) + s.sizeOfRawData);
  }
  if (dataEnd != bytes.size()) {
    throw Error("StrippedSize " + hex(img.strippedSize) +
                " is inconsistent with the file layout: section data ends at " + "TE offset " + hex(dataEnd) +
                " but the file is " + hex(bytes.size()) + " bytes");
  }
  checkRelocations(img, bytes, pecoff::kRelHighLow);
  for (const pecoff::Section& s : img.sections) {
    if (s.writable()) {
      throw Error("section '" + s.name + "' is writable" + (s.executable() ? " and executable" : "") +
                  ": a PEIM runs in place and must not keep writable data");
    }
  }
  checkEntry(img);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--companion") {
    const std::string shipped = argv[2], companion = argv[3];
    try {
      image_check::checkCompanion(pecoff::readFile(shipped), pecoff::readFile(companion));
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "image-check: %s: %s (shipped image %s)\n", companion.c_str(), e.what(), shipped.c_str());
      return 1;
    }
  }
  if (argc != 3 || (std::string(argv[1]) != "--dxe" && std::string(argv[1]) != "--pei")) {
    std::fprintf(stderr, "image-check: usage: image-check --dxe FILE | --pei FILE | --companion SHIPPED DEBUG\n");
    return 1;
  }
  const std::string kind = argv[1], file = argv[2];
  try {
    const std::vector<std::uint8_t> data = pecoff::readFile(file);
    if (kind == "--dxe") {
      checkDxe(data);
    } else {
      checkPei(data);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "image-check: %s: %s\n", file.c_str(), e.what());
    return 1;
  }
}

// te-convert IN OUT: converts an IA-32 PE32 image into a TE image (PI TE image
// format). Everything before the section table (DOS header,
// stub, PE signature, COFF and optional headers) is replaced by the 40-byte TE
// header; StrippedSize is the number of bytes removed, i.e. the file offset
// of the section table, so a PE file offset X lies at TE offset
// X - StrippedSize + 40. The section table, the section data, the base
// relocations and the debug data are kept byte for byte; ImageBase and the
// RVAs are unchanged (fix-ups still refer to the PE ImageBase).
//
// The image must have FileAlignment == SectionAlignment (and file offset ==
// RVA for every section) so that the TE file can run in place.
//
// Errors: one line "te-convert: FILE: reason" on stderr, exit status 1, no
// output file left behind.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pecoff/pecoff.hpp"

namespace {

using pecoff::Error;
using pecoff::hex;

const char* directoryName(unsigned i) {
  static const char* const names[] = {
      "export", "import",       "resource",       "exception", "certificate", "base relocation",
      "debug",  "architecture", "global pointer", "TLS",       "load config", "bound import",
      "IAT",    "delay import", "CLR runtime",    "reserved"};
  return i < 16 ? names[i] : "?";
}

std::vector<std::uint8_t> convert(const std::vector<std::uint8_t>& in) {
  const pecoff::Bytes bytes(in);
  const pecoff::Image pe = pecoff::parse(bytes);
  if (pe.format != pecoff::Format::Pe32) {
    throw Error(std::string("not a PE32 image (found ") + pecoff::formatName(pe.format) +
                "); only IA-32 PE32 images can be converted to TE");
  }
  if (pe.machine != pecoff::kMachineI386) {
    throw Error("machine " + hex(pe.machine) + " is not IA-32 (0x14c)");
  }
  if (pe.fileAlignment != pe.sectionAlignment) {
    throw Error("FileAlignment " + hex(pe.fileAlignment) + " differs from SectionAlignment " +
                hex(pe.sectionAlignment) + ": a TE image must run in place (link with /align:N /filealign:N)");
  }
  for (const pecoff::Section& s : pe.sections) {
    if (s.sizeOfRawData != 0 && s.pointerToRawData != s.virtualAddress) {
      throw Error("section '" + s.name + "' file offset " + hex(s.pointerToRawData) + " differs from its RVA " +
                  hex(s.virtualAddress) + ": the TE image could not run in place");
    }
  }
  if (pe.sections.size() > 0xFF) throw Error("too many sections for TE (" + std::to_string(pe.sections.size()) + ")");
  if (pe.subsystem > 0xFF) throw Error("subsystem " + std::to_string(pe.subsystem) + " does not fit in a TE header");
  for (unsigned i = 0; i < pecoff::kMaxDirectories; ++i) {
    if (i == pecoff::kDirBaseReloc || i == pecoff::kDirDebug) continue;
    const pecoff::DataDirectory& d = pe.directory(i);
    if (!d.empty()) {
      throw Error(std::string(directoryName(i)) + " directory (RVA " + hex(d.virtualAddress) + ", size " + hex(d.size) +
                  ") cannot be carried in a TE image");
    }
  }
  if (pe.sections.empty()) throw Error("no sections: there is nothing to run in place");
  const std::size_t stripped = pe.sectionTableOffset;

  // Validate the relocations now so that a broken table fails here, not at
  // load time. A fix-up inside the headers would patch bytes that the TE
  // image no longer has. (The parser keeps sections in ascending address
  // order: the first one starts lowest.)
  const std::uint32_t firstSection = pe.sections.front().virtualAddress;
  for (const pecoff::Relocation& r : pecoff::relocations(pe, bytes)) {
    if (r.rva < firstSection)
      throw Error("relocation at RVA " + hex(r.rva) + " lies in the headers that a TE image strips");
  }

  if (stripped > 0xFFFF) throw Error("headers too large for TE (section table at " + hex(stripped) + ")");

  pecoff::TeHeader te;
  te.machine = pe.machine;
  te.numberOfSections = static_cast<std::uint8_t>(pe.sections.size());
  te.subsystem = static_cast<std::uint8_t>(pe.subsystem);
  te.strippedSize = static_cast<std::uint16_t>(stripped);
  te.addressOfEntryPoint = pe.entryRva;
  te.baseOfCode = pe.baseOfCode;
  te.imageBase = pe.imageBase;
  te.baseRelocation = pe.directory(pecoff::kDirBaseReloc);
  te.debug = pe.directory(pecoff::kDirDebug);

  std::vector<std::uint8_t> out;
  out.reserve(pecoff::kTeHeaderSize + in.size() - stripped);
  const auto header = te.encode();
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(stripped), in.end());

  // The result must parse as a consistent TE image.
  pecoff::Image check;
  std::vector<pecoff::Relocation> relocations;  // the output's own table, as a loader finds it
  try {
    check = pecoff::parseTe(out);
    relocations = pecoff::relocations(check, out);
  } catch (const Error& e) {
    throw Error(std::string("internal error, produced TE image is invalid: ") + e.what());
  }
  // A TE image ends with its last section: an entry point or a fix-up past
  // it lies in nothing.
  if (check.entryRva >= check.sizeOfImage)
    throw Error("entry point RVA " + hex(check.entryRva) + " lies beyond the last section");
  for (const pecoff::Relocation& r : relocations) {
    if (static_cast<std::uint64_t>(r.rva) + 4 > check.sizeOfImage)
      throw Error("relocation at RVA " + hex(r.rva) + " lies beyond the last section");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "te-convert: usage: te-convert IN.pe32 OUT.te\n");
    return 1;
  }
  const std::string in = argv[1], out = argv[2];
  std::string current = in;
  try {
    std::vector<std::uint8_t> data = pecoff::readFile(in);
    std::vector<std::uint8_t> te = convert(data);
    current = out;
    pecoff::writeFile(out, te);
    return 0;
  } catch (const std::exception& e) {
    // Never leave a stale output behind a failed conversion.
    std::error_code ec;
    if (current == in && !std::filesystem::equivalent(in, out, ec)) std::filesystem::remove(out, ec);
    std::fprintf(stderr, "te-convert: %s: %s\n", current.c_str(), e.what());
    return 1;
  }
}

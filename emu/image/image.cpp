/*
 * Loads a PE or TE firmware image into a flat memory copy, as it would look at a chosen base
 * address, and reads its symbols from the linker map. load() parses and checks the file, copies
 * headers and sections, applies relocations, finds the entry point and finally calls readMap().
 * Sizes and bounds are checked before the copies that depend on them. Failures inside are thrown
 * as pecoff::Error, which loadImage() turns into an ImageError carrying the path. Symbols are
 * stored as absolute addresses for the chosen base, so they hold for that base alone.
 */
#include "emu/image/image.hpp"
#include "emu/image/image_cache.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "pecoff/pecoff.hpp"

namespace emu {

namespace {

using pecoff::hex;

// Largest image the loader accepts; guards against absurd header values.
constexpr std::uint64_t kMaxImageSize = 256ull << 20;

[[noreturn]] void fault(const std::string& msg) { throw pecoff::Error(msg); }

bool isHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Expects text that isHex() has accepted, since other characters would give meaningless digits.
// The callers also limit it to 16 digits, as a longer number would lose its top bits.
std::uint64_t parseHex(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) {
    int d = c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

// "0001:00000011" (section:offset)
bool isSectionOffset(std::string_view s) {
  auto colon = s.find(':');
  return colon == 4 && s.size() == 13 && isHex(s.substr(0, 4)) && isHex(s.substr(5));
}

// Undecorated alias of an IA-32 name (leading '_' already removed):
// "Foo@8" (stdcall) or "@Foo@8" (fastcall) -> "Foo"; empty when none.
std::string undecorated(const std::string& name) {
  std::string n = name;
  if (!n.empty() && n[0] == '@') n.erase(0, 1);
  auto at = n.rfind('@');
  // Needs a non-empty name before the last '@' and at least one digit after it.
  if (at == std::string::npos || at == 0 || at + 1 == n.size()) return {};
  if (!std::all_of(n.begin() + static_cast<std::ptrdiff_t>(at) + 1, n.end(),
                   [](unsigned char c) { return std::isdigit(c) != 0; }))
    return {};
  n.resize(at);
  // A remaining '@' or '?', as in C++ mangled names, means this is no plain C name, so it gets no
  // alias.
  if (n.find('@') != std::string::npos || n.find('?') != std::string::npos) return {};
  return n;
}

// Reads an lld-link map file. Lines of interest:
//   " Preferred load address is 0000000180000000"
//   " 0001:00000011       BoardDxeEntry              0000000180001011     a.obj"
// (both under "Publics by Value" and "Static symbols"). The Rva+Base column
// minus the preferred load address is the symbol's RVA.
std::map<std::string, std::uint64_t, std::less<>> readMap(const std::filesystem::path& mapPath, bool ia32,
                                                          std::uint64_t imageBase, std::uint64_t sizeOfImage) {
  // The error_code overloads report failure by their result. The throwing ones would raise
  // filesystem_error, which loadImage() does not convert.
  std::error_code ec;
  if (!std::filesystem::exists(mapPath, ec)) fault("no map file " + mapPath.string() + " beside the image");
  std::ifstream in(mapPath);
  if (!in || !std::filesystem::is_regular_file(mapPath, ec)) fault("cannot read map file " + mapPath.string());
  const std::string mapName = mapPath.filename().string();
  std::optional<std::uint64_t> preferred;
  std::map<std::string, std::uint64_t, std::less<>> exact, aliases;
  std::set<std::string, std::less<>> ambiguous, ambiguousAliases;
  std::string line;
  unsigned lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::istringstream ls(line);
    std::vector<std::string> tok;
    for (std::string t; ls >> t;) tok.push_back(t);
    if (tok.size() == 5 && tok[0] == "Preferred" && tok[1] == "load" && tok[2] == "address") {
      if (!isHex(tok[4]) || tok[4].size() > 16) {
        fault(mapName + " line " + std::to_string(lineNo) + ": bad preferred load address '" + tok[4] + "'");
      }
      preferred = parseHex(tok[4]);
      continue;
    }
    if (tok.size() < 3 || !isSectionOffset(tok[0]) || !isHex(tok[2]) || tok[2].size() < 8 || tok[2].size() > 16)
      continue;
    if (!preferred) fault(mapName + " line " + std::to_string(lineNo) + ": symbol before the preferred load address");
    const std::uint64_t addr = parseHex(tok[2]);
    // Section 0000 holds absolute symbols, which need not be addresses in the image. One below the
    // base is skipped, because the check that follows would reject the whole map.
    if (tok[0].compare(0, 4, "0000") == 0 && addr < *preferred) continue;  // absolute symbol
    // A symbol names a byte of the image: its RVA is below SizeOfImage.
    if (addr < *preferred || addr - *preferred >= sizeOfImage) {
      fault(mapName + " line " + std::to_string(lineNo) + ": symbol '" + tok[1] + "' at " + hex(addr) +
            " lies outside the image (stale map file?)");
    }
    // Moves the symbol to the chosen base: 0x180001011 with preferred base 0x180000000 has RVA
    // 0x1011, and at base 0x10000000 becomes 0x10001011.
    const std::uint64_t abs = imageBase + (addr - *preferred);
    std::string name = tok[1];
    if (ia32 && name.size() > 1 && name[0] == '_') name.erase(0, 1);
    if (auto it = exact.find(name); it != exact.end()) {
      // Repeating a name at the same address is harmless. A name with two addresses is only marked
      // here and stays in the map, so that further repeats are still compared with it.
      if (it->second != abs) ambiguous.insert(name);
    } else {
      exact.emplace(name, abs);
    }
    if (ia32) {
      // The leading underscore is already gone, so "_Foo@8" is stored as "Foo@8" and also gets the
      // alias "Foo".
      std::string alias = undecorated(name);
      if (!alias.empty()) {
        if (auto it = aliases.find(alias); it != aliases.end()) {
          if (it->second != abs) ambiguousAliases.insert(alias);
        } else {
          aliases.emplace(alias, abs);
        }
      }
    }
  }
  if (in.bad()) fault("cannot read map file " + mapPath.string());
  if (!preferred) fault(mapName + ": no \"Preferred load address\" line (not an lld-link map file?)");
  // Erasing waits until the whole file is read; done earlier, a third occurrence would be added
  // again as if it were unique.
  for (const auto& n : ambiguous) exact.erase(n);
  for (const auto& [alias, abs] : aliases) {
    // The second test matters because an ambiguous exact name was just erased. Without it, an
    // alias of that spelling would fill the gap and give the name one arbitrary address.
    if (ambiguousAliases.count(alias) != 0 || ambiguous.count(alias) != 0) continue;
    exact.emplace(alias, abs);  // an exact name of the same spelling wins
  }
  return exact;
}

LoadedImage load(const std::filesystem::path& path, std::uint64_t imageBase, MapFile map) {
  const std::vector<std::uint8_t> file = pecoff::readFile(path.string());
  const pecoff::Bytes bytes(file);
  const pecoff::Image img = pecoff::parse(bytes);

  LoadedImage out;
  out.path = path;
  out.is64 = img.is64();
  out.isTe = img.isTe();
  out.imageBase = imageBase;
  if (img.is64()) {
    if (img.machine != pecoff::kMachineAmd64) fault("PE32+ image for machine " + hex(img.machine) + ", not AMD64");
  } else if (img.machine != pecoff::kMachineI386) {
    fault(std::string(pecoff::formatName(img.format)) + " image for machine " + hex(img.machine) + ", not IA-32");
  }
  if (img.sizeOfImage == 0 || img.sizeOfImage > kMaxImageSize) {
    fault("image size " + hex(img.sizeOfImage) + " is out of range");
  }
  if (!img.is64() && imageBase + img.sizeOfImage > 0x1'0000'0000ull) {
    fault("load address " + hex(imageBase) + " puts the IA-32 image beyond 4 GiB");
  }
  // Written as a subtraction so that the test itself cannot wrap. It also catches a base so high
  // that the sum in the IA-32 check wrapped to a small value.
  if (imageBase > ~0ull - img.sizeOfImage) fault("load address " + hex(imageBase) + " overflows");

  // RVA of the first byte of `memory`: 0 for PE (headers at RVA 0), and for
  // TE the RVA the TE header takes in place of the stripped PE headers.
  const std::uint32_t memRva = img.isTe() ? img.strippedSize - static_cast<std::uint32_t>(pecoff::kTeHeaderSize) : 0;
  const std::uint32_t headerBytes =
      img.isTe() ? img.sizeOfHeaders : std::min<std::uint32_t>(img.sizeOfHeaders, img.sizeOfImage);
  if (img.sizeOfImage < memRva + headerBytes) fault("image ends inside its headers");
  // For a TE image the memory starts partway into the RVA space: 0x200 stripped bytes and a
  // 40-byte TE header give memRva 0x1D8. Indexes into memory are therefore RVAs minus memRva.
  out.loadAddress = imageBase + memRva;
  // The zero fill supplies the gaps between sections and whatever part of a section has no file
  // data.
  out.memory.assign(img.sizeOfImage - memRva, 0);
  std::copy_n(file.begin(), headerBytes, out.memory.begin());
  for (const pecoff::Section& s : img.sections) {
    if (s.virtualAddress < memRva + headerBytes) {
      fault("section '" + s.name + "' at RVA " + hex(s.virtualAddress) + " overlaps the headers");
    }
    // Raw data can be padded beyond the section's memory size, so the smaller size is copied: raw
    // 0x200 with memory size 0x134 copies 0x134 bytes.
    const std::uint32_t n = std::min(s.sizeOfRawData, s.memorySize());
    if (n != 0) {
      auto src = file.begin() + static_cast<std::ptrdiff_t>(img.rawDataOffset(s));
      std::copy_n(src, n, out.memory.begin() + (s.virtualAddress - memRva));
    }
    ImageSection sec;
    sec.name = s.name;
    sec.address = imageBase + s.virtualAddress;
    sec.size = s.memorySize();
    sec.read = s.readable();
    sec.write = s.writable();
    sec.execute = s.executable();
    out.sections.push_back(std::move(sec));
  }

  // Base relocations: add (actual - preferred) base to every fix-up.
  const std::uint64_t delta = imageBase - img.imageBase;
  const std::span<std::uint8_t> mem(out.memory);
  for (const pecoff::Relocation& r : pecoff::relocations(img, bytes)) {
    std::size_t width = 0;
    // The fix-up width must match the image: 64-bit fix-ups for PE32+, 32-bit ones otherwise. Any
    // other type stops the load, as skipping it would leave a stale address behind.
    if (r.type == pecoff::kRelDir64 && img.is64()) {
      width = 8;
    } else if (r.type == pecoff::kRelHighLow && !img.is64()) {
      width = 4;
    } else {
      fault(std::string("unsupported relocation type ") + std::to_string(r.type) + " (" +
            pecoff::relocationTypeName(r.type) + ") at RVA " + hex(r.rva));
    }
    // The lower bound is tested first so that the subtraction cannot wrap, and adding width keeps
    // the last byte of the fix-up inside memory.
    if (r.rva < memRva || r.rva - memRva + width > out.memory.size()) {
      fault("relocation at RVA " + hex(r.rva) + " lies outside the image");
    }
    const std::size_t off = r.rva - memRva;
    if (width == 8) {
      pecoff::writeU64(mem, off, pecoff::readU64(mem, off, "relocation target") + delta);
    } else {
      // A lower load base works through wraparound. Moving from 0x400000 to 0x300000 makes delta
      // 0xFFFFFFFFFFF00000, and a target of 0x401000 becomes 0x301000 after truncation to 32 bits.
      pecoff::writeU32(mem, off, static_cast<std::uint32_t>(pecoff::readU32(mem, off, "relocation target") + delta));
    }
  }

  // An entry point within the headers is refused too, which includes an RVA of 0.
  if (img.entryRva < memRva + headerBytes || img.entryRva >= img.sizeOfImage) {
    fault("entry point RVA " + hex(img.entryRva) + " lies outside the image");
  }
  out.entry = imageBase + img.entryRva;

  std::filesystem::path mapPath = path;
  mapPath.replace_extension(".map");
  std::error_code ec;
  // A required map that is missing makes readMap() fail. An optional one may be absent, leaving
  // symbols empty, but if it exists it must still parse.
  if (map == MapFile::Required || std::filesystem::exists(mapPath, ec)) {
    out.symbols = readMap(mapPath, !img.is64(), imageBase, img.sizeOfImage);
  }
  return out;
}

}  // namespace

std::uint64_t LoadedImage::symbol(std::string_view name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) {
    // readMap() drops names with conflicting addresses, so a failed lookup cannot tell an
    // ambiguous name from an unknown one and the message allows for both.
    throw ImageError(path.string() + ": symbol '" + std::string(name) + "' is not in the map file" +
                     (symbols.empty() ? " (no map file loaded)" : " (or is ambiguous)"));
  }
  return it->second;
}

LoadedImage loadImage(const std::filesystem::path& path, std::uint64_t imageBase, MapFile map) {
  try {
    return cachedImage(path, imageBase, map, [&] { return load(path, imageBase, map); });
  } catch (const pecoff::Error& e) {
    // Adds the image path here, so the messages built during loading need not repeat it.
    throw ImageError(path.string() + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw ImageError(path.string() + ": out of memory");
  }
}

}  // namespace emu

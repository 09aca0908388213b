/*
 * Builds firmware files around finished images, and the INF text that describes them. An image is
 * parsed first, so a wrong format is refused before any section is made; sections are then
 * appended in order to one data buffer, which makeFile wraps with the module's GUID, type and
 * attributes. PEIM files need extra care, since padding and the file's alignment attribute
 * together decide where the TE image base falls.
 */
#include "module_files.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "error.hpp"
#include "ffs_file.hpp"
#include "module_guids.h"
#include "pi.hpp"

namespace fwfs {

namespace {

constexpr std::size_t kPageSize = 0x1000;

// Turns a pecoff::Error into this tool's Error, with `what` in front to tell which input failed.
pecoff::Image parseImage(Bytes image, const char* what) {
  try {
    return pecoff::parse(pecoff::Bytes(image.data(), image.size()));
  } catch (const pecoff::Error& e) {
    throw Error(fmt::format("{}: {}", what, e.what()));
  }
}

}  // namespace

std::optional<ModuleInfo> boardModule(std::string_view name) {
  if (name == "BoardPei") return ModuleInfo{"BoardPei", Guid::from(boardfiles::kBoardPeiFile), ModuleKind::Peim};
  if (name == "BoardDxe") return ModuleInfo{"BoardDxe", Guid::from(boardfiles::kBoardDxeFile), ModuleKind::Driver};
  return std::nullopt;
}

Buffer alwaysTrueDepex() { return {pi::kDepexTrue, pi::kDepexEnd}; }

std::size_t teSectionAlignment(const pecoff::Image& te) {
  std::size_t align = kPageSize;
  // The lowest set bit of an address is its alignment: 0x1240 gives 0x40. Address 0 is a multiple
  // of every power of two and sets no limit; with no other address the page size stands.
  for (const pecoff::Section& s : te.sections) {
    if (s.virtualAddress != 0)
      align = std::min<std::size_t>(align, std::size_t{1} << std::countr_zero(s.virtualAddress));
  }
  return align;
}

Buffer makePeimFile(const ModuleInfo& module, Bytes te, Bytes depex) {
  const pecoff::Image image = parseImage(te, "TE image");
  if (!image.isTe()) throw Error(fmt::format("a PEIM file takes a TE image, not {}", pecoff::formatName(image.format)));
  if (depex.empty() || depex.back() != pi::kDepexEnd) throw Error("dependency expression does not end with END (0x08)");

  Buffer data;
  appendSection(data, makeSection(pi::kSectionPeiDepex, depex));
  // The search below starts from data.size(), so that must already be an offset where a section
  // can start.
  data.resize(alignUp(data.size(), pi::kSectionAlignment), 0);

  // The image base lies 40 - StrippedSize bytes from the TE header, which
  // follows the 4-byte section header: choose the section's offset (from the
  // aligned file data) so that the image base is aligned.
  const std::size_t align = teSectionAlignment(image);
  const std::size_t baseFromSection = pi::kSectionHeaderSize + pecoff::kTeHeaderSize;  // minus StrippedSize
  std::size_t at = data.size();
  if (align > pi::kSectionAlignment) {
    // The search moves in steps of 4, so it could never reach an aligned base, and would not end,
    // if this remainder were not 0.
    if ((image.strippedSize - baseFromSection) % pi::kSectionAlignment != 0) {
      throw Error(fmt::format("TE image with StrippedSize {:#x} cannot be given a {:#x}-aligned image base",
                              image.strippedSize, align));
    }
    while ((at + baseFromSection + align - image.strippedSize % align) % align != 0) at += pi::kSectionAlignment;
  }
  if (at != data.size()) {
    const std::size_t pad = at - data.size();  // a multiple of 4, so at least a section header
    appendSection(data, makeSection(pi::kSectionRaw, Buffer(pad - pi::kSectionHeaderSize, 0)));
  }
  appendSection(data, makeSection(pi::kSectionTe, te));
  appendSection(data, makeUserInterfaceSection(module.name));
  appendSection(data, makeVersionSection(0, kModuleVersion));
  // `at` was counted from the start of the file data, so the base is aligned only if that start is
  // aligned to `align` too.
  const std::uint8_t attributes = static_cast<std::uint8_t>(pi::kAttribChecksum | alignmentAttribute(align));
  return makeFile(module.file, pi::kFileTypePeim, attributes, data, false);
}

Buffer makeDriverFile(const ModuleInfo& module, Bytes pe32) {
  const pecoff::Image image = parseImage(pe32, "PE32 image");
  if (image.isTe()) throw Error("a DRIVER file takes a PE32 or PE32+ image, not TE");
  Buffer data;
  appendSection(data, makeSection(pi::kSectionPe32, pe32));
  appendSection(data, makeUserInterfaceSection(module.name));
  appendSection(data, makeVersionSection(0, kModuleVersion));
  // No data alignment is requested here, unlike for a PEIM file.
  return makeFile(module.file, pi::kFileTypeDriver, pi::kAttribChecksum, data, false);
}

std::string makeBinaryInf(const ModuleInfo& m) {
  const bool peim = m.kind == ModuleKind::Peim;
  // The chosen block goes in as the last argument, after [Defines], so its header opens a new INF
  // section.
  std::string binaries = peim ? fmt::format("[Binaries.IA32]\n  TE|{0}.te|*\n  PEI_DEPEX|{0}.depex|*\n", m.name)
                              : fmt::format("[Binaries.X64]\n  PE32|{}.efi|*\n", m.name);
  return fmt::format(
      "## @file\n"
      "#  {0}: prebuilt {1}, taken into a platform's firmware volume as it is.\n"
      "##\n"
      "\n"
      "[Defines]\n"
      "  INF_VERSION    = 0x00010005\n"
      "  BASE_NAME      = {0}\n"
      "  FILE_GUID      = {2}\n"
      "  MODULE_TYPE    = {3}\n"
      "  VERSION_STRING = {4}\n"
      "\n"
      "{5}",
      m.name, peim ? "PEI module (IA-32 TE image)" : "DXE driver (x64 PE32+ image)", m.file.str(),
      peim ? "PEIM" : "DXE_DRIVER", kModuleVersion, binaries);
}

}  // namespace fwfs

/*
 * Walks firmware bytes from the outside in and turns what it finds into indented text lines.
 * listFirmware looks for volumes and falls back to a single file; Lister then descends from volume
 * to file to sections, and from a section back into a nested volume or section list. Parse errors
 * met on the way down become problem entries, so the walk goes on with what follows. All levels
 * append to the one `result`, which makes the line order the order of the walk.
 */
#include "report.hpp"

#include <fmt/format.h>

#include "error.hpp"
#include "ffs_file.hpp"
#include "lzma_codec.hpp"
#include "pecoff/pecoff.hpp"
#include "pi.hpp"
#include "volume.hpp"

namespace fwfs {

namespace {

class Lister {
 public:
  Listing result;

  void volume(Bytes fv, std::size_t offset, int depth) {
    VolumeView v;
    // A volume that makes parseVolume throw gets one problem line and none of its files; faults
    // that parsing could step over arrive in v.problems and are listed with the files.
    try {
      v = parseVolume(fv);
    } catch (const std::exception& e) {
      problem(depth, fmt::format("volume at {:#x}: {}", offset, e.what()));
      return;
    }
    line(depth, fmt::format("volume {} at {:#x}: {}, {:#x} bytes, {:#x} free from {:#x}, erase polarity {}, "
                            "alignment {:#x}",
                            v.label(), offset,
                            v.fileSystem == pi::kFfs2FileSystem   ? "FFS2"
                            : v.fileSystem == pi::kFfs3FileSystem ? "FFS3"
                                                                  : "no file system",
                            v.length, v.length - v.freeOffset, v.freeOffset, v.erasePolarity() ? 1 : 0, v.alignment()));
    for (const std::string& p : v.problems) problem(depth + 1, p);
    for (const FileView& f : v.files) file(f, depth + 1, v.erasePolarity(), false);
  }

  void file(const FileView& f, int depth, bool erasePolarity, bool lone) {
    line(depth,
         fmt::format("file {} at {:#x}: {} ({:#04x}), {:#x} bytes, attributes {:#04x}, data alignment {:#x}",
                     f.name.str(), f.offset, fileTypeName(f.type), f.type, f.size, f.attributes, f.dataAlignment()));
    // Inside a volume the polarity is known and the faults stand; for a lone file they are dropped
    // if the opposite polarity gives none.
    std::vector<std::string> faults = f.problems(erasePolarity);
    // A lone file may have been written for either erase polarity.
    if (lone && !faults.empty() && f.problems(!erasePolarity).empty()) faults.clear();
    for (const std::string& p : faults) problem(depth + 1, p);
    if (!f.hasSections()) return;
    sections(f.data, depth + 1);
  }

  void sections(Bytes list, int depth) {
    std::vector<SectionView> all;
    // parseSections returns the whole list or throws, so after a malformed section none of the
    // list is shown, not even the sections before it.
    try {
      all = parseSections(list);
    } catch (const std::exception& e) {
      problem(depth, e.what());
      return;
    }
    for (const SectionView& s : all) section(s, depth);
  }

 private:
  void line(int depth, const std::string& text) { result.lines.push_back(std::string(2 * depth, ' ') + text); }
  void problem(int depth, const std::string& text) {
    line(depth, "! " + text);
    result.problems.push_back(text);
  }

  void section(const SectionView& s, int depth) {
    // `what` grows as fields are decoded, so a failure below can still print the part already
    // known ahead of its problem line.
    std::string what =
        fmt::format("section {} ({:#04x}) at {:#x}, {:#x} bytes", sectionTypeName(s.type), s.type, s.offset, s.size);
    try {
      switch (s.type) {
        case pi::kSectionUserInterface: what += fmt::format(": \"{}\"", ucs2String(s.body)); break;
        case pi::kSectionVersion:
          if (s.body.size() < 2) throw Error("version section without a build number");
          // The build number is stored low byte first: bytes 02 01 give 0x102, printed as 258.
          what += fmt::format(": build {}, \"{}\"", s.body[0] | s.body[1] << 8, ucs2String(s.body.subspan(2)));
          break;
        case pi::kSectionPeiDepex:
        case pi::kSectionDxeDepex:
        case pi::kSectionMmDepex: what += fmt::format(": {:02x}", fmt::join(s.body, " ")); break;
        case pi::kSectionTe:
        case pi::kSectionPe32: {
          const pecoff::Image image = pecoff::parse(pecoff::Bytes(s.body.data(), s.body.size()));
          what += fmt::format(": {} image, machine {:#06x}, image base {:#x}, entry RVA {:#x}",
                              pecoff::formatName(image.format), image.machine, image.imageBase, image.entryRva);
          break;
        }
        case pi::kSectionGuidDefined:
          what += fmt::format(": {}, attributes {:#06x}", s.definitionGuid.str(), s.guidedAttributes);
          break;
        default: break;
      }
    } catch (const std::exception& e) {
      line(depth, what);
      problem(depth + 1, fmt::format("{} section at {:#x}: {}", sectionTypeName(s.type), s.offset, e.what()));
      return;
    }
    line(depth, what);
    if (s.type == pi::kSectionVolumeImage) {
      if (looksLikeVolume(s.body, 0)) {
        // Offsets inside the nested volume start again at 0, since its body is handed on by
        // itself.
        volume(s.body, 0, depth + 1);
      } else {
        problem(depth + 1, fmt::format("volume image section at {:#x} holds no volume", s.offset));
      }
    } else if (s.type == pi::kSectionGuidDefined && s.definitionGuid == pi::kLzmaCustomDecompress) {
      try {
        const Buffer plain = lzmaDecompress(s.guidedData());
        line(depth + 1, fmt::format("LZMA data, {:#x} bytes uncompressed", plain.size()));
        // `plain` has to outlive this call because the nested section views point into it;
        // `result` keeps only strings.
        sections(plain, depth + 1);
      } catch (const Error& e) {
        problem(depth + 1, fmt::format("LZMA section at {:#x}: {}", s.offset, e.what()));
      }
    } else if (s.type == pi::kSectionGuidDefined && (s.guidedAttributes & pi::kGuidedProcessingRequired) == 0) {
      // Without the processing-required bit the data can be read as a section list as it stands.
      // Other guided sections, LZMA aside, show only their header line.
      sections(s.guidedData(), depth + 1);
    }
  }
};

}  // namespace

Listing listFirmware(Bytes data) {
  Lister l;
  if (data.empty()) throw Error("empty file");
  // Volumes one after another, or wherever a header is found.
  bool any = false;
  for (std::size_t off = 0; off < data.size();) {
    if (!looksLikeVolume(data, off)) {
      // Bytes outside a volume are stepped over without a line in the listing.
      off += pi::kVolumeFileAlignment;
      continue;
    }
    // looksLikeVolume has checked that this length covers the header and fits the remaining data,
    // so subspan stays in range and `off` advances.
    const std::size_t length = static_cast<std::size_t>(pecoff::readU64(data, off + 0x20, "volume header"));
    l.volume(data.subspan(off, length), off, 0);
    any = true;
    // Skipping the whole volume, parsed or not, keeps volumes nested inside it from being listed
    // again at the top level.
    off += length;
  }
  if (any) return l.result;
  const FileView f = [&] {
    try {
      return parseFile(data, 0);
    } catch (const Error& e) {
      throw Error(std::string("neither a firmware volume nor an FFS file: ") + e.what());
    }
  }();
  if (f.size != data.size()) {
    // This mismatch goes into `problems` only, without a line in the tree.
    l.result.problems.push_back(fmt::format("file holds {:#x} bytes, its header says {:#x}", data.size(), f.size));
  }
  l.file(f, 0, false, true);
  return l.result;
}

}  // namespace fwfs

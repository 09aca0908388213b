/*
 * Inserts PEIM files into the volume that holds the PEI core, however deeply it is nested in an
 * image. insertFiles checks the files by themselves, then the Editor descends: inVolume and
 * inSections call each other, and an empty result means that the PEI core was not found there. At
 * the core's volume editPeiVolume does the edit, and on the way back each level re-encodes its
 * container around the changed bytes. The levels share the report, whose path grows from the
 * inside out, and the lists of skipped sections and volume faults.
 */
#include "insert.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "error.hpp"
#include "ffs_file.hpp"
#include "lzma_codec.hpp"
#include "pecoff/pecoff.hpp"
#include "pi.hpp"
#include "rebase.hpp"
#include "volume.hpp"

namespace fwfs {

namespace {

// The name is for messages, so a section list that cannot be parsed falls back to the GUID instead
// of hiding the fault being reported.
std::string nameOf(const FileView& f) {
  try {
    for (const SectionView& s : parseSections(f.data)) {
      if (s.type == pi::kSectionUserInterface) return fmt::format("{} ({})", f.name.str(), ucs2String(s.body));
    }
  } catch (const Error&) {
  }
  return f.name.str();
}

// Replaces file `index` of the volume in `fv` by `file` (encoded and
// sealed), growing into free space or into a pad file that follows it.
// Returns false when it does not fit there.
bool resizeFile(Buffer& fv, const VolumeView& v, std::size_t index, Bytes file) {
  // `v` supplies the offsets, so it must describe the layout `fv` still has.
  const FileView& f = v.files[index];
  std::size_t limit = v.length;
  bool freeTail = true;  // the region ends in the volume's free space
  if (index + 1 < v.files.size()) {
    const FileView& next = v.files[index + 1];
    const bool pad = next.type == pi::kFileTypePad;
    // A pad file at the very end merges with the free space behind it, so the file may grow to the
    // end of the volume.
    if (pad && index + 2 == v.files.size()) {
      limit = v.length;
    } else {
      // The region ends where the next file to be kept starts. That file must not move, so without
      // a pad file there is just the slack before it.
      limit = pad ? v.files[index + 2].offset : next.offset;
      freeTail = false;
    }
  }
  const std::size_t end = alignUp(f.offset + file.size(), pi::kVolumeFileAlignment);
  // The fit is judged on the size before rounding. Should rounding alone pass the limit, the gap
  // counts as 0 rather than wrapping.
  if (f.offset + file.size() > limit) return false;
  const std::size_t gap = end <= limit ? limit - end : 0;
  // What is left before a following file must be covered by a pad file, which needs at least a
  // header of 24 bytes. With the limit at 0x200, an end at 0x1F0 leaves 0x10 and is refused, while
  // 0x1E0 leaves 0x20 and works.
  if (!freeTail && gap != 0 && gap < pi::kFileHeaderSize) return false;
  // Clears the old file and the pad file together, so that the remainder reads as erased. `file`
  // must not point into `fv`, or it would be wiped before the copy.
  std::fill(fv.begin() + static_cast<std::ptrdiff_t>(f.offset), fv.begin() + static_cast<std::ptrdiff_t>(limit),
            v.eraseByte());
  std::copy(file.begin(), file.end(), fv.begin() + static_cast<std::ptrdiff_t>(f.offset));
  if (!freeTail && gap != 0) {
    // Readers step from one file to the next by size, so the pad file leads them to the following
    // file at its old offset.
    const Buffer pad = makePadFile(gap, v.erasePolarity());
    std::copy(pad.begin(), pad.end(), fv.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return true;
}

// A section list with section `i` replaced. Only the last section may
// change its size: the ones after it would move away from their alignment.
Buffer replaceSection(Bytes list, const std::vector<SectionView>& sections, std::size_t i, Bytes section) {
  const SectionView& s = sections[i];
  if (section.size() != s.size && i + 1 != sections.size()) {
    throw Error(fmt::format("{} section at {:#x} changes size from {:#x} to {:#x}, but sections follow it",
                            sectionTypeName(s.type), s.offset, s.size, section.size()));
  }
  Buffer out(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(s.offset));
  out.insert(out.end(), section.begin(), section.end());
  // With an unchanged size the rest of the list is kept byte for byte. Otherwise the section was
  // the last one, and bytes after it, such as padding, are dropped.
  if (section.size() == s.size)
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size), list.end());
  return out;
}

// A GUID-defined section with new data, keeping its header (and any header
// bytes of the definition's own before the data).
Buffer rebuildGuided(Bytes list, const SectionView& s, Bytes data) {
  // `dataOffset` counts from the start of the section, so it covers the section header, the GUID
  // fields and the definition's own header bytes.
  const std::size_t size = s.dataOffset + data.size();
  if (s.headerSize == pi::kSectionHeaderSize && size >= pi::kSectionSizeExtended) {
    // The size no longer fits the short header, so a new section is built. That would lose header
    // bytes of the definition's own, hence the refusal when there are any.
    if (s.dataOffset != pi::kSectionHeaderSize + pi::kGuidDefinedFixedSize) {
      throw Error("GUID-defined section with its own header cannot grow past 16 MiB");
    }
    return makeGuidDefinedSection(s.definitionGuid, s.guidedAttributes, data);
  }
  Buffer out(list.begin() + static_cast<std::ptrdiff_t>(s.offset),
             list.begin() + static_cast<std::ptrdiff_t>(s.offset + s.dataOffset));
  // The copied header still states the old size. The short form has it in the first three bytes,
  // the extended form as 32 bits at offset 4.
  if (s.headerSize == pi::kSectionHeaderSize) {
    out[0] = static_cast<std::uint8_t>(size);
    out[1] = static_cast<std::uint8_t>(size >> 8);
    out[2] = static_cast<std::uint8_t>(size >> 16);
  } else {
    if (size > 0xFFFFFFFFu) throw Error("GUID-defined section grows past 4 GiB");
    pecoff::writeU32(out, 4, static_cast<std::uint32_t>(size));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// One descent through one image. The files, options and report are held by reference and must
// outlive the object. The report's path and the skipped list grow during run and are not reset, so
// an Editor serves a single run.
class Editor {
 public:
  Editor(const std::vector<InsertFile>& files, const InsertOptions& options, InsertReport& report)
      : files_(files), options_(options), report_(report) {}

  // Tries the volumes in the order found and stops at the first that holds the PEI core, directly
  // or nested. A fault thrown in an earlier volume ends the search, even if a later one has the
  // core.
  Buffer run(Bytes image) {
    const std::vector<VolumeAt> volumes = findVolumes(image);
    if (volumes.empty()) throw Error("no firmware volume found in the image");
    for (const VolumeAt& at : volumes) {
      std::optional<Buffer> changed;
      try {
        changed = inVolume(image.subspan(at.offset, at.volume.length));
      } catch (const std::exception& e) {
        throw Error(fmt::format("volume {} at {:#x}: {}", at.volume.label(), at.offset, e.what()));
      }
      if (changed) {
        // The last path entry is the outermost volume, the one whose offset in the image is known
        // here. The entries were added from the inside out, so they are reversed for printing.
        report_.path.back() += fmt::format(" at {:#x}", at.offset);
        std::reverse(report_.path.begin(), report_.path.end());
        Buffer out(image.begin(), image.end());
        // inVolume returns a buffer as long as the volume it was given, so nothing else in the
        // image moves.
        std::copy(changed->begin(), changed->end(), out.begin() + static_cast<std::ptrdiff_t>(at.offset));
        return out;
      }
    }
    std::string why = "no PEI volume (a volume holding the PEI core) found in the image";
    if (!skipped_.empty()) why += "; not looked into: " + fmt::format("{}", fmt::join(skipped_, ", "));
    throw Error(why);
  }

 private:
  // Returns a changed copy of the same length, or nothing when the PEI core is neither in this
  // volume nor below it.
  std::optional<Buffer> inVolume(Bytes fv) {
    const VolumeView v = parseVolume(fv);
    if (!v.holdsFiles) return std::nullopt;
    // Every volume on the way down is rewritten: a fault in one refuses the
    // insertion, found before any work is done.
    const std::size_t depth = unsound_.size();
    if (!v.problems.empty()) unsound_.push_back(fmt::format("volume {}: {}", v.label(), v.problems.front()));
    // Drops this volume's faults again on every way out, exceptions included. A damaged volume
    // beside the path to the PEI core therefore does not block the insertion; one that encloses it
    // does.
    struct Restore {
      std::vector<std::string>& list;
      std::size_t size;
      ~Restore() { list.resize(size); }
    } restore{unsound_, depth};
    const bool pei =
        std::any_of(v.files.begin(), v.files.end(), [](const FileView& f) { return f.type == pi::kFileTypePeiCore; });
    if (pei) {
      // The list is ordered from the outside in, so the outermost fault is reported.
      if (!unsound_.empty()) throw Error(unsound_.front());
      Buffer out = editPeiVolume(fv, v);
      report_.path.push_back("PEI volume " + v.label());
      return out;
    }
    for (std::size_t i = 0; i < v.files.size(); ++i) {
      const FileView& f = v.files[i];
      if (!f.hasSections()) continue;
      std::optional<Buffer> data;
      try {
        data = inSections(f.data);
      } catch (const std::exception& e) {
        throw Error(fmt::format("file {} at {:#x}: {}", f.name.str(), f.offset, e.what()));
      }
      if (!data) continue;
      // Name, type and attributes are kept, while size, checksums and state are worked out anew
      // for the changed data.
      const Buffer file = makeFile(f.name, f.type, f.attributes, *data, v.erasePolarity());
      Buffer out(fv.begin(), fv.end());
      if (!resizeFile(out, v, i, file)) {
        throw Error(
            fmt::format("file {} grows from {:#x} to {:#x} bytes and neither free space nor a pad file "
                        "follows it to make room",
                        f.name.str(), f.size, file.size()));
      }
      report_.path.push_back(fmt::format("{} file {}", fileTypeName(f.type), f.name.str()));
      report_.path.push_back("volume " + v.label());
      // Reads the result back, so that a mistake in the rewriting ends in an error instead of an
      // unsound output.
      const VolumeView rewritten = parseVolume(out);
      if (!rewritten.problems.empty()) {
        throw Error("internal error, the rewritten volume is unsound: " + rewritten.problems.front());
      }
      return out;
    }
    return std::nullopt;
  }

  // Returns the list with one section replaced, or nothing when no section leads to the PEI core.
  // Sections are tried in order and the first hit ends the search.
  std::optional<Buffer> inSections(Bytes list) {
    const std::vector<SectionView> sections = parseSections(list);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const SectionView& s = sections[i];
      if (s.type == pi::kSectionVolumeImage && looksLikeVolume(s.body, 0)) {
        const std::size_t length = static_cast<std::size_t>(pecoff::readU64(s.body, 0x20, "volume header"));
        // The section may be longer than the volume, so the length comes from the volume's own
        // header.
        std::optional<Buffer> fv = inVolume(s.body.subspan(0, length));
        if (!fv) continue;
        Buffer out(list.begin(), list.end());
        // The volume kept its length, so it is overwritten in place, and this level has no size or
        // offset to adjust.
        std::copy(fv->begin(), fv->end(), out.begin() + static_cast<std::ptrdiff_t>(s.offset + s.headerSize));
        report_.path.push_back("volume image section");
        return out;
      }
      if (s.type == pi::kSectionGuidDefined && s.definitionGuid == pi::kLzmaCustomDecompress) {
        const Buffer plain = lzmaDecompress(s.guidedData());
        std::optional<Buffer> inner = inSections(plain);
        // Without a hit the original compressed bytes stay as they are; recompression happens just
        // on the path to the PEI core.
        if (!inner) continue;
        // The old stream's header is handed to the compressor. The packed size usually differs
        // from before, which replaceSection accepts for the last section.
        const Buffer packed = lzmaCompress(*inner, lzmaHeader(s.guidedData()));
        report_.path.push_back("LZMA-compressed section");
        return replaceSection(list, sections, i, rebuildGuided(list, s, packed));
      }
      if (s.type == pi::kSectionGuidDefined) {
        if (s.guidedAttributes & pi::kGuidedProcessingRequired) {
          // The contents cannot be read without the processing this GUID stands for. The section
          // is noted, so that a failed search can say where it did not look.
          skipped_.push_back("GUID-defined section " + s.definitionGuid.str());
          continue;
        }
        std::optional<Buffer> inner = inSections(s.guidedData());
        if (!inner) continue;
        report_.path.push_back("GUID-defined section " + s.definitionGuid.str());
        return replaceSection(list, sections, i, rebuildGuided(list, s, *inner));
      }
      if (s.type == pi::kSectionCompression) {
        // The body starts with a 32-bit uncompressed length and a type byte; type 0 means that the
        // data follows as it is.
        if (s.body.size() < 5) throw Error(fmt::format("compression section at {:#x} is too short", s.offset));
        if (s.body[4] != 0) {
          skipped_.push_back("compressed section (type " + std::to_string(s.body[4]) + ")");
          continue;
        }
        std::optional<Buffer> inner = inSections(s.body.subspan(5));
        if (!inner) continue;
        Buffer body = {0, 0, 0, 0, 0};
        // The length field must match the new contents; the type byte after it stays 0.
        pecoff::writeU32(body, 0, static_cast<std::uint32_t>(inner->size()));
        body.insert(body.end(), inner->begin(), inner->end());
        report_.path.push_back("uncompressed compression section");
        return replaceSection(list, sections, i, makeSection(pi::kSectionCompression, body));
      }
    }
    return std::nullopt;
  }

  // Where the volume runs, from the images of its PEI files: each one's
  // load address less its offset in the volume.
  std::uint64_t volumeBase(const VolumeView& v) {
    // A given address wins, and the images are then not consulted.
    if (options_.volumeBase) return *options_.volumeBase;
    // Keyed by base address, so images that agree share one entry, under the name of the first.
    // More than one entry means that they disagree.
    std::map<std::uint64_t, std::string> bases;
    for (const FileView& f : v.files) {
      if (f.type != pi::kFileTypePeiCore && f.type != pi::kFileTypePeim && f.type != pi::kFileTypeCombinedPeimDriver) {
        continue;
      }
      for (const SectionView& s : parseSections(f.data)) {
        if (s.type != pi::kSectionTe && s.type != pi::kSectionPe32) continue;
        pecoff::Image image;
        try {
          image = pecoff::parse(pecoff::Bytes(s.body.data(), s.body.size()));
        } catch (const pecoff::Error& e) {
          throw Error(fmt::format("image of file {}: {}", nameOf(f), e.what()));
        }
        // The image's own offset adds up the levels around it: a file at 0x1000, its header of
        // 0x18, a section at 0x20 in the data and a section header of 4 give 0x103C. A load
        // address of 0xFFE0103C then puts the volume at 0xFFE00000.
        const std::uint64_t offset = f.offset + f.headerSize + s.offset + s.headerSize;
        bases.emplace(loadAddressOf(image) - offset, nameOf(f));
      }
    }
    if (bases.empty()) {
      throw Error(fmt::format("volume {} holds no PEI image to tell where it runs; give the address", v.label()));
    }
    if (bases.size() > 1) {
      auto a = bases.begin(), b = std::next(a);
      throw Error(fmt::format("images of volume {} disagree about where it runs: {:#x} ({}) and {:#x} ({})", v.label(),
                              a->first, a->second, b->first, b->second));
    }
    return bases.begin()->first;
  }

  // What can only be checked against the volume: names and alignment.
  void checkNewFiles(const VolumeView& v) {
    for (const InsertFile& in : files_) {
      const FileView f = parseFile(in.file, 0);
      if (v.find(f.name)) {
        throw Error(fmt::format("{}: file {} is already in volume {}", in.label, f.name.str(), v.label()));
      }
      // Files are aligned by their offset in the volume, which carries over to memory addresses
      // just as far as the volume itself is aligned.
      if (f.dataAlignment() > v.alignment()) {
        throw Error(fmt::format("{}: data alignment {:#x} exceeds the {:#x} alignment of volume {}", in.label,
                                f.dataAlignment(), v.alignment(), v.label()));
      }
    }
  }

  // Adds the a-priori files' names to the volume's a-priori list: in place
  // when it can grow there, otherwise the old list becomes a pad file and
  // the new one goes to the free space.
  void extendApriori(Buffer& out, const VolumeView& v) {
    std::vector<Guid> add;
    for (const InsertFile& in : files_)
      if (in.apriori) add.push_back(parseFile(in.file, 0).name);
    // Without a-priori files the volume's list is left untouched, and none is created.
    if (add.empty()) return;
    const auto it =
        std::find_if(v.files.begin(), v.files.end(), [](const FileView& f) { return f.name == pi::kPeiAprioriFile; });
    std::vector<Guid> list;
    std::uint8_t attributes = 0;
    if (it != v.files.end()) {
      // The existing entries come first and keep their order, which is the dispatch order; new
      // names go behind them, and one already listed is not repeated.
      list = aprioriList(it->data);
      attributes = it->attributes;
    }
    for (const Guid& g : add)
      if (std::find(list.begin(), list.end(), g) == list.end()) list.push_back(g);
    Buffer raw;
    for (const Guid& g : list) raw.insert(raw.end(), g.bytes.begin(), g.bytes.end());
    const Buffer file = makeFile(pi::kPeiAprioriFile, pi::kFileTypeFreeform, attributes,
                                 makeSection(pi::kSectionRaw, raw), v.erasePolarity());
    if (it != v.files.end()) {
      const std::size_t index = static_cast<std::size_t>(it - v.files.begin());
      if (resizeFile(out, v, index, file)) return;
      // The pad file has exactly the size of the old list, so the files behind it stay where they
      // are.
      const Buffer pad = makePadFile(it->size, v.erasePolarity());
      std::copy(pad.begin(), pad.end(), out.begin() + static_cast<std::ptrdiff_t>(it->offset));
    }
    // `v` was parsed before the edit, but its free offset still holds: a failed resizeFile changes
    // nothing, and the pad file replaced the old list in place.
    placeFile(std::span(out).subspan(0, v.length), v.freeOffset, file, v.erasePolarity());
  }

  // The order matters: the checks and the base address come from the untouched volume, the
  // a-priori list grows next because it may use free space, and the PEIMs follow in what is left.
  // The work is done on a copy, so a failure leaves the input unchanged.
  Buffer editPeiVolume(Bytes fv, const VolumeView& v) {
    checkNewFiles(v);
    report_.volume = v.label();
    report_.volumeBase = volumeBase(v);
    report_.freeBefore = v.length - v.freeOffset;
    Buffer out(fv.begin(), fv.end());
    extendApriori(out, v);
    // The list may have taken free space, so the start of the free space is read again from the
    // edited volume.
    const VolumeView grown = parseVolume(out);
    if (!grown.problems.empty()) {
      throw Error("internal error, the a-priori list left the volume unsound: " + grown.problems.front());
    }
    std::size_t cursor = grown.freeOffset;
    const std::span<std::uint8_t> volume = std::span(out).subspan(0, v.length);
    for (const InsertFile& in : files_) {
      std::size_t at = 0;
      try {
        at = placeFile(volume, cursor, in.file, v.erasePolarity());
      } catch (const Error& e) {
        throw Error(fmt::format("{}: {}", in.label, e.what()));
      }
      const FileView f = parseFile(volume, at);
      PlacedFile placed{f.name, at, 0, in.apriori};
      int images = 0;
      for (const SectionView& s : parseSections(f.data)) {
        if (s.type != pi::kSectionTe && s.type != pi::kSectionPe32) continue;
        // The same sum of offsets as in volumeBase, this time to find the address from the base:
        // base 0xFFE00000 and body 0x103C give 0xFFE0103C.
        const std::size_t body = at + f.headerSize + s.offset + s.headerSize;
        placed.imageAddress = report_.volumeBase + body;
        try {
          // The image is changed inside the volume, after placing, because its address is not
          // known until the file has its position.
          rebaseImage(volume.subspan(body, s.size - s.headerSize), placed.imageAddress);
        } catch (const std::exception& e) {
          throw Error(fmt::format("{}: cannot rebase its image to {:#x}: {}", in.label, placed.imageAddress, e.what()));
        }
        ++images;
      }
      if (images != 1)
        throw Error(fmt::format("{}: holds {} TE or PE32 sections, needs exactly one", in.label, images));
      // Rebasing changed the data, which makes a data checksum stale. Sealing also sets the state
      // for this volume's polarity, which a lone file need not have been written for.
      sealFile(volume.subspan(at, f.size), v.erasePolarity());
      report_.placed.push_back(placed);
      // The next file is placed from the end of this one, so the files keep their given order.
      cursor = at + f.size;
    }
    const VolumeView done = parseVolume(out);
    if (!done.problems.empty())
      throw Error("internal error, the rewritten PEI volume is unsound: " + done.problems.front());
    report_.freeAfter = done.length - done.freeOffset;
    return out;
  }

  const std::vector<InsertFile>& files_;
  const InsertOptions& options_;
  InsertReport& report_;
  // Sections that could not be opened, used for the message when no PEI core is found.
  std::vector<std::string> skipped_;
  std::vector<std::string> unsound_;  // faults of the volumes on the way down
};

}  // namespace

// Several raw sections are joined in order. An empty raw section gives an empty list, while a file
// without any raw section is an error.
std::vector<Guid> aprioriList(Bytes fileData) {
  std::vector<Guid> out;
  bool raw = false;
  for (const SectionView& s : parseSections(fileData)) {
    if (s.type != pi::kSectionRaw) continue;
    raw = true;
    // A GUID takes 16 bytes, so 48 bytes are three entries and 40 bytes are refused.
    if (s.body.size() % 16 != 0)
      throw Error(fmt::format("a-priori list of {} bytes is not a list of GUIDs", s.body.size()));
    for (std::size_t i = 0; i < s.body.size(); i += 16) out.push_back(guidAt(s.body, i));
  }
  if (!raw) throw Error("a-priori file has no raw section");
  return out;
}

namespace {

// The files on their own, before any work on the image: each one whole and
// sound, a PEIM, and named once.
void checkFiles(const std::vector<InsertFile>& files) {
  std::vector<Guid> seen;
  for (const InsertFile& in : files) {
    const FileView f = [&] {
      try {
        return parseFile(in.file, 0);
      } catch (const Error& e) {
        throw Error(fmt::format("{}: {}", in.label, e.what()));
      }
    }();
    // Bytes after the file's end would otherwise be placed in the volume along with it.
    if (f.size != in.file.size()) {
      throw Error(fmt::format("{}: holds {:#x} bytes, its file header says {:#x}", in.label, in.file.size(), f.size));
    }
    // A lone file may have been written for either erase polarity.
    const std::vector<std::string> p0 = f.problems(false), p1 = f.problems(true);
    // The state byte can match one polarity at most, so just a file that fails under both is
    // faulty. A bad checksum shows up in both lists.
    if (!p0.empty() && !p1.empty()) throw Error(fmt::format("{}: {}", in.label, p0.front()));
    if (f.type != pi::kFileTypePeim) {
      throw Error(fmt::format("{}: a {} file does not belong in the PEI volume; only PEIM files do", in.label,
                              fileTypeName(f.type)));
    }
    if (std::find(seen.begin(), seen.end(), f.name) != seen.end()) {
      throw Error(fmt::format("{}: file {} is given twice", in.label, f.name.str()));
    }
    seen.push_back(f.name);
  }
}

}  // namespace

// The files are checked before the image is looked at. The image is not modified; the result is a
// new buffer. When this throws, `report` may be partly filled and should not be used.
Buffer insertFiles(Bytes image, const std::vector<InsertFile>& files, const InsertOptions& options,
                   InsertReport& report) {
  if (files.empty()) throw Error("no files to insert");
  checkFiles(files);
  Editor editor(files, options, report);
  return editor.run(image);
}

}  // namespace fwfs

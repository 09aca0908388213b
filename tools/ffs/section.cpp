/*
 * Encodes and decodes lists of sections. parseSections steps through a list and returns views into
 * the caller's bytes, which must therefore outlive the result. In the other direction the make
 * functions build a body and pass it to makeSection, which adds the header, and appendSection
 * joins finished sections with padding. Strings are limited to printable ASCII both ways.
 */
#include "section.hpp"

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "error.hpp"
#include "pecoff/pecoff.hpp"
#include "pi.hpp"

namespace fwfs {

namespace {

// Each character becomes its code and a zero byte, and a 16-bit NUL ends the string: "AB" gives 41
// 00 42 00 00 00.
Buffer ucs2(const std::string& s) {
  Buffer out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 0x7E || static_cast<unsigned char>(c) < 0x20) {
      throw Error(fmt::format("name '{}' has a character that is not printable ASCII", s));
    }
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace

// `dataOffset` counts from the section start but `body` begins after the header, hence the
// subtraction: offset 24 with a 4-byte header gives 20. Call it only on GUID-defined sections; on
// others `dataOffset` stays 0 and the difference would wrap.
Bytes SectionView::guidedData() const {
  const std::size_t start = dataOffset - headerSize;  // validated by parseSections
  return body.subspan(start);
}

std::vector<SectionView> parseSections(Bytes list) {
  std::vector<SectionView> out;
  std::size_t off = 0;
  while (off < list.size()) {
    // The tail after the last section may be alignment padding only.
    if (list.size() - off < pi::kSectionHeaderSize) {
      throw Error(fmt::format("section at {:#x}: {} bytes left, too few for a section header", off, list.size() - off));
    }
    SectionView s;
    s.offset = off;
    s.type = list[off + 3];
    std::size_t size = common::loadLe(&list[off], 3);  // 24-bit size
    s.headerSize = pi::kSectionHeaderSize;
    // A 24-bit size of all ones marks the longer header, whose real size is the 32-bit value at
    // offset 4.
    if (size == pi::kSectionSizeExtended) {
      s.headerSize = pi::kSectionHeader2Size;
      if (list.size() - off < s.headerSize) {
        throw Error(fmt::format("section at {:#x}: truncated extended section header", off));
      }
      size = pecoff::readU32(list, off + 4, "extended section header");
    }
    // Without this check the body length below would wrap, and a size of 0 would keep `off` in
    // place for ever.
    if (size < s.headerSize) {
      throw Error(fmt::format("section at {:#x} ({}): size {:#x} is smaller than its header", off,
                              sectionTypeName(s.type), size));
    }
    if (size > list.size() - off) {
      throw Error(fmt::format("section at {:#x} ({}): size {:#x} runs past the end of its list ({:#x} bytes left)", off,
                              sectionTypeName(s.type), size, list.size() - off));
    }
    s.size = size;
    s.body = list.subspan(off + s.headerSize, size - s.headerSize);
    if (s.type == pi::kSectionGuidDefined) {
      if (s.body.size() < pi::kGuidDefinedFixedSize) {
        throw Error(fmt::format("GUID-defined section at {:#x}: {:#x} bytes, too short for its header", off, size));
      }
      s.definitionGuid = guidAt(s.body, 0);
      s.dataOffset = pecoff::readU16(s.body, 16, "GUID-defined section header");
      s.guidedAttributes = pecoff::readU16(s.body, 18, "GUID-defined section header");
      // The data may start later than the fixed fields, which leaves room for extra header bytes,
      // and is empty when the offset equals the size. guidedData relies on the lower bound for its
      // subtraction and on the upper one for its subspan.
      if (s.dataOffset < s.headerSize + pi::kGuidDefinedFixedSize || s.dataOffset > size) {
        throw Error(
            fmt::format("GUID-defined section at {:#x}: data offset {:#x} lies outside the section ({:#x} bytes)", off,
                        s.dataOffset, size));
      }
    }
    out.push_back(s);
    // The last section needs no padding after it: one of 0x15 bytes moves `off` to 0x18, which
    // ends the loop for a list of 0x15 bytes.
    off = alignUp(off + size, pi::kSectionAlignment);
  }
  return out;
}

Buffer makeSection(std::uint8_t type, Bytes body) {
  Buffer out;
  std::size_t size = body.size() + pi::kSectionHeaderSize;
  // The marker cannot serve as a size, hence >=. A body of 0xFFFFFB bytes would come to 0xFFFFFF,
  // so it takes the 8-byte header and the size 0x1000003.
  if (size >= pi::kSectionSizeExtended) {
    size = body.size() + pi::kSectionHeader2Size;
    if (size > 0xFFFFFFFFu) throw Error(fmt::format("section body of {:#x} bytes is too large", body.size()));
    out = {0xFF, 0xFF, 0xFF, type, 0, 0, 0, 0};
    pecoff::writeU32(out, 4, static_cast<std::uint32_t>(size));
  } else {
    // Low byte first: size 0x1234 is stored as 34 12 00.
    out = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16),
           type};
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Buffer makeGuidDefinedSection(const Guid& guid, std::uint16_t attributes, Bytes data) {
  // The data offset depends on which header the size needs.
  const bool extended = data.size() + pi::kSectionHeaderSize + pi::kGuidDefinedFixedSize >= pi::kSectionSizeExtended;
  // The test above must agree with the one in makeSection, which picks the header on its own;
  // otherwise this offset would miss the data by 4 bytes. The result is 24 or 28.
  const std::size_t dataOffset =
      (extended ? pi::kSectionHeader2Size : pi::kSectionHeaderSize) + pi::kGuidDefinedFixedSize;
  Buffer body(guid.bytes.begin(), guid.bytes.end());
  body.resize(pi::kGuidDefinedFixedSize);
  pecoff::writeU16(body, 16, static_cast<std::uint16_t>(dataOffset));
  pecoff::writeU16(body, 18, attributes);
  body.insert(body.end(), data.begin(), data.end());
  return makeSection(pi::kSectionGuidDefined, body);
}

Buffer makeUserInterfaceSection(const std::string& name) { return makeSection(pi::kSectionUserInterface, ucs2(name)); }

Buffer makeVersionSection(std::uint16_t build, const std::string& version) {
  Buffer body = {static_cast<std::uint8_t>(build), static_cast<std::uint8_t>(build >> 8)};
  const Buffer text = ucs2(version);
  body.insert(body.end(), text.begin(), text.end());
  return makeSection(pi::kSectionVersion, body);
}

void appendSection(Buffer& list, Bytes section) {
  // `section` must not be a view into `list`, as resize may move the storage. A list of 0x15 bytes
  // is first padded to 0x18.
  list.resize(alignUp(list.size(), pi::kSectionAlignment), 0);
  list.insert(list.end(), section.begin(), section.end());
}

std::string ucs2String(Bytes body) {
  std::string s;
  // Text after the first NUL is ignored, and so is an odd last byte. An empty body throws, since
  // no NUL is found.
  for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
    const unsigned c = body[i] | body[i + 1] << 8;
    if (c == 0) return s;
    if (c < 0x20 || c > 0x7E) throw Error(fmt::format("string has a character {:#06x} that is not printable ASCII", c));
    s.push_back(static_cast<char>(c));
  }
  throw Error("string is not NUL-terminated");
}

// Gives a name for every value, so parseSections can use it in messages about types that have no
// case here.
const char* sectionTypeName(std::uint8_t type) {
  switch (type) {
    case pi::kSectionCompression: return "compression";
    case pi::kSectionGuidDefined: return "GUID-defined";
    case pi::kSectionDisposable: return "disposable";
    case pi::kSectionPe32: return "PE32";
    case pi::kSectionPic: return "PIC";
    case pi::kSectionTe: return "TE";
    case pi::kSectionDxeDepex: return "DXE dependency";
    case pi::kSectionVersion: return "version";
    case pi::kSectionUserInterface: return "user interface";
    case pi::kSectionCompatibility16: return "compatibility16";
    case pi::kSectionVolumeImage: return "volume image";
    case pi::kSectionFreeformSubtypeGuid: return "freeform subtype GUID";
    case pi::kSectionRaw: return "raw";
    case pi::kSectionPeiDepex: return "PEI dependency";
    case pi::kSectionMmDepex: return "MM dependency";
    default: return "unknown";
  }
}

}  // namespace fwfs

// Sections: the typed pieces of an FFS file's data. Encoding of the
// sections the tool writes and a bounds-checked walk over a section list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "guid.hpp"

namespace fwfs {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

// `v` rounded up to a multiple of `a`: where the next section of a list or
// the next file of a volume may start.
constexpr std::size_t alignUp(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// One section of a list, found in place. Offsets are from the start of the
// list (the file data, or the data of an encapsulating section).
struct SectionView {
  std::size_t offset = 0;      // of the section header
  std::size_t headerSize = 0;  // 4, or 8 with the extended size
  std::size_t size = 0;        // whole section, header included
  std::uint8_t type = 0;
  Bytes body;  // everything after the common header

  // GUID-defined sections only.
  Guid definitionGuid;
  std::uint16_t dataOffset = 0;  // from the start of the section
  std::uint16_t guidedAttributes = 0;
  Bytes guidedData() const;  // the data at dataOffset
};

// Walks a section list: each section 4-byte aligned from the list start,
// sized within the list. Padding between sections may hold any value.
// Throws Error naming the offset of the first malformed section.
std::vector<SectionView> parseSections(Bytes list);

// A section of `type` around `body`, with the extended size header when the
// section would not fit in 24 bits.
Buffer makeSection(std::uint8_t type, Bytes body);
// A GUID-defined section whose data follows its header directly.
Buffer makeGuidDefinedSection(const Guid& guid, std::uint16_t attributes, Bytes data);
// User-interface section: the name as UCS-2 with a terminating NUL.
Buffer makeUserInterfaceSection(const std::string& name);
// Version section: build number, then the version string as UCS-2 with NUL.
Buffer makeVersionSection(std::uint16_t build, const std::string& version);

// Appends `section` to a list, first padding the list with zeros to the
// 4-byte boundary at which the section must start.
void appendSection(Buffer& list, Bytes section);

// Reads the UCS-2 string of a user-interface or version section body
// (throws Error when it is not NUL-terminated or not plain ASCII).
std::string ucs2String(Bytes body);
const char* sectionTypeName(std::uint8_t type);

}  // namespace fwfs

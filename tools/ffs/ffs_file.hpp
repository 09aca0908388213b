// FFS files: encoding with both checksums, and reading back with every
// check a firmware volume reader makes (size, header checksum, data
// checksum, state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "guid.hpp"
#include "section.hpp"

namespace fwfs {

// One file found in place. `offset` is from the start of the buffer it was
// read from (the volume, or a lone .ffs file).
struct FileView {
  std::size_t offset = 0;
  std::size_t headerSize = 0;  // 24, or 32 with the large-file header
  std::size_t size = 0;        // whole file, header included
  Guid name;
  std::uint8_t type = 0;
  std::uint8_t attributes = 0;
  std::uint8_t headerChecksum = 0;
  std::uint8_t fileChecksum = 0;
  std::uint8_t state = 0;  // as stored
  Bytes header;            // the header bytes, as stored
  Bytes data;              // everything after the header

  // What is wrong with the file: checksums, state. Empty when the file is
  // sound. `erasePolarity` is that of the volume holding it.
  std::vector<std::string> problems(bool erasePolarity) const;
  // The file's data alignment from its attributes, in bytes.
  std::size_t dataAlignment() const;
  bool hasSections() const;  // every type but raw and pad carries sections
};

// Reads the file header at `offset` and bounds-checks its size; the checks
// of FileView::problems are left to the caller. Throws Error.
FileView parseFile(Bytes buffer, std::size_t offset);

// The state byte of a completely written file under the given polarity.
std::uint8_t validState(bool erasePolarity);

// Encodes a file: header (large-file header when needed), header checksum,
// data checksum when `attributes` asks for one (0xAA otherwise), state of a
// completely written file for `erasePolarity`.
Buffer makeFile(const Guid& name, std::uint8_t type, std::uint8_t attributes, Bytes data, bool erasePolarity);

// Recomputes both checksums and sets the state of `file` (a whole encoded
// file) in place, after its data or header changed.
void sealFile(std::span<std::uint8_t> file, bool erasePolarity);

// The data alignment attribute bits for the smallest alignment the PI rules
// can express that is at least `alignment` (a power of two).
std::uint8_t alignmentAttribute(std::size_t alignment);
std::size_t alignmentFromAttributes(std::uint8_t attributes);

const char* fileTypeName(std::uint8_t type);

}  // namespace fwfs

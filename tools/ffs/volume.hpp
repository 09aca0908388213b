// Firmware volumes: reading one with every check (header checksum, block
// map, files, free space), finding the volumes of a flash image, placing a
// file in free space, and writing a minimal volume around a list of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffs_file.hpp"
#include "guid.hpp"
#include "section.hpp"

namespace fwfs {

struct BlockMapEntry {
  std::uint32_t count = 0;
  std::uint32_t length = 0;
};

struct VolumeView {
  std::size_t length = 0;  // FvLength
  Guid fileSystem;
  std::uint32_t attributes = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t checksum = 0;
  std::uint16_t extHeaderOffset = 0;
  std::uint8_t revision = 0;
  std::vector<BlockMapEntry> blockMap;
  std::optional<Guid> name;  // from the extended header, when there is one

  bool holdsFiles = false;            // an FFS2 or FFS3 file system
  std::vector<FileView> files;        // offsets from the start of the volume
  std::size_t freeOffset = 0;         // where the free space at the end begins
  std::vector<std::string> problems;  // checksums, block map, free space, files

  bool erasePolarity() const;
  std::uint8_t eraseByte() const { return erasePolarity() ? 0xFF : 0x00; }
  std::size_t alignment() const;  // from the attributes
  // The file of that name (pad files aside); it views the volume's bytes,
  // not this view, so it may outlive the view.
  std::optional<FileView> find(const Guid& file) const;
  std::string label() const;  // the volume's name GUID, or its file system
};

// True when a volume header starts at `offset` (signature and a header
// length and volume length that fit).
bool looksLikeVolume(Bytes data, std::size_t offset);

// Reads the volume at the start of `volume`. Structural faults that stop
// the walk (a file running past the end, a header that does not fit) throw
// Error; everything else lands in `problems`.
VolumeView parseVolume(Bytes volume);

// The volumes lying one after another (or found by their signature, 8-byte
// aligned) in a flash image.
struct VolumeAt {
  std::size_t offset = 0;
  VolumeView volume;
};
std::vector<VolumeAt> findVolumes(Bytes image);

// Writes `file` at the first offset from `from` on at which its data meets
// its alignment attribute (relative to the volume start); a pad file fills
// any gap. The bytes from `from` to the end of the volume must be free.
// Returns the file's offset; throws Error when it does not fit.
std::size_t placeFile(std::span<std::uint8_t> volume, std::size_t from, Bytes file, bool erasePolarity);
// A pad file of exactly `size` bytes (at least a header), body erased.
Buffer makePadFile(std::size_t size, bool erasePolarity);

// A minimal FFS2 volume holding `files` in order: one block map entry of
// `blockSize` blocks, memory-mapped flash attributes with erase polarity 1,
// the alignment its files need (at least `alignment`), header checksum,
// free space erased.
Buffer makeVolume(const std::vector<Buffer>& files, std::size_t blockSize = 0x1000, std::size_t alignment = 8);

// Recomputes the 16-bit header checksum of the volume at the start of
// `volume`.
void sealVolumeHeader(std::span<std::uint8_t> volume);

}  // namespace fwfs

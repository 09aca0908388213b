// Putting PEIM files into the PEI volume of an existing firmware image, as a
// platform build places its modules:
//  - the PEI volume (the one holding the PEI core) is found wherever it lies:
//    among the image's volumes, in volume-image files and sections, or in an
//    LZMA-compressed GUID-defined section (decompressed and, once changed,
//    recompressed with the real uncompressed size in its header);
//  - the address the volume runs at is taken from the images already in it
//    (image base against offset), unless given;
//  - each file goes into the free space at the end of the volume with the
//    data alignment it asks for, and its TE or PE32 image is rebased to the
//    address it will execute at;
//  - files that must run before memory is installed are added to the
//    volume's a-priori file (created when there is none), after the files
//    it lists, in their order;
//  - every file, section and volume on the way is resized and resealed.
// Anything that does not parse or does not fit is refused with an Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guid.hpp"
#include "section.hpp"

namespace fwfs {

struct InsertFile {
  std::string label;     // named in messages (its path)
  Buffer file;           // one encoded PEIM file
  bool apriori = false;  // added to the end of the a-priori list
};

struct InsertOptions {
  std::optional<std::uint64_t> volumeBase;  // where the PEI volume runs
};

struct PlacedFile {
  Guid name;
  std::size_t offset = 0;          // in the PEI volume
  std::uint64_t imageAddress = 0;  // where its image's first byte executes
  bool apriori = false;
};

struct InsertReport {
  std::vector<std::string> path;  // how the PEI volume was reached, outermost first
  std::string volume;             // the PEI volume's label
  std::uint64_t volumeBase = 0;
  std::size_t freeBefore = 0, freeAfter = 0;
  std::vector<PlacedFile> placed;
};

Buffer insertFiles(Bytes image, const std::vector<InsertFile>& files, const InsertOptions& options,
                   InsertReport& report);

// The GUIDs listed by an a-priori file's data (its raw sections).
std::vector<Guid> aprioriList(Bytes fileData);

}  // namespace fwfs

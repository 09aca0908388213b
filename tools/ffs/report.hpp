// The project's reader of firmware files, volumes and flash images, as a
// printed tree: every volume, file and section with its offset, type, size
// and the facts that matter (names, image bases, dependency expressions),
// nested volumes and LZMA-compressed sections opened, and every problem found
// (checksums, sizes, states, free space).
#pragma once

#include <string>
#include <vector>

#include "section.hpp"

namespace fwfs {

struct Listing {
  std::vector<std::string> lines;     // the tree, two spaces per level
  std::vector<std::string> problems;  // also shown in the tree, marked "!"
};

// Reads `data` as a flash image or volume (when it holds a volume header)
// or as one FFS file. Throws Error only when nothing can be read at all.
Listing listFirmware(Bytes data);

}  // namespace fwfs

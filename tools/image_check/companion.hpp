// The debug companion of a firmware image: the same link with DWARF debug
// information. Its code and data must equal the shipped image's, so that
// what a debugger shows is what ships.
#pragma once

#include "pecoff/pecoff.hpp"

namespace image_check {

// Checks that `companion` (a PE32 or PE32+ file with .debug_info and
// .debug_line) holds the code and data of `shipped` (the PE file of the same
// link without debug information): the same machine, every section of the
// shipped image with the same name, attributes and bytes, the entry point
// and the base relocations at the same places. The companion's sections may
// all lie a fixed distance further in the image (its longer section table
// can push them up when sections are 32-byte aligned); its relocated words
// then differ by exactly that distance. Beyond the shipped bytes a section
// may hold only the companion's debug directory and the records it points
// to, and padding (zeros, or int3 in code). Throws pecoff::Error naming the first difference.
void checkCompanion(pecoff::Bytes shipped, pecoff::Bytes companion);

}  // namespace image_check

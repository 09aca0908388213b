#include "file_io.hpp"

#include "pecoff/pecoff.hpp"

namespace fwfs {

// The tools share one reader and one atomic writer, kept with the image
// parser that every tool links.
std::vector<std::uint8_t> readWholeFile(const std::string& path) { return pecoff::readFile(path); }

void writeWholeFile(const std::string& path, std::span<const std::uint8_t> data) { pecoff::writeFile(path, data); }

void writeWholeFile(const std::string& path, const std::string& text) {
  writeWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace fwfs

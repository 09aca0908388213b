/*
 * Reads and parses an image file and copies its sizes into an ImageSize, with the sections in the
 * order the parser lists them.
 */
#include "image_sizes.hpp"

#include "pecoff/pecoff.hpp"

namespace bench {

ImageSize measureImage(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = pecoff::readFile(path.string());
  const pecoff::Image image = pecoff::parse(bytes);
  ImageSize out;
  out.file = path.filename().string();
  out.fileBytes = bytes.size();
  // A TE header's size is worked out from the section count: three sections give 40 + 3 x 40 = 160
  // bytes.
  out.headerBytes =
      image.isTe()
          ? static_cast<std::uint32_t>(pecoff::kTeHeaderSize + image.sections.size() * pecoff::kSectionHeaderSize)
          : image.sizeOfHeaders;
  out.sectionAlignment = image.sectionAlignment;
  out.fileAlignment = image.fileAlignment;
  for (const pecoff::Section& s : image.sections)
    out.sections.push_back(SectionSize{s.name, s.sizeOfRawData, s.virtualSize, s.writable(), s.executable()});
  return out;
}

}  // namespace bench

// File and section sizes of a built image (PE32+ or TE).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct SectionSize {
  std::string name;
  std::uint32_t rawBytes = 0;      // bytes the section occupies in the file
  std::uint32_t virtualBytes = 0;  // bytes it occupies in memory
  bool write = false, execute = false;
};

struct ImageSize {
  std::string file;  // file name
  std::uint64_t fileBytes = 0;
  std::uint32_t headerBytes = 0;       // headers and section table (TE: 40 + 40 per section)
  std::uint32_t sectionAlignment = 0;  // 0 for TE (not recorded there)
  std::uint32_t fileAlignment = 0;     // 0 for TE
  std::vector<SectionSize> sections;
};

// Throws pecoff::Error or std::runtime_error for an unreadable image.
ImageSize measureImage(const std::filesystem::path& path);

}  // namespace bench

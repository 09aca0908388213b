#include "guid.hpp"

#include <fmt/format.h>

#include "error.hpp"

namespace fwfs {

void throwBadGuid(std::string_view text, const char* why) { throw Error(fmt::format("GUID '{}' {}", text, why)); }

Guid Guid::at(std::span<const std::uint8_t> data, std::size_t offset) {
  if (offset > data.size() || data.size() - offset < 16) {
    throw Error(fmt::format("GUID at {:#x} runs past the end of the data ({:#x} bytes)", offset, data.size()));
  }
  Guid g;
  for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = data[offset + i];
  return g;
}

std::string Guid::str() const {
  const auto& b = bytes;
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

}  // namespace fwfs

/*
 * Raises the tool's Error for GUID text that does not parse and for a GUID that would run past the
 * end of its data.
 */
#include "guid.hpp"

#include <fmt/format.h>

#include "error.hpp"

namespace fwfs {

void throwBadGuid(std::string_view text, const char* why) { throw Error(fmt::format("GUID '{}' {}", text, why)); }

Guid guidAt(std::span<const std::uint8_t> data, std::size_t offset) {
  if (offset > data.size() || data.size() - offset < Guid::kSize) {
    throw Error(fmt::format("GUID at {:#x} runs past the end of the data ({:#x} bytes)", offset, data.size()));
  }
  return Guid::fromBytes(data.subspan(offset));
}

}  // namespace fwfs

// The firmware file tool's use of the shared GUID type: a parse and a read
// that throw the tool's Error with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/guid.hpp"

namespace fwfs {

using Guid = common::Guid;

[[noreturn]] void throwBadGuid(std::string_view text, const char* why);

// The registry form, 36 characters; throws Error for anything else.
// constexpr, so that the well-known GUIDs are constants.
constexpr Guid parseGuid(std::string_view text) {
  const char* why = nullptr;
  const auto guid = Guid::parse(text, &why);
  if (!guid) throwBadGuid(text, why);
  return *guid;
}

// The 16 bytes at `offset`; throws Error when they are not all there.
Guid guidAt(std::span<const std::uint8_t> data, std::size_t offset);

}  // namespace fwfs

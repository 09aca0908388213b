// A GUID as it lies in firmware structures: a 32-bit and two 16-bit
// little-endian fields, then eight bytes. Written and read in the registry
// form "8C8CE578-8A3D-4F1C-9935-896185C32DD3".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "board/layout.h"

namespace fwfs {

[[noreturn]] void throwBadGuid(std::string_view text, const char* why);

struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  // The registry form, 36 characters; throws Error for anything else.
  // constexpr, so that the well-known GUIDs are constants.
  static constexpr Guid parse(std::string_view text);
  // The 16 bytes at `offset`; throws Error when they are not all there.
  static Guid at(std::span<const std::uint8_t> data, std::size_t offset);
  // One of the board's GUID constants (include/board), in stored order.
  static constexpr Guid from(const board::GuidValue& v);

  std::string str() const;  // registry form, upper case
  bool operator==(const Guid&) const = default;
};

constexpr Guid Guid::parse(std::string_view text) {
  constexpr const char* kForm = "is not of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  if (text.size() != 36) throwBadGuid(text, kForm);
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 16> textOrder{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throwBadGuid(text, kForm);
      ++i;
      continue;
    }
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) throwBadGuid(text, "has a character that is not a hex digit");
    textOrder[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // The first three groups are stored little-endian.
  constexpr std::size_t kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Guid g;
  for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = textOrder[kOrder[i]];
  return g;
}

constexpr Guid Guid::from(const board::GuidValue& v) {
  Guid g;
  for (unsigned i = 0; i < 4; ++i) g.bytes[i] = static_cast<std::uint8_t>(v.data1 >> (8 * i));
  for (unsigned i = 0; i < 2; ++i) g.bytes[4 + i] = static_cast<std::uint8_t>(v.data2 >> (8 * i));
  for (unsigned i = 0; i < 2; ++i) g.bytes[6 + i] = static_cast<std::uint8_t>(v.data3 >> (8 * i));
  for (unsigned i = 0; i < 8; ++i) g.bytes[8 + i] = v.data4[i];
  return g;
}

}  // namespace fwfs

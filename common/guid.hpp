// The one GUID type of the host code: the 16 bytes as firmware structures
// hold them (a 32-bit and two 16-bit little-endian fields, then eight
// bytes), read and written in the registry form
// "8C8CE578-8A3D-4F1C-9935-896185C32DD3".
#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/layout.h"
#include "common/bytes.hpp"

namespace common {

struct Guid {
  static constexpr std::size_t kSize = 16;
  std::array<std::uint8_t, kSize> bytes{};

  // The registry form, 36 characters, hex digits of either case; nullopt
  // for anything else, with the reason in `why` when it is given. constexpr,
  // so that well-known GUIDs can be constants.
  static constexpr std::optional<Guid> parse(std::string_view text, const char** why = nullptr);
  // One of the board's GUID constants (include/board).
  static constexpr Guid from(const board::GuidValue& v);
  // The first 16 of `bytes` (the caller has checked there are 16).
  static constexpr Guid fromBytes(std::span<const std::uint8_t> bytes);

  std::string str() const;  // registry form, upper case

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  // In the order of the registry form's text.
  friend constexpr std::strong_ordering operator<=>(const Guid& a, const Guid& b) {
    for (std::size_t i : kTextOrder)
      if (auto c = a.bytes[i] <=> b.bytes[i]; c != 0) return c;
    return std::strong_ordering::equal;
  }

 private:
  // Where the text's n-th byte is stored: the first three fields are stored
  // little-endian.
  static constexpr std::size_t kTextOrder[kSize] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
};

constexpr std::optional<Guid> Guid::parse(std::string_view text, const char** why) {
  auto refuse = [why](const char* reason) -> std::optional<Guid> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  constexpr const char* kForm = "is not of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  if (text.size() != 36) return refuse(kForm);
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Guid g;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return refuse(kForm);
      ++i;
      continue;
    }
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return refuse("has a character that is not a hex digit");
    g.bytes[kTextOrder[n++]] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return g;
}

constexpr Guid Guid::from(const board::GuidValue& v) {
  Guid g;
  storeLe(&g.bytes[0], 4, v.data1);
  storeLe(&g.bytes[4], 2, v.data2);
  storeLe(&g.bytes[6], 2, v.data3);
  for (std::size_t i = 0; i < 8; ++i) g.bytes[8 + i] = v.data4[i];
  return g;
}

constexpr Guid Guid::fromBytes(std::span<const std::uint8_t> bytes) {
  Guid g;
  for (std::size_t i = 0; i < kSize; ++i) g.bytes[i] = bytes[i];
  return g;
}

}  // namespace common

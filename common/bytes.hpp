// Little-endian fields in byte buffers, as firmware structures hold them:
// the helpers the emulator and the tools share. The caller has checked that
// the bytes are there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

// The `width` bytes (up to 8) at `p` as a little-endian value.
constexpr std::uint64_t loadLe(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width && i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// The low `width` bytes of `value` to `p`, little-endian.
constexpr void storeLe(std::uint8_t* p, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width && i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace common

// The LZMA data of a GUID-defined section (LZMA custom decompress GUID): a
// 13-byte header (properties byte, dictionary size u32, uncompressed size
// u64) and a raw LZMA stream, without an end marker. Encoded and decoded with
// liblzma.
#pragma once

#include <cstddef>
#include <cstdint>

#include "section.hpp"

namespace fwfs {

inline constexpr std::size_t kLzmaHeaderSize = 13;
// An uncompressed size above this is taken for a damaged header.
inline constexpr std::uint64_t kLzmaMaxUncompressed = 256ull << 20;

struct LzmaHeader {
  std::uint8_t properties = 0;  // (pb * 5 + lp) * 9 + lc
  std::uint32_t dictionarySize = 0;
  std::uint64_t uncompressedSize = 0;
};

LzmaHeader lzmaHeader(Bytes data);  // throws Error when it is not a sane header
Buffer lzmaDecompress(Bytes data);  // the stream may or may not end with a marker
// Compresses `data` with the properties and dictionary size of `like`; the
// header carries the real uncompressed size and the stream no end marker.
Buffer lzmaCompress(Bytes data, const LzmaHeader& like);

}  // namespace fwfs

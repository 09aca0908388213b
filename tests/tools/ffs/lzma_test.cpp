// LZMA data of compressed GUID-defined sections: compressing writes the real
// uncompressed size into the header and no end marker (checked with
// liblzma's strict decoder, independently of the codec), decompressing takes
// streams with or without the marker, and damage is an error, not a crash.
#include <gtest/gtest.h>

#include <lzma.h>

#include "error.hpp"
#include "ffs_test_support.hpp"
#include "lzma_codec.hpp"

namespace {

using namespace ffstest;

// The properties byte packs (pb * 5 + lp) * 9 + lc, so 2 * 45 + 0 * 9 + 3 = 93 = 0x5D. The size of
// 0 is only a placeholder: the compressor must put the real size in its output.
constexpr fwfs::LzmaHeader kLike{0x5D, 1u << 20, 0};  // lc 3, lp 0, pb 2

// Real code, then eight copies of one image and a run of 5000 equal bytes, so the input has long
// repeats and must come out smaller when packed.
Bytes sample() {
  Bytes b = builtFile("BoardDxe.efi");
  const Bytes te = builtFile("BoardPei.te");
  for (int i = 0; i < 8; ++i) b.insert(b.end(), te.begin(), te.end());
  b.resize(b.size() + 5000, 0xFF);
  return b;
}

// Decodes with the uncompressed size given and no end marker allowed.
bool decodesWithoutMarker(const Bytes& packed, const Bytes& plain) {
  lzma_options_lzma o{};
  // The preset fills every encoder and decoder option; the values the header carries replace their
  // counterparts below.
  lzma_lzma_preset(&o, LZMA_PRESET_DEFAULT);
  unsigned p = packed[0];
  // Undoes the packing: for 93, 93 % 9 = 3 (lc), 93 / 9 % 5 = 0 (lp) and 93 / 45 = 2 (pb).
  o.lc = p % 9;
  o.lp = (p / 9) % 5;
  o.pb = p / 45;
  o.dict_size = pecoff::readU32(packed, 1, "test");
  // Without the flag that allows an end marker, liblzma treats a marker as corrupt data, which
  // makes this decoder strict.
  o.ext_flags = 0;
  lzma_set_ext_size(o, plain.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  Bytes out(plain.size() + 16);
  // A raw decoder knows no header, so the input starts at the first stream byte.
  s.next_in = packed.data() + fwfs::kLzmaHeaderSize;
  s.avail_in = packed.size() - fwfs::kLzmaHeaderSize;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r;
  // Ends for bad input too: liblzma returns an error other than LZMA_OK once it can make no more
  // progress.
  do {
    r = lzma_code(&s, LZMA_FINISH);
  } while (r == LZMA_OK);
  // Input left over after the last plain byte also counts as a failure.
  const bool ok = r == LZMA_STREAM_END && s.avail_in == 0 && s.total_out == plain.size() &&
                  std::equal(plain.begin(), plain.end(), out.begin());
  lzma_end(&s);
  return ok;
}

TEST(Lzma, CompressedDataCarriesTheRealSizeAndNoEndMarker) {
  const Bytes plain = sample();
  const fwfs::Buffer packed = fwfs::lzmaCompress(plain, kLike);
  // Stops here if there is no stream, since decodesWithoutMarker() reads the header and subtracts
  // its size from the length.
  ASSERT_GT(packed.size(), fwfs::kLzmaHeaderSize);
  EXPECT_LT(packed.size(), plain.size());
  const fwfs::LzmaHeader h = fwfs::lzmaHeader(packed);
  EXPECT_EQ(h.properties, kLike.properties);
  EXPECT_EQ(h.dictionarySize, kLike.dictionarySize);
  EXPECT_EQ(h.uncompressedSize, plain.size());
  EXPECT_TRUE(decodesWithoutMarker(packed, plain));
  EXPECT_EQ(fwfs::lzmaDecompress(packed), plain);
}

TEST(Lzma, DecompressesStreamsEndingWithAMarker) {
  const Bytes plain = sample();
  lzma_options_lzma o{};
  lzma_lzma_preset(&o, 1);
  lzma_stream s = LZMA_STREAM_INIT;
  // The .lzma encoder always closes its stream with an end marker.
  ASSERT_EQ(lzma_alone_encoder(&s, &o), LZMA_OK);
  Bytes packed(plain.size() + 4096);
  s.next_in = plain.data();
  s.avail_in = plain.size();
  s.next_out = packed.data();
  s.avail_out = packed.size();
  ASSERT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  packed.resize(s.total_out);
  lzma_end(&s);
  // The size follows one properties byte and four dictionary bytes, hence offset 5. The stream now
  // has both a size and a marker.
  pecoff::writeU64(packed, 5, plain.size());  // the .lzma encoder leaves the size unknown
  EXPECT_EQ(fwfs::lzmaDecompress(packed), plain);
}

TEST(Lzma, DamageIsAnErrorNeverACrash) {
  const Bytes plain = sample();
  const fwfs::Buffer good = fwfs::lzmaCompress(plain, kLike);
  // Each change works on a fresh copy, so the damage of one case does not reach the next.
  auto changed = [&](auto change) {
    Bytes b(good.begin(), good.end());
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  } cases[] = {
      {"short header", Bytes(good.begin(), good.begin() + 7), "shorter than its 13-byte header"},
      {"truncated stream", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       "data ends early"},
      {"properties", changed([](Bytes& b) { b[0] = 0xFF; }), "properties byte"},
      {"size too large", changed([](Bytes& b) { pecoff::writeU64(b, 5, 1ull << 40); }), "more than the"},
      {"size larger than the stream", changed([&](Bytes& b) { pecoff::writeU64(b, 5, plain.size() + 4096); }),
       "LZMA data"},
      {"stream bytes", changed([](Bytes& b) {
         // Leaves the header and the first eight stream bytes alone; XOR with a nonzero value
         // changes every byte it touches.
         for (std::size_t i = fwfs::kLzmaHeaderSize + 8; i < b.size(); i += 7) b[i] ^= 0xA5;
       }),
       "LZMA data"},
  };
  for (const Case& c : cases) {
    try {
      // Any exception other than fwfs::Error leaves the loop and fails the test.
      fwfs::lzmaDecompress(c.data);
      ADD_FAILURE() << c.name << ": decoded without an error";
    } catch (const fwfs::Error& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << c.name << ": " << e.what();
    }
  }
}

}  // namespace

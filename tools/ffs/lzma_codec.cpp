/*
 * Converts between plain bytes and a 13-byte header followed by a raw LZMA stream. Both directions
 * turn the header's properties into liblzma options, set up a raw coder and run it over input and
 * output buffers held whole in memory. Decoding checks the header before sizing its output from
 * it; encoding borrows the parameters of an existing header.
 */
#include "lzma_codec.hpp"

#include <lzma.h>

#include <algorithm>

#include <fmt/format.h>

#include "error.hpp"
#include "pecoff/pecoff.hpp"

namespace fwfs {

namespace {

// Owns a liblzma stream.
class Stream {
 public:
  Stream() = default;
  // A copy would share liblzma's internal state, and lzma_end would free it twice.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { lzma_end(&s_); }
  lzma_stream* get() { return &s_; }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

// Undoes the packing of the properties byte: 0x5D is 93, so lc = 93 % 9 = 3, leaving 10, then lp =
// 10 % 5 = 0 and pb = 10 / 5 = 2. The preset supplies the encoder settings the header does not
// carry.
lzma_options_lzma optionsFor(const LzmaHeader& h) {
  lzma_options_lzma o{};
  if (lzma_lzma_preset(&o, LZMA_PRESET_DEFAULT)) throw Error("liblzma has no default preset");
  unsigned p = h.properties;
  o.lc = p % 9;
  p /= 9;
  o.lp = p % 5;
  o.pb = p / 5;
  o.dict_size = std::max<std::uint32_t>(h.dictionarySize, LZMA_DICT_SIZE_MIN);
  return o;
}

const char* lzmaError(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "data ends early";
    case LZMA_PROG_ERROR: return "internal error";
    default: return "error";
  }
}

}  // namespace

LzmaHeader lzmaHeader(Bytes data) {
  if (data.size() < kLzmaHeaderSize) {
    throw Error(fmt::format("LZMA data of {} bytes is shorter than its 13-byte header", data.size()));
  }
  LzmaHeader h;
  h.properties = data[0];
  h.dictionarySize = pecoff::readU32(data, 1, "LZMA header");
  h.uncompressedSize = pecoff::readU64(data, 5, "LZMA header");
  // The largest byte accepted is 224: lc 8, lp 4, pb 4.
  if (h.properties >= 9 * 5 * 5) throw Error(fmt::format("LZMA properties byte {:#04x} is invalid", h.properties));
  if (h.uncompressedSize > kLzmaMaxUncompressed) {
    throw Error(fmt::format("LZMA header claims {:#x} bytes uncompressed, more than the {:#x} allowed",
                            h.uncompressedSize, kLzmaMaxUncompressed));
  }
  return h;
}

Buffer lzmaDecompress(Bytes data) {
  const LzmaHeader h = lzmaHeader(data);
  lzma_options_lzma o = optionsFor(h);
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // Without an end marker, only this size tells the decoder where the stream stops.
  lzma_set_ext_size(o, h.uncompressedSize);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream s;
  lzma_ret r = lzma_raw_decoder(s.get(), filters);
  if (r != LZMA_OK) throw Error(fmt::format("LZMA decoder: {}", lzmaError(r)));
  Buffer out(static_cast<std::size_t>(h.uncompressedSize));
  s.get()->next_in = data.data() + kLzmaHeaderSize;
  s.get()->avail_in = data.size() - kLzmaHeaderSize;
  s.get()->next_out = out.data();
  s.get()->avail_out = out.size();
  // LZMA_OK means call again. On truncated input liblzma reports LZMA_BUF_ERROR once it can make
  // no progress, which ends the loop.
  do {
    r = lzma_code(s.get(), LZMA_FINISH);
  } while (r == LZMA_OK);
  if (r != LZMA_STREAM_END) {
    throw Error(fmt::format("LZMA data: {} after {:#x} of {:#x} bytes", lzmaError(r), out.size() - s.get()->avail_out,
                            out.size()));
  }
  return out;
}

Buffer lzmaCompress(Bytes data, const LzmaHeader& like) {
  lzma_options_lzma o = optionsFor(like);
  o.ext_flags = 0;  // no end marker: the header carries the size
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream s;
  lzma_ret r = lzma_raw_encoder(s.get(), filters);
  if (r != LZMA_OK) throw Error(fmt::format("LZMA encoder: {}", lzmaError(r)));
  Buffer out(kLzmaHeaderSize + data.size() + data.size() / 2 + 4096);
  out[0] = like.properties;
  // Taken from the options, not from `like`, so the header names the dictionary really used even
  // where optionsFor raised it to the minimum.
  pecoff::writeU32(out, 1, o.dict_size);
  pecoff::writeU64(out, 5, data.size());
  s.get()->next_in = data.data();
  s.get()->avail_in = data.size();
  s.get()->next_out = out.data() + kLzmaHeaderSize;
  s.get()->avail_out = out.size() - kLzmaHeaderSize;
  // A full output buffer also ends the loop; the result is then not LZMA_STREAM_END, so a cut-off
  // stream is never returned.
  do {
    r = lzma_code(s.get(), LZMA_FINISH);
  } while (r == LZMA_OK && s.get()->avail_out != 0);
  if (r != LZMA_STREAM_END) throw Error(fmt::format("LZMA encoder: {}", lzmaError(r)));
  out.resize(out.size() - s.get()->avail_out);
  return out;
}

}  // namespace fwfs

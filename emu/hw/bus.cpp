/*
 * Splits each guest access into pieces that a device model can serve, asks the models in order for
 * each piece, and logs the access once as a whole. claimRead() and claimWrite() do the splitting
 * for all entry points; the public methods around them add the width check, the masking and the
 * log entry, and peek() leaves the log out. The window methods compute, from the models and the
 * reserved ranges, which addresses need hooking.
 */
#include "emu/hw/bus.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace emu {
namespace {

constexpr std::uint64_t kPage = 0x1000;

void checkWidth(unsigned width) {
  if (width < 1 || width > 8)
    throw std::invalid_argument("Bus: access width " + std::to_string(width) + " (1 to 8 bytes)");
}

// The widest naturally aligned piece at `address` of the widths `served`
// that fits in `left` bytes; a single byte at the least.
unsigned pieceWidth(std::uint64_t address, unsigned left, unsigned served) {
  // For address 0x1002 with 6 bytes left and all widths served: 8 does not fit, 4 is not aligned
  // there, so the piece is 2 bytes.
  for (unsigned w = widths::kQword; w > widths::kByte; w /= 2)
    if ((served & w) != 0 && w <= left && address % w == 0) return w;
  return widths::kByte;
}

}  // namespace

// Returns the model that served the first piece, or null when none did, even if a later piece was
// claimed. A 4-byte read at 0x1002 from a model serving all widths becomes 2 bytes at 0x1002 and 2
// at 0x1004, the second shifted left by 16 into `value`.
Device* Bus::claimRead(std::uint64_t address, unsigned width, std::uint64_t& value) {
  Device* first = nullptr;
  value = 0;
  for (unsigned done = 0; done < width;) {
    const std::uint64_t at = address + done;
    unsigned piece = widths::kByte;
    // When no model claims the address, just one byte is filled with ones, so the next byte is
    // again offered to every model.
    std::uint64_t v = 0xFF;
    Device* by = nullptr;
    for (auto& d : devices_) {
      // The piece is sized anew for each model, since the widths they serve can differ.
      const unsigned w = pieceWidth(at, width - done, d->accessWidths());
      std::uint64_t got = 0;
      if (d->read(at, w, got)) {
        piece = w;
        v = got & widthMask(w);
        by = d.get();
        break;
      }
    }
    if (done == 0) first = by;
    value |= v << (8 * done);
    done += piece;
  }
  return first;
}

Device* Bus::claimWrite(std::uint64_t address, unsigned width, std::uint64_t value) {
  Device* first = nullptr;
  for (unsigned done = 0; done < width;) {
    const std::uint64_t at = address + done;
    unsigned piece = widths::kByte;
    Device* by = nullptr;
    for (auto& d : devices_) {
      const unsigned w = pieceWidth(at, width - done, d->accessWidths());
      if (d->write(at, w, (value >> (8 * done)) & widthMask(w))) {
        piece = w;
        by = d.get();
        break;
      }
    }
    if (done == 0) first = by;
    done += piece;
  }
  // Comes after all pieces, with the unsplit address, width and value; a model that served only a
  // later piece is not told.
  if (first) first->wrote(address, width, value);
  return first;
}

std::uint64_t Bus::read(std::uint64_t address, unsigned width) {
  checkWidth(width);
  std::uint64_t value = 0;
  Device* d = claimRead(address, width, value);
  log_.add(DeviceAccess{address, width, value, false, d ? std::string(d->nameAt(address)) : std::string()});
  return value;
}

void Bus::write(std::uint64_t address, unsigned width, std::uint64_t value) {
  checkWidth(width);
  // Masked before the split, so the log and wrote() see no bits above the access width.
  value &= widthMask(width);
  Device* d = claimWrite(address, width, value);
  log_.add(DeviceAccess{address, width, value, true, d ? std::string(d->nameAt(address)) : std::string()});
}

void Bus::readBytes(std::uint64_t address, std::span<std::uint8_t> out) {
  std::string name;
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t v = 0;
    Device* d = claimRead(address + i, 1, v);
    out[i] = static_cast<std::uint8_t>(v);
    if (i == 0 && d) name = std::string(d->nameAt(address));
  }
  log_.add(DeviceAccess{address, static_cast<unsigned>(out.size()),
                        bytes::load(out.data(), static_cast<unsigned>(out.size())), false, std::move(name)});
}

void Bus::writeBytes(std::uint64_t address, std::span<const std::uint8_t> in) {
  std::string name;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Each byte is a write of its own, so wrote() is called per byte with width 1, not once for
    // the range.
    Device* d = claimWrite(address + i, 1, in[i]);
    if (i == 0 && d) name = std::string(d->nameAt(address));
  }
  log_.add(DeviceAccess{address, static_cast<unsigned>(in.size()),
                        bytes::load(in.data(), static_cast<unsigned>(in.size())), true, std::move(name)});
}

void Bus::peek(std::uint64_t address, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t v = 0;
    // The same path as a logged read, so a byte no model claims shows as 0xFF here too.
    claimRead(address + i, 1, v);
    out[i] = static_cast<std::uint8_t>(v);
  }
}

std::vector<Window> Bus::windows() const {
  std::vector<Window> all = reserved_;
  for (const auto& d : devices_)
    for (const Window& w : d->windows()) all.push_back(w);
  std::vector<Window> aligned;
  for (const Window& w : all) {
    if (w.size == 0) continue;
    std::uint64_t base = w.base & ~(kPage - 1);
    std::uint64_t end = w.base + w.size;
    // Rounds outwards: base 0x1800 with size 0x1000 ends at 0x2800 and becomes 0x1000 to 0x3000,
    // two pages.
    end = (end + kPage - 1) & ~(kPage - 1);
    aligned.push_back({base, end - base});
  }
  std::sort(aligned.begin(), aligned.end(), [](const Window& a, const Window& b) { return a.base < b.base; });
  std::vector<Window> merged;
  for (const Window& w : aligned) {
    // Relies on the sort by base. `<=` also joins ranges that merely touch, and the max keeps the
    // longer end when a range lies inside the previous one.
    if (!merged.empty() && w.base <= merged.back().base + merged.back().size) {
      std::uint64_t end = std::max(merged.back().base + merged.back().size, w.base + w.size);
      merged.back().size = end - merged.back().base;
    } else {
      merged.push_back(w);
    }
  }
  return merged;
}

// Both ranges are half-open, so an access that ends exactly at a window's base does not touch it.
// The merged list is rebuilt on each call.
bool Bus::covers(std::uint64_t address, std::uint64_t size) const {
  if (size == 0) return false;
  for (const Window& w : windows())
    if (address < w.base + w.size && w.base < address + size) return true;
  return false;
}

}  // namespace emu

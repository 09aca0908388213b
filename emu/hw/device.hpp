// The interface between the CPU binding and the device models: the CPU layer
// hooks every window that a device claims and hands each access, with its
// exact address and width, to the bus. The bus owns the access-width policy:
// a model serves only naturally aligned accesses of the widths it names, and
// the bus splits every other access into such pieces (see Bus).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace emu {

struct Window {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

// Access widths in bytes, each its own bit, so a set of them is their sum.
namespace widths {
inline constexpr unsigned kByte = 1, kWord = 2, kDword = 4, kQword = 8;
inline constexpr unsigned kUpToDword = kByte | kWord | kDword;
inline constexpr unsigned kAll = kUpToDword | kQword;
}  // namespace widths

// All ones in the low `width` bytes (width 1 to 8).
constexpr std::uint64_t widthMask(unsigned width) {
  return width >= 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * width)) - 1);
}

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string_view name() const = 0;
  // Physical ranges this model answers in (page-aligned).
  virtual std::vector<Window> windows() const = 0;
  // The widths this model serves (a sum of widths::); single bytes always.
  virtual unsigned accessWidths() const { return widths::kAll; }
  // Return false when the model does not claim this address; the bus then
  // tries the next model, and a byte none claims is unclaimed (reads give
  // all ones, writes are dropped). `width` is one of accessWidths() and
  // `address` a multiple of it; a read returns the value in the low `width`
  // bytes, little-endian.
  virtual bool read(std::uint64_t address, unsigned width, std::uint64_t& value) = 0;
  virtual bool write(std::uint64_t address, unsigned width, std::uint64_t value) = 0;
  // Every guest write whose first piece this model served, as the guest
  // made it (any width and alignment), after its pieces were served: for a
  // model that records what the firmware wrote.
  virtual void wrote(std::uint64_t address, unsigned width, std::uint64_t value) {
    (void)address;
    (void)width;
    (void)value;
  }
  // The name the bus logs for an access at `address` that this model
  // claimed. A model that serves several parts (the ECAM, one name per PCI
  // function) names the part that answered; by default the model's name.
  virtual std::string_view nameAt(std::uint64_t address) const {
    (void)address;
    return name();
  }
};

}  // namespace emu

// The interface between the CPU binding and the device models: the CPU layer
// hooks every window that a device claims and hands each access, with its
// exact address and width, to the bus.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace emu {

struct Window {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string_view name() const = 0;
  // Physical ranges this model answers in (page-aligned).
  virtual std::vector<Window> windows() const = 0;
  // Return false when the model does not claim this address; the bus then
  // logs the access as unclaimed (reads give all ones, writes are dropped).
  // `width` is whatever the guest used (1 to 8 bytes, any alignment); a read
  // returns the value in the low `width` bytes, little-endian.
  virtual bool read(std::uint64_t address, unsigned width, std::uint64_t& value) = 0;
  virtual bool write(std::uint64_t address, unsigned width, std::uint64_t value) = 0;
  // The name the bus logs for an access at `address` that this model
  // claimed. A model that serves several parts (the ECAM, one name per PCI
  // function) names the part that answered; by default the model's name.
  virtual std::string_view nameAt(std::uint64_t address) const {
    (void)address;
    return name();
  }
};

}  // namespace emu

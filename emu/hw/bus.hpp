// One bus for every device model: it owns the models, routes each access,
// with its exact address and width, to the model that claims it, and logs
// every access as a DeviceAccess into the EventLog it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "emu/hw/device.hpp"
#include "emu/log.hpp"

namespace emu {

class Bus {
 public:
  explicit Bus(EventLog& log) : log_(log) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds a model; the bus owns it. Models are asked in the order they were
  // added; the first that claims an access serves it.
  template <typename T>
  T& add(std::unique_ptr<T> device) {
    T& ref = *device;
    devices_.push_back(std::move(device));
    return ref;
  }
  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    return add(std::make_unique<T>(std::forward<Args>(args)...));
  }

  // A range the CPU layer must hook although no model need claim all of it
  // (e.g. the whole 16 MiB private register window): accesses there that no
  // model claims are logged as unclaimed instead of faulting.
  void reserve(Window window) { reserved_.push_back(window); }

  // A guest access of `width` bytes (1 to 8; std::invalid_argument
  // otherwise), at any alignment. The one width rule: the access is served
  // in pieces, low address first, each the widest naturally aligned width
  // that the claiming model serves and that fits in what is left (an
  // aligned access of a width the model serves is one piece). A byte no
  // model claims reads as all ones and drops a write. Logged once, as the
  // guest made it, with the name of the model that served the first piece
  // or "" when none did. The value is masked to `width` bytes.
  std::uint64_t read(std::uint64_t address, unsigned width);
  void write(std::uint64_t address, unsigned width, std::uint64_t value);

  // An access of any size (e.g. a boot service copying from device memory on
  // the guest's behalf): logged as one DeviceAccess of width bytes.size()
  // whose value holds the first (up to 8) bytes; served byte by byte.
  void readBytes(std::uint64_t address, std::span<std::uint8_t> bytes);
  void writeBytes(std::uint64_t address, std::span<const std::uint8_t> bytes);

  // What a read of these bytes would give, byte by byte, without logging
  // it: the models' reads have no effects of their own, so nothing that the
  // firmware could observe changes. A debugger's view of a device window.
  void peek(std::uint64_t address, std::span<std::uint8_t> bytes);

  // The page-aligned, sorted, merged union of every model's windows and
  // every reserved range: what the CPU layer must hook.
  std::vector<Window> windows() const;
  // Whether [address, address + size) touches any hooked range.
  bool covers(std::uint64_t address, std::uint64_t size = 1) const;

  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  EventLog& log() const { return log_; }

 private:
  Device* claimRead(std::uint64_t address, unsigned width, std::uint64_t& value);
  Device* claimWrite(std::uint64_t address, unsigned width, std::uint64_t value);

  EventLog& log_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<Window> reserved_;
};

// The first (up to 8) of `width` bytes as a little-endian value: what the
// log shows of a byte-range access.
namespace bytes {
inline std::uint64_t load(const std::uint8_t* p, unsigned width) { return common::loadLe(p, width); }
}  // namespace bytes

}  // namespace emu

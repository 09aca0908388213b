// PCI Express configuration space: the memory-mapped ECAM window at the
// firmware contract's kPcieConfigBase (256 buses x 32 devices x 8 functions x 4 KiB) and the function
// models that live in it: the chipset's LPC/eSPI bridge and PCI-to-PCI
// bridges. (The I210 function is in hw/i210.hpp.)
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/layout.h"
#include "emu/hw/device.hpp"

namespace emu {

// Where the firmware's contract puts the window.
inline constexpr std::uint64_t kEcamBase = board::kPcieConfigBase;
inline constexpr std::uint64_t kEcamSize = 0x10000000ull;  // 256 MiB
inline constexpr std::size_t kConfigSpaceSize = 0x1000;

// Configuration space registers (the PCI header), by offset.
namespace pci_reg {
inline constexpr std::uint16_t kVendorId = 0x00;
inline constexpr std::uint16_t kDeviceId = 0x02;
inline constexpr std::uint16_t kCommand = 0x04;
inline constexpr std::uint16_t kStatus = 0x06;
inline constexpr std::uint16_t kRevisionId = 0x08;
inline constexpr std::uint16_t kSubclass = 0x0A;
inline constexpr std::uint16_t kClassCode = 0x0B;
inline constexpr std::uint16_t kHeaderType = 0x0E;
inline constexpr std::uint16_t kBar0 = 0x10;
// Type 1 (bridge) header.
inline constexpr std::uint16_t kPrimaryBus = 0x18;
inline constexpr std::uint16_t kSecondaryBus = 0x19;
inline constexpr std::uint16_t kSubordinateBus = 0x1A;
// Type 0 header.
inline constexpr std::uint16_t kSubsystemVendorId = 0x2C;
inline constexpr std::uint16_t kSubsystemId = 0x2E;
}  // namespace pci_reg

// Values of those registers that the models use.
inline constexpr std::uint16_t kIntelVendorId = 0x8086;
inline constexpr std::uint16_t kStatusCapabilitiesList = 0x0010;
inline constexpr std::uint16_t kCommandIoMemoryBusMaster = 0x0007;

// A bus/device/function; code() is the 16-bit PciAddress
// (bus 15:8, device 7:3, function 2:0).
struct Bdf {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;    // 0 to 31
  std::uint8_t function = 0;  // 0 to 7
  constexpr std::uint16_t code() const {
    return static_cast<std::uint16_t>((bus << 8) | ((device & 0x1F) << 3) | (function & 7));
  }
  static constexpr Bdf fromCode(std::uint16_t c) {
    return Bdf{static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>((c >> 3) & 0x1F),
               static_cast<std::uint8_t>(c & 7)};
  }
  // Configuration address of register `reg`.
  constexpr std::uint64_t configAddress(std::uint16_t reg = 0) const {
    return kEcamBase + (std::uint64_t{bus} << 20) + (std::uint64_t{device & 0x1Fu} << 15) +
           (std::uint64_t{function & 7u} << 12) + reg;
  }
  std::string str() const;  // "BB:DD.F", hex, upper case: "00:1C.0"
  friend constexpr bool operator==(const Bdf&, const Bdf&) = default;
};

// One function's 4 KiB configuration space: bytes plus a per-byte mask of
// the bits that writes may change. Reads and writes that reach a function
// are aligned accesses of 1, 2 or 4 bytes (the ECAM splits everything else
// into bytes).
class PciFunction {
 public:
  explicit PciFunction(std::string name);
  virtual ~PciFunction() = default;
  std::string_view name() const { return name_; }

  virtual std::uint32_t configRead(std::uint16_t offset, unsigned width);
  virtual void configWrite(std::uint16_t offset, unsigned width, std::uint32_t value);

  // Host-side (unlogged) view and set-up of the raw space.
  std::uint8_t byte(std::uint16_t offset) const { return space_[offset & 0xFFF]; }
  std::uint16_t word(std::uint16_t offset) const;
  std::uint32_t dword(std::uint16_t offset) const;
  void set8(std::uint16_t offset, std::uint8_t v) { space_[offset & 0xFFF] = v; }
  void set16(std::uint16_t offset, std::uint16_t v);
  void set32(std::uint16_t offset, std::uint32_t v);
  void setWritable(std::uint16_t offset, std::uint8_t mask) { wmask_[offset & 0xFFF] = mask; }

  std::uint16_t vendorId() const { return word(0x00); }
  std::uint16_t deviceId() const { return word(0x02); }

 protected:
  // Called after a write has been applied (with the value the guest wrote).
  virtual void afterWrite(std::uint16_t offset, unsigned width, std::uint32_t value) {
    (void)offset, (void)width, (void)value;
  }

 private:
  std::string name_;
  std::array<std::uint8_t, kConfigSpaceSize> space_{};
  std::array<std::uint8_t, kConfigSpaceSize> wmask_{};
};

// The ECAM window. A function that is not attached reads all ones, at any
// width, and ignores writes; the access is still claimed (logged as "ecam").
// It serves 1, 2 and 4 bytes aligned to their width, as config space is
// accessed; the bus splits an 8-byte or unaligned access (the firmware must
// not make one; the log shows it with its real width) into such pieces.
class Ecam : public Device {
 public:
  Ecam() = default;
  std::string_view name() const override { return "ecam"; }
  std::vector<Window> windows() const override { return {{kEcamBase, kEcamSize}}; }
  unsigned accessWidths() const override { return widths::kUpToDword; }
  bool read(std::uint64_t address, unsigned width, std::uint64_t& value) override;
  bool write(std::uint64_t address, unsigned width, std::uint64_t value) override;
  std::string_view nameAt(std::uint64_t address) const override;

  // Attaches a function (the ECAM owns it); std::invalid_argument when that
  // location is taken.
  template <typename T>
  T& attach(Bdf at, std::unique_ptr<T> function) {
    T& ref = *function;
    attachFunction(at, std::move(function));
    return ref;
  }
  PciFunction* function(Bdf at) const;

 private:
  void attachFunction(Bdf at, std::unique_ptr<PciFunction> function);
  PciFunction* functionAt(std::uint64_t address) const;
  std::map<std::uint16_t, std::unique_ptr<PciFunction>> functions_;
};

// The chipset's LPC/eSPI bridge, bus 0 device 31 function 0: vendor 0x8086
// and the board's device ID (the firmware reads it to tell the series).
inline constexpr Bdf kLpcBridgeBdf{0, 31, 0};
class LpcBridge : public PciFunction {
 public:
  explicit LpcBridge(std::uint16_t deviceId);
};

// A PCI-to-PCI bridge (header type 1): primary bus at 0x18, secondary bus at
// 0x19, subordinate bus at 0x1A; the three bytes are writable, as on the
// hardware. The command register's low byte is writable.
class PciBridge : public PciFunction {
 public:
  PciBridge(Bdf at, std::uint8_t secondaryBus, std::uint8_t subordinateBus, std::uint16_t deviceId = 0xA338);
  std::uint8_t primaryBus() const { return byte(0x18); }
  std::uint8_t secondaryBus() const { return byte(0x19); }
  std::uint8_t subordinateBus() const { return byte(0x1A); }
};

}  // namespace emu

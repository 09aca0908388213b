// The Intel I210 Ethernet controller: its configuration function (vendor,
// device ID, command register, BAR0) and its 128 KiB memory window at BAR0,
// which answers the receive address registers RAL0 (+0x5400, MAC bytes 0 to
// 3) and RAH0 (+0x5404, MAC bytes 4 and 5 in the low half, bit 31 = address
// valid). Like the hardware, the memory window decodes only while command
// bit 1 (memory space enable) is set; otherwise its accesses are unclaimed.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emu/hw/device.hpp"
#include "emu/hw/pci.hpp"

namespace emu {

inline constexpr std::uint16_t kI210VendorId = 0x8086;
inline constexpr std::uint16_t kI210DeviceId = 0x1533;
inline constexpr std::uint64_t kI210WindowSize = 0x20000;  // 128 KiB
inline constexpr std::uint32_t kI210Ral0 = 0x5400;
inline constexpr std::uint32_t kI210Rah0 = 0x5404;

using MacAddress = std::array<std::uint8_t, 6>;

struct I210Config {
  std::uint16_t vendorId = kI210VendorId;
  std::uint16_t deviceId = kI210DeviceId;
  std::uint32_t bar0 = 0;  // as read at 0x10, low 4 bits (flags) included
  MacAddress mac{};
  std::uint16_t command = 0x0006;  // initial command register
};

// Configuration function. Register 4 (command, 16 bits): the low byte is
// writable, the high byte is not; every write that covers byte 4 appends the
// resulting low byte to commandHistory(). BAR0 (0x10) reads the board's value
// and ignores writes (the firmware never sizes or moves it).
class I210Function : public PciFunction {
 public:
  I210Function(Bdf at, const I210Config& config);
  Bdf location() const { return at_; }
  std::uint16_t command() const { return word(pci_reg::kCommand); }
  bool memoryEnabled() const { return (command() & 0x2) != 0; }
  std::uint32_t bar0() const { return dword(pci_reg::kBar0); }
  // Low byte of the command register after each write to it, in order.
  const std::vector<std::uint8_t>& commandHistory() const { return commandHistory_; }
  void setCommand(std::uint16_t value) { set16(pci_reg::kCommand, value); }  // host-side, not recorded

 protected:
  void afterWrite(std::uint16_t offset, unsigned width, std::uint32_t value) override;

 private:
  Bdf at_;
  std::vector<std::uint8_t> commandHistory_;
};

// The memory window at BAR0 (base = BAR0 with its low 4 bits cleared, as of
// construction). The model serves 1, 2 and 4 bytes within one register (the
// bus splits the rest); registers other than RAL0/RAH0 read 0 until
// written. Writes are stored.
class I210Memory : public Device {
 public:
  I210Memory(I210Function& function, const MacAddress& mac);
  std::string_view name() const override { return name_; }
  std::vector<Window> windows() const override { return {{base_, kI210WindowSize}}; }
  unsigned accessWidths() const override { return widths::kUpToDword; }
  bool read(std::uint64_t address, unsigned width, std::uint64_t& value) override;
  bool write(std::uint64_t address, unsigned width, std::uint64_t value) override;

  std::uint64_t base() const { return base_; }
  const I210Function& function() const { return function_; }
  MacAddress mac() const;
  void setMac(const MacAddress& mac);
  std::uint32_t reg(std::uint32_t offset) const;  // host-side, unlogged

 private:
  bool decodes(std::uint64_t address) const;

  I210Function& function_;
  std::string name_;
  std::uint64_t base_ = 0;
  std::map<std::uint32_t, std::uint32_t> regs_;  // by dword offset
};

}  // namespace emu

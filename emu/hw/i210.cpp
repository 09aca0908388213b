/*
 * Emulates a network controller as two linked objects: a configuration function that holds the
 * command register and BAR0, and a memory window that keeps a reference to that function. The
 * function must therefore outlive the window. Both window access paths ask the function whether
 * memory decoding is on, so a change of the command bit takes effect at the next access. The base
 * address is instead copied once at construction, which needs BAR0 to be set by then.
 */
#include "emu/hw/i210.hpp"

namespace emu {

I210Function::I210Function(Bdf at, const I210Config& c) : PciFunction("i210 " + at.str()), at_(at) {
  using namespace pci_reg;
  set16(kVendorId, c.vendorId);
  set16(kDeviceId, c.deviceId);
  set16(kCommand, c.command);
  setWritable(kCommand, 0xFF);
  set16(kStatus, kStatusCapabilitiesList);
  set8(kRevisionId, 0x03);
  set8(kClassCode, 0x02);   // network controller (subclass 0: Ethernet)
  set8(kHeaderType, 0x00);  // type 0
  set32(kBar0, c.bar0);
  set16(kSubsystemVendorId, kIntelVendorId);
  set16(kSubsystemId, 0x0000);
}

void I210Function::afterWrite(std::uint16_t offset, unsigned width, std::uint32_t) {
  if (offset <= pci_reg::kCommand && pci_reg::kCommand < offset + width)
    commandHistory_.push_back(byte(pci_reg::kCommand));
}

I210Memory::I210Memory(I210Function& function, const MacAddress& mac)
    : function_(function), name_(std::string(function.name()) + " bar0"), base_(function.bar0() & ~std::uint64_t{0xF}) {
  setMac(mac);
}

void I210Memory::setMac(const MacAddress& m) {
  // The first address byte goes into the lowest bits: 02:00:00:11:22:33 gives RAL0 = 0x11000002
  // and RAH0 = 0x80003322, valid bit included.
  regs_[kI210Ral0] =
      std::uint32_t{m[0]} | (std::uint32_t{m[1]} << 8) | (std::uint32_t{m[2]} << 16) | (std::uint32_t{m[3]} << 24);
  regs_[kI210Rah0] = std::uint32_t{m[4]} | (std::uint32_t{m[5]} << 8) | 0x80000000u;
}

MacAddress I210Memory::mac() const {
  std::uint32_t lo = reg(kI210Ral0), hi = reg(kI210Rah0);
  return {static_cast<std::uint8_t>(lo),       static_cast<std::uint8_t>(lo >> 8), static_cast<std::uint8_t>(lo >> 16),
          static_cast<std::uint8_t>(lo >> 24), static_cast<std::uint8_t>(hi),      static_cast<std::uint8_t>(hi >> 8)};
}

std::uint32_t I210Memory::reg(std::uint32_t offset) const {
  auto it = regs_.find(offset & ~3u);
  return it == regs_.end() ? 0 : it->second;
}

bool I210Memory::decodes(std::uint64_t address) const {
  return function_.memoryEnabled() && address >= base_ && address < base_ + kI210WindowSize;
}

bool I210Memory::read(std::uint64_t address, unsigned width, std::uint64_t& value) {
  if (!decodes(address)) return false;
  const auto offset = static_cast<std::uint32_t>(address - base_);
  value = (reg(offset) >> (8 * (offset & 3))) & widthMask(width);
  return true;
}

bool I210Memory::write(std::uint64_t address, unsigned width, std::uint64_t value) {
  if (!decodes(address)) return false;
  const auto offset = static_cast<std::uint32_t>(address - base_);
  std::uint32_t& r = regs_[offset & ~3u];
  const unsigned shift = 8 * (offset & 3);
  const auto mask = static_cast<std::uint32_t>(widthMask(width) << shift);
  // Replaces just the addressed bytes. A 1-byte write at 0x5405 selects register 0x5404 with shift
  // 8 and mask 0xFF00, so its other three bytes survive.
  r = (r & ~mask) | (static_cast<std::uint32_t>(value << shift) & mask);
  return true;
}

}  // namespace emu

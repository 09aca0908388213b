#include "emu/hw/i210.hpp"

namespace emu {

I210Function::I210Function(Bdf at, const I210Config& c) : PciFunction("i210 " + at.str()), at_(at) {
  set16(0x00, c.vendorId);
  set16(0x02, c.deviceId);
  set16(0x04, c.command);
  setWritable(0x04, 0xFF);
  set16(0x06, 0x0010);  // capabilities list
  set8(0x08, 0x03);     // revision
  set8(0x0B, 0x02);     // class: network controller (subclass 0: Ethernet)
  set8(0x0E, 0x00);     // header type 0
  set32(0x10, c.bar0);
  set16(0x2C, 0x8086);  // subsystem vendor
  set16(0x2E, 0x0000);
}

void I210Function::afterWrite(std::uint16_t offset, unsigned width, std::uint32_t) {
  if (offset <= 0x04 && 0x04 < offset + width) commandHistory_.push_back(byte(0x04));
}

I210Memory::I210Memory(I210Function& function, const MacAddress& mac)
    : function_(function), name_(std::string(function.name()) + " bar0"), base_(function.bar0() & ~std::uint64_t{0xF}) {
  setMac(mac);
}

void I210Memory::setMac(const MacAddress& m) {
  regs_[kI210Ral0] = std::uint32_t{m[0]} | (std::uint32_t{m[1]} << 8) | (std::uint32_t{m[2]} << 16) | (std::uint32_t{m[3]} << 24);
  regs_[kI210Rah0] = std::uint32_t{m[4]} | (std::uint32_t{m[5]} << 8) | 0x80000000u;
}

MacAddress I210Memory::mac() const {
  std::uint32_t lo = reg(kI210Ral0), hi = reg(kI210Rah0);
  return {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo >> 8), static_cast<std::uint8_t>(lo >> 16),
          static_cast<std::uint8_t>(lo >> 24), static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(hi >> 8)};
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
  r = (r & ~mask) | (static_cast<std::uint32_t>(value << shift) & mask);
  return true;
}

}  // namespace emu

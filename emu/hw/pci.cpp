/*
 * Implements byte-based configuration spaces and the memory window that routes accesses to them.
 * An address is turned into a bus/device/function code, the code finds the attached function, and
 * the low 12 bits select the register. Guest writes pass through a per-byte mask and then a hook,
 * whereas the host-side setters bypass both. Constructors rely on this to fill in registers that
 * the guest sees as read-only.
 */
#include "emu/hw/pci.hpp"

#include <cstdio>
#include <stdexcept>

#include "emu/hw/bus.hpp"

namespace emu {

std::string Bdf::str() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X:%02X.%X", bus, device & 0x1Fu, function & 7u);
  return buf;
}

PciFunction::PciFunction(std::string name) : name_(std::move(name)) {}

std::uint16_t PciFunction::word(std::uint16_t offset) const {
  // Little-endian: the byte at the lower offset is the low half.
  return static_cast<std::uint16_t>(byte(offset) | (byte(offset + 1) << 8));
}
std::uint32_t PciFunction::dword(std::uint16_t offset) const {
  return std::uint32_t{word(offset)} | (std::uint32_t{word(offset + 2)} << 16);
}
void PciFunction::set16(std::uint16_t offset, std::uint16_t v) {
  set8(offset, static_cast<std::uint8_t>(v));
  set8(offset + 1, static_cast<std::uint8_t>(v >> 8));
}
void PciFunction::set32(std::uint16_t offset, std::uint32_t v) {
  set16(offset, static_cast<std::uint16_t>(v));
  set16(offset + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t PciFunction::configRead(std::uint16_t offset, unsigned width) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint32_t{byte(static_cast<std::uint16_t>(offset + i))} << (8 * i);
  return v;
}

void PciFunction::configWrite(std::uint16_t offset, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    // Wraps at 4 KiB, which keeps the index inside both arrays.
    std::uint16_t o = static_cast<std::uint16_t>((offset + i) & 0xFFF);
    std::uint8_t b = static_cast<std::uint8_t>(value >> (8 * i));
    // Bits clear in the mask keep their old value. The masks start at 0, so a byte ignores guest
    // writes until setWritable() opens it.
    space_[o] = static_cast<std::uint8_t>((space_[o] & ~wmask_[o]) | (b & wmask_[o]));
  }
  // Runs once per access, after all its bytes are stored, so an override that reads the space sees
  // the masked result and not the raw value.
  afterWrite(offset, width, value);
}

// ---------------------------------------------------------------- ECAM

void Ecam::attachFunction(Bdf at, std::unique_ptr<PciFunction> function) {
  // emplace() leaves an existing entry in place, so a second attach to the same location fails
  // without replacing the first function.
  auto [it, inserted] = functions_.emplace(at.code(), std::move(function));
  if (!inserted) throw std::invalid_argument("ecam: function " + at.str() + " attached twice");
}

PciFunction* Ecam::function(Bdf at) const {
  auto it = functions_.find(at.code());
  return it == functions_.end() ? nullptr : it->second.get();
}

PciFunction* Ecam::functionAt(std::uint64_t address) const {
  if (address < kEcamBase || address >= kEcamBase + kEcamSize) return nullptr;
  // Each function takes 4 KiB, so the window offset shifted right by 12 equals Bdf::code(). For
  // 00:1F.0 the offset is 0xF8000 and the key 0xF8.
  auto it = functions_.find(static_cast<std::uint16_t>((address - kEcamBase) >> 12));
  return it == functions_.end() ? nullptr : it->second.get();
}

std::string_view Ecam::nameAt(std::uint64_t address) const {
  PciFunction* f = functionAt(address);
  return f ? f->name() : name();
}

bool Ecam::read(std::uint64_t address, unsigned width, std::uint64_t& value) {
  if (address < kEcamBase || address >= kEcamBase + kEcamSize) return false;
  PciFunction* f = functionAt(address);
  value = f ? f->configRead(static_cast<std::uint16_t>(address & 0xFFF), width) : widthMask(width);
  return true;
}

bool Ecam::write(std::uint64_t address, unsigned width, std::uint64_t value) {
  if (address < kEcamBase || address >= kEcamBase + kEcamSize) return false;
  if (PciFunction* f = functionAt(address))
    f->configWrite(static_cast<std::uint16_t>(address & 0xFFF), width, static_cast<std::uint32_t>(value));
  return true;
}

// ---------------------------------------------------------------- functions

LpcBridge::LpcBridge(std::uint16_t deviceId) : PciFunction("lpc " + kLpcBridgeBdf.str()) {
  using namespace pci_reg;
  // No byte is made writable here, so the identity and command values stay as set whatever the
  // guest writes.
  set16(kVendorId, kIntelVendorId);
  set16(kDeviceId, deviceId);
  set16(kCommand, kCommandIoMemoryBusMaster);
  set8(kRevisionId, 0x11);
  set8(kSubclass, 0x01);    // ISA bridge
  set8(kClassCode, 0x06);   // bridge
  set8(kHeaderType, 0x80);  // type 0, multi-function
}

PciBridge::PciBridge(Bdf at, std::uint8_t secondaryBus, std::uint8_t subordinateBus, std::uint16_t deviceId)
    : PciFunction("bridge " + at.str()) {
  using namespace pci_reg;
  set16(kVendorId, kIntelVendorId);
  set16(kDeviceId, deviceId);
  set16(kCommand, kCommandIoMemoryBusMaster);
  setWritable(kCommand, 0xFF);
  set16(kStatus, kStatusCapabilitiesList);
  set8(kRevisionId, 0xF0);
  set8(kSubclass, 0x04);    // PCI-to-PCI bridge
  set8(kClassCode, 0x06);   // bridge
  set8(kHeaderType, 0x01);  // type 1
  set8(kPrimaryBus, at.bus);
  set8(kSecondaryBus, secondaryBus);
  set8(kSubordinateBus, subordinateBus);
  for (std::uint16_t o : {kPrimaryBus, kSecondaryBus, kSubordinateBus}) setWritable(o, 0xFF);
}

}  // namespace emu

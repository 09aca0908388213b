/*
 * Models the pad registers as 32-bit values keyed by their dword-aligned address. The layout
 * tables turn a series, group and pad into such an address, and the pad setters and getters work
 * on the same register store as the guest's reads and writes, so each side sees what the other
 * stored. A new model starts from a prepared register set in which each pad of its series has an
 * ownership field and a DW0. The set of claimed ports decides which addresses the model answers.
 */
#include "emu/hw/gpio.hpp"

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace emu {
namespace {

// The pad group tables of both series as this model knows them (PortId, OwnershipOffset, ConfigBaseOffset,
// PadCount), independent of the firmware's image.
constexpr std::array<PadGroupLayout, 17> kHGroups{{
    {"GPP_A", 0x6E, 0x0020, 0x0600, 25},
    {"GPP_B", 0x6E, 0x0030, 0x0790, 26},
    {"GPP_C", 0x6D, 0x0020, 0x0600, 24},
    {"GPP_D", 0x6D, 0x002C, 0x0780, 24},
    {"GPP_E", 0x6B, 0x0038, 0x0900, 13},
    {"GPP_F", 0x6B, 0x0040, 0x09D0, 24},
    {"GPP_G", 0x6D, 0x0038, 0x0900, 8},
    {"GPP_H", 0x6B, 0x002C, 0x0780, 24},
    {"GPP_I", 0x6A, 0x0030, 0x0740, 18},
    {"GPP_J", 0x6A, 0x003C, 0x0860, 12},
    {"GPP_K", 0x6B, 0x0020, 0x0600, 24},
    {"GPD", 0x6C, 0x0020, 0x0600, 16},
    {"VGPIO", 0x6D, 0x0040, 0x0A00, 40},
    {"SPI", 0x6B, 0x004C, 0x0B50, 9},
    {"AZA", 0x6D, 0x003C, 0x0980, 8},
    {"CPU", 0x6A, 0x0020, 0x0600, 11},
    {"JTAG", 0x6A, 0x0028, 0x06B0, 9},
}};

// A group is named by its index in this table, so the row order matters. Offsets repeat across
// ports (GPP_A and GPP_C both start at 0x0600), so an offset means something only together with
// its port. Within a port the ranges must not overlap: GPP_A's 25 pads of 16 bytes run from 0x0600
// up to 0x0790, where GPP_B starts.
constexpr std::array<PadGroupLayout, 15> kLpGroups{{
    {"GPP_A", 0x6E, 0x0020, 0x0600, 25},
    {"GPP_B", 0x6E, 0x0030, 0x0790, 26},
    {"GPP_C", 0x6A, 0x0020, 0x0600, 24},
    {"GPP_D", 0x6D, 0x0020, 0x0600, 24},
    {"GPP_E", 0x6A, 0x002C, 0x0780, 24},
    {"GPP_F", 0x6D, 0x0030, 0x0790, 24},
    {"GPP_G", 0x6E, 0x0040, 0x0930, 8},
    {"GPP_H", 0x6D, 0x003C, 0x0910, 24},
    {"GPD", 0x6C, 0x0020, 0x0600, 16},
    {"VGPIO", 0x6D, 0x0048, 0x0A90, 40},
    {"SPI", 0x6E, 0x0044, 0x09B0, 9},
    {"AZA", 0x6B, 0x0020, 0x0600, 8},
    {"CPU", 0x6B, 0x0024, 0x0680, 11},
    {"JTAG", 0x6A, 0x0038, 0x0900, 9},
    {"HVMOS", 0x6A, 0x0040, 0x0990, 6},
}};

// The pad address helpers all pass through here, so a group or pad beyond the table throws
// std::out_of_range instead of yielding the address of some other pad's register.
const PadGroupLayout& layout(PadSeries s, unsigned group, unsigned pad) {
  auto table = padGroupLayouts(s);
  if (group >= table.size())
    throw std::out_of_range("gpio: " + std::string(padSeriesName(s)) + "-series group " + std::to_string(group) +
                            " (the table has " + std::to_string(table.size()) + " groups)");
  const PadGroupLayout& g = table[group];
  if (pad >= g.padCount)
    throw std::out_of_range("gpio: " + std::string(padSeriesName(s)) + "-series group " + std::to_string(group) +
                            " pad " + std::to_string(pad) + " (the group has " + std::to_string(g.padCount) + " pads)");
  return g;
}

}  // namespace

std::span<const PadGroupLayout> padGroupLayouts(PadSeries series) {
  if (series == PadSeries::LP) return kLpGroups;
  return kHGroups;
}

PadSeries padSeriesForDeviceId(std::uint16_t deviceId) {
  // The mask drops the low five bits, so ids 0x9D80 to 0x9D9F give LP. Any other id, known or not,
  // gives H.
  return (deviceId & 0xFFE0) == 0x9D80 ? PadSeries::LP : PadSeries::H;
}

std::string_view padSeriesName(PadSeries series) { return series == PadSeries::LP ? "LP" : "H"; }

// One dword holds the 4-bit fields of eight pads. Pad 10 of GPP_A lies in the second dword, at
// offset 0x0020 + 1 * 4 = 0x0024.
std::uint64_t padOwnershipAddress(PadSeries s, unsigned group, unsigned pad) {
  const PadGroupLayout& g = layout(s, group, pad);
  return sidebandAddress(g.port, static_cast<std::uint16_t>(g.ownershipOffset + (pad >> 3) * 4));
}

// The bit position inside the dword that padOwnershipAddress() picks: pad 10 is the third field
// there, so its shift is 8.
unsigned padOwnershipShift(unsigned pad) { return (pad & 7) * 4; }

// Each pad has 16 bytes of configuration, of which this is the first dword: pad 10 of GPP_A is at
// 0x0600 + 0xA0 = 0x06A0.
std::uint64_t padDw0Address(PadSeries s, unsigned group, unsigned pad) {
  const PadGroupLayout& g = layout(s, group, pad);
  return sidebandAddress(g.port, static_cast<std::uint16_t>(g.configBaseOffset + pad * 16));
}

namespace {

// The registers a model starts with: every pad's ownership register and DW0.
RegisterValues buildInitialRegisters(PadSeries series, std::uint32_t dw0Default) {
  auto table = padGroupLayouts(series);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> values;
  for (unsigned gi = 0; gi < table.size(); ++gi)
    for (unsigned n = 0; n < table[gi].padCount; ++n) {
      // Pads that share an ownership dword emit the same address up to eight times; all of them
      // carry 0, so the duplicates agree.
      values.emplace_back(padOwnershipAddress(series, gi, n), 0);
      // Bit 1 is the one padLevel() reads. It is cleared whatever the default says, so every pad
      // starts low until a level is set.
      values.emplace_back(padDw0Address(series, gi, n), dw0Default & ~2u);
    }
  RegisterValues registers;
  registers.assign(std::move(values));
  return registers;
}

// Every boot builds a model, nearly always of the same series and DW0
// default: the first few kinds are kept (a board file fuzzer makes a new
// default at every input, which is built and not kept).
RegisterValues initialRegisters(PadSeries series, std::uint32_t dw0Default) {
  constexpr std::size_t kKept = 4;
  static std::mutex mutex;
  // The map is never deleted, so no destructor can run on it at exit while another thread is still
  // building a model.
  static auto* kept = new std::map<std::pair<PadSeries, std::uint32_t>, RegisterValues>;
  // Held during the build as well, so two threads asking for the same new kind do not both build
  // it.
  std::lock_guard lock(mutex);
  if (auto it = kept->find({series, dw0Default}); it != kept->end()) return it->second;
  RegisterValues registers = buildInitialRegisters(series, dw0Default);
  // Once four kinds are kept, none is replaced; a fifth is built again on each request.
  if (kept->size() < kKept) kept->emplace(std::pair{series, dw0Default}, registers);
  return registers;
}

}  // namespace

GpioCommunities::GpioCommunities(std::uint16_t chipsetDeviceId, std::uint32_t dw0Default)
    : series_(padSeriesForDeviceId(chipsetDeviceId)), dw0Default_(dw0Default) {
  // Several groups share a port (GPP_A and GPP_B are both on 0x6E), so there are fewer ports than
  // groups.
  for (const PadGroupLayout& g : padGroupLayouts(series_)) ports_.insert(g.port);
  regs_ = initialRegisters(series_, dw0Default);
}

std::vector<Window> GpioCommunities::windows() const {
  std::vector<Window> out;
  // Each port gets its full 64 KiB, registers outside the tables included.
  for (std::uint8_t p : ports_) out.push_back({sidebandAddress(p, 0), 0x10000});
  return out;
}

// The range test must come first: the cast keeps only address bits 16 to 23, so an address outside
// the window could otherwise match a port.
bool GpioCommunities::claims(std::uint64_t address) const {
  if (address < kSidebandBase || address >= kSidebandBase + kSidebandSize) return false;
  return claimsPort(static_cast<std::uint8_t>(address >> 16));
}

// Takes any byte address inside the register. One that was never set reads as 0, and looking it up
// does not create it.
std::uint32_t GpioCommunities::reg(std::uint64_t address) const {
  const std::uint32_t* value = regs_.find(address & ~std::uint64_t{3});
  return value ? *value : 0;
}

void GpioCommunities::setRegister(std::uint64_t address, std::uint32_t value) {
  if (address < kSidebandBase || address >= kSidebandBase + kSidebandSize)
    throw std::out_of_range("gpio: register address outside the private register window");
  // A register on a port outside the series' table makes that whole port claimed. windows() grows
  // with it, so a window list taken earlier lacks the new port.
  ports_.insert(static_cast<std::uint8_t>(address >> 16));
  regs_[address & ~std::uint64_t{3}] = value;
}

bool GpioCommunities::read(std::uint64_t address, unsigned width, std::uint64_t& value) {
  if (!claims(address)) return false;
  // Shifts the addressed byte down to bit 0: with the register at 0xAABBCCDD, a one-byte read at
  // offset 2 gives 0xBB.
  value = (reg(address) >> (8 * (address & 3))) & widthMask(width);
  return true;
}

bool GpioCommunities::write(std::uint64_t address, unsigned width, std::uint64_t value) {
  if (!claims(address)) return false;
  // Creates the register if it was not there, so a guest write to any address on a claimed port is
  // kept and reads back.
  std::uint32_t& r = regs_[address & ~std::uint64_t{3}];
  const unsigned shift = 8 * (address & 3);
  // Only the bytes written change: 0x12 written as one byte at offset 1 has mask 0xFF00 and turns
  // 0xAABBCCDD into 0xAABB12DD.
  const auto mask = static_cast<std::uint32_t>(widthMask(width) << shift);
  r = (r & ~mask) | (static_cast<std::uint32_t>(value << shift) & mask);
  return true;
}

void GpioCommunities::setPadOwner(PadSeries s, unsigned group, unsigned pad, std::uint8_t code) {
  // A larger code would spill into the next pad's field, or be lost at the top of the dword.
  if (code > 15) throw std::out_of_range("gpio: owner code " + std::to_string(code) + " (a 4-bit field)");
  std::uint64_t a = padOwnershipAddress(s, group, pad);
  unsigned shift = padOwnershipShift(pad);
  std::uint32_t r = reg(a);
  // Replaces one field and keeps the other seven: code 3 for pad 10 clears 0xF00 and sets 0x300.
  // The address follows the series passed in, not the model's own.
  setRegister(a, (r & ~(0xFu << shift)) | (std::uint32_t{code} << shift));
}

void GpioCommunities::setPadLevel(PadSeries s, unsigned group, unsigned pad, bool level) {
  std::uint64_t a = padDw0Address(s, group, pad);
  setRegister(a, (reg(a) & ~2u) | (level ? 2u : 0u));
}

// Replaces the whole dword, bit 1 included, so a level set earlier is lost; call setPadLevel()
// afterwards to keep one.
void GpioCommunities::setPadDw0(PadSeries s, unsigned group, unsigned pad, std::uint32_t dw0) {
  setRegister(padDw0Address(s, group, pad), dw0);
}

// The reverse of setPadOwner(). A pad outside the table throws, while a valid one whose register
// was never set gives 0.
std::uint8_t GpioCommunities::padOwner(PadSeries s, unsigned group, unsigned pad) const {
  return static_cast<std::uint8_t>((reg(padOwnershipAddress(s, group, pad)) >> padOwnershipShift(pad)) & 0xF);
}

bool GpioCommunities::padLevel(PadSeries s, unsigned group, unsigned pad) const {
  return (reg(padDw0Address(s, group, pad)) & 2u) != 0;
}

std::uint32_t GpioCommunities::padDw0(PadSeries s, unsigned group, unsigned pad) const {
  return reg(padDw0Address(s, group, pad));
}

}  // namespace emu

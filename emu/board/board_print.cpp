/*
 * Turns a loaded Board back into board-file TOML. boardToToml gathers the sections from the
 * helpers into one table and formats it once at the end. The helpers only read the Board and
 * return their part by value, so they share no state and can run in any order. The text names no
 * base, so it describes the board without leaning on another board file. Empty lists are left out,
 * except the boot steps.
 */
#include "emu/board/board_print.hpp"

#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace emu {

namespace {

// TOML integers are signed 64-bit, hence the cast; the flag travels with the value and makes the
// formatter print 0xA305 rather than 41733.
toml::value<std::int64_t> hex(std::uint64_t v) {
  toml::value<std::int64_t> x(static_cast<std::int64_t>(v));
  x.flags(toml::value_flags::format_as_hexadecimal);
  return x;
}

template <typename Range>
toml::array intArray(const Range& values) {
  toml::array a;
  for (auto v : values) a.push_back(static_cast<std::int64_t>(v));
  return a;
}

toml::array stringArray(const std::vector<std::string>& values) {
  toml::array a;
  for (const std::string& v : values) a.push_back(v);
  return a;
}

std::string macText(const MacAddress& mac) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// The separator depends on the text so far, so bytes 01 and AB give "01 AB" with no leading space.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string s;
  for (std::uint8_t b : bytes) s += fmt::format("{}{:02X}", s.empty() ? "" : " ", b);
  return s;
}

toml::table gpioTable(const Board& b) {
  toml::table gpio{{"dw0_default", hex(b.padDw0Default)}};
  toml::array pads;
  for (const PadSetting& p : b.pads) {
    toml::table t{{"series", std::string(padSeriesName(p.series))}, {"group", p.group}, {"pad", p.pad}};
    // Unset optionals stay out of the text: writing a 0 instead would turn "not given" into an
    // explicit setting.
    if (p.owner) t.insert("owner", *p.owner);
    if (p.level) t.insert("level", *p.level);
    if (p.dw0) t.insert("dw0", hex(*p.dw0));
    pads.push_back(std::move(t));
  }
  if (!pads.empty()) gpio.insert("pad", std::move(pads));
  toml::array registers;
  for (const GpioRegisterSetting& r : b.gpioRegisters)
    registers.push_back(toml::table{{"port", hex(r.port)}, {"offset", hex(r.offset)}, {"value", hex(r.value)}});
  if (!registers.empty()) gpio.insert("register", std::move(registers));
  return gpio;
}

toml::array nicArray(const Board& b) {
  toml::array nics;
  for (const NicDescription& n : b.nics) {
    toml::table t{{"selector", hex(n.selector)},
                  {"bridge", n.bridge.str()},
                  {"secondary_bus", n.secondaryBus},
                  {"subordinate_bus", n.subordinateBus},
                  {"bus", n.bus},
                  {"present", n.present},
                  {"vendor_id", hex(n.vendorId)},
                  {"device_id", hex(n.deviceId)},
                  {"command", hex(n.command)}};
    // An absent controller needs neither; 0 means the file gave none.
    if (n.present || n.bar0) t.insert("bar0", hex(n.bar0));
    if (n.present || n.mac != MacAddress{}) t.insert("mac", macText(n.mac));
    nics.push_back(std::move(t));
  }
  return nics;
}

toml::table smbiosTable(const Board& b) {
  // A relative dump path would be resolved against the folder of whichever file this text is saved
  // to, so it is made absolute. The records are then not listed, as dump and record are two ways
  // of giving the same table.
  if (b.smbiosDump) return toml::table{{"dump", std::filesystem::absolute(*b.smbiosDump).string()}};
  toml::array records;
  for (const SmbiosBytes& r : b.smbios.records()) {
    // The length byte counts the 4-byte header, so a length of 27 leaves 23 data bytes. The
    // subtraction is unsigned and relies on a length of at least 4.
    const std::span<const std::uint8_t> formatted(r.data() + 4, smbios::length(r) - 4u);
    toml::table t{{"type", smbios::type(r)}, {"handle", hex(smbios::handle(r))}};
    if (!formatted.empty()) t.insert("data", hexBytes(formatted));
    if (auto strings = smbios::strings(r); !strings.empty()) t.insert("strings", stringArray(strings));
    records.push_back(std::move(t));
  }
  return toml::table{{"record", std::move(records)}};
}

toml::table platformTable(const Board& b) {
  toml::array steps;
  // Only the step's text is written, not its kind or interface, so a step built in code needs
  // matching text.
  for (const BootStep& s : b.steps) steps.push_back(s.text);
  toml::array strings;
  for (const SetupString& s : b.setupStrings)
    strings.push_back(toml::table{{"name", s.name}, {"id", hex(s.id)}, {"text", s.text}});
  // Written even when empty, since a Board starts out with defaultBootSteps().
  toml::table platform{{"steps", std::move(steps)}};
  if (!strings.empty()) platform.insert("setup_string", std::move(strings));
  return platform;
}

}  // namespace

std::string boardToToml(const Board& b) {
  std::array<std::uint8_t, kRiserPadCount> levels{}, owners{};
  for (std::size_t i = 0; i < kRiserPadCount; ++i) {
    levels[i] = b.riserPads[i].level;
    owners[i] = b.riserPads[i].owner;
  }
  // toml::table keeps its keys sorted, so the order here does not set the order of the output.
  toml::table root{{"name", b.name},
                   {"chipset", toml::table{{"device_id", hex(b.chipsetDeviceId)}}},
                   {"riser", toml::table{{"levels", intArray(levels)}, {"owners", intArray(owners)}}},
                   {"gpio", gpioTable(b)},
                   {"pei", toml::table{{"settings_ppi", b.settingsPpi}}},
                   {"platform", platformTable(b)}};
  if (!b.nics.empty()) root.insert("nic", nicArray(b));
  if (b.smbiosDump || b.smbios.size()) root.insert("smbios", smbiosTable(b));
  std::ostringstream out;
  // Sub-tables ([[platform.setup_string]]) flush left, as board files write them.
  out << toml::toml_formatter(root, toml::toml_formatter::default_flags & ~toml::format_flags::indent_sub_tables)
      << "\n";
  return out.str();
}

}  // namespace emu

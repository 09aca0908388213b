#include "emu/uefi/guid.hpp"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "emu/cpu/machine.hpp"

namespace emu {

Guid Guid::fromBytes(std::span<const std::uint8_t> b) {
  Guid g;
  g.data1 = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  for (std::size_t i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
  return g;
}

std::array<std::uint8_t, Guid::kSize> Guid::bytes() const {
  std::array<std::uint8_t, kSize> b{};
  for (unsigned i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
  for (unsigned i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(data2 >> (8 * i));
  for (unsigned i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(data3 >> (8 * i));
  for (unsigned i = 0; i < 8; ++i) b[8 + i] = data4[i];
  return b;
}

std::string Guid::toString() const {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", data1, data2, data3,
                     data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
}

std::optional<Guid> Guid::parse(std::string_view text) {
  // 8-4-4-4-12 hex digits.
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return std::nullopt;
    if (dash) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    digits += text[i];
  }
  auto hex = [&](std::size_t from, std::size_t count) { return std::stoull(digits.substr(from, count), nullptr, 16); };
  Guid g;
  g.data1 = static_cast<std::uint32_t>(hex(0, 8));
  g.data2 = static_cast<std::uint16_t>(hex(8, 4));
  g.data3 = static_cast<std::uint16_t>(hex(12, 4));
  for (std::size_t i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
  return g;
}

std::string guidName(const Guid& guid) {
  static constexpr std::pair<const board::GuidValue*, const char*> kNames[] = {
      {&board::kBoardHookProtocolGuid, "BoardHookProtocol"},
      {&board::kBoardHookPpiGuid, "BoardHookPpi"},
      {&board::kSetupStringProtocolGuid, "SetupStringProtocol"},
      {&board::kFixupTriggerProtocolGuid, "FixupTriggerProtocol"},
      {&board::kSmbiosEditProtocolGuid, "SmbiosEditProtocol"},
      {&board::kPortLocatorProtocolGuid, "PortLocatorProtocol"},
      {&board::kBoardSettingsPpiGuid, "BoardSettingsPpi"},
      {&board::kReadyToBootGroupGuid, "ReadyToBoot"},
  };
  for (const auto& [value, name] : kNames)
    if (Guid::from(*value) == guid) return name;
  return guid.toString();
}

Guid readGuid(Machine& machine, std::uint64_t address) { return Guid::fromBytes(machine.read(address, Guid::kSize)); }

std::uint64_t placeGuid(Machine& machine, const Guid& guid) {
  const std::uint64_t address = machine.allocateTable(Guid::kSize, 8);
  const auto b = guid.bytes();
  machine.write(address, b);
  return address;
}

}  // namespace emu

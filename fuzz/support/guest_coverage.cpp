#include "guest_coverage.hpp"

#include <cstdint>
#include <string_view>
#include <variant>

namespace emu::fuzz {

namespace {

constexpr std::size_t kCounters = 1 << 14;

// libFuzzer reads counters placed in this section and clears them before
// every input.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t counters[kCounters];

constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t hashText(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return h;
}

std::uint64_t eventKey(const LogEntry& entry) {
  if (const auto* call = std::get_if<ServiceCall>(&entry)) {
    // The outcome class, not the value: error, warning or success.
    const std::uint64_t outcome = call->result == 0 ? 0 : (call->result >> 63 || call->result >> 31 == 1) ? 1 : 2;
    return mix(hashText(call->name), outcome);
  }
  // The device, port (bits 23:16 of a sideband address) and kind of access;
  // not the whole address, which would make every register a path of its own.
  const auto& access = std::get<DeviceAccess>(entry);
  return mix(mix(mix(hashText(access.device), access.address >> 16), access.width), access.write ? 1 : 0);
}

}  // namespace

void recordGuestCoverage(const EventLog& log, std::size_t from) {
  std::uint64_t previous = 0;
  const auto& entries = log.entries();
  for (std::size_t i = from; i < entries.size(); ++i) {
    const std::uint64_t key = eventKey(entries[i]);
    std::uint8_t& counter = counters[mix(previous, key) % kCounters];
    if (counter != 0xFF) ++counter;
    previous = key;
  }
}

}  // namespace emu::fuzz

/*
 * Sorts the words of a trace filter into sets of names and tests log entries against them. parse
 * gives each word to the first category that knows it and throws at the first bad one, so a parsed
 * filter holds known words only. selects then needs nothing but lookups, and one match is enough.
 */
#include "emu/cli/trace_filter.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "emu/pei/pei_services_layout.hpp"
#include "emu/platform/platform_interfaces.hpp"
#include "emu/uefi/boot_services_layout.hpp"

namespace emu {

namespace {

// The first word of the device models' names ("i210 03:00.0 bar0" is an i210).
constexpr std::array<std::string_view, 6> kDeviceKinds = {"gpio", "lane", "lpc", "bridge", "i210", "unclaimed"};

// A name without a dot comes back whole, since substr takes npos as "to the end".
std::string_view interfaceOf(std::string_view slot) { return slot.substr(0, slot.find('.')); }

// A slot of the platform's interfaces, as their traps are named.
bool isInterfaceSlot(std::string_view word) {
  return platformInterfaceOfTrap(word) != nullptr || word == trap::kSetBoardSetting;
}

bool isService(std::string_view word) {
  auto named = [word](const auto& slot) { return slot.name == word; };
  return std::any_of(uefi_layout::kBootServices.begin(), uefi_layout::kBootServices.end(), named) ||
         std::any_of(pei_layout::kPeiServices.begin(), pei_layout::kPeiServices.end(), named) || isInterfaceSlot(word);
}

bool isInterface(std::string_view word) {
  return platformInterfaceNamed(word).has_value() || word == interfaceOf(trap::kSetBoardSetting);
}

// The view points into access.device, so it is good only as long as the entry lives.
std::string_view deviceKind(const DeviceAccess& access) {
  if (access.device.empty()) return "unclaimed";
  return std::string_view(access.device).substr(0, access.device.find(' '));
}

}  // namespace

TraceFilter TraceFilter::parse(std::string_view words) {
  TraceFilter f;
  // A default filter passes everything; from here on the words decide.
  f.all_ = false;
  f.text_ = std::string(words);
  std::size_t at = 0;
  // The part after the last comma is a word too, so "calls," ends in an empty word and is refused,
  // as is an empty list.
  while (true) {
    const std::size_t comma = words.find(',', at);
    const std::string_view word =
        words.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (word.empty())
      throw TraceFilterError(
          fmt::format("--trace-filter '{}': empty word (words are separated by single commas)", words));
    if (word == "calls") {
      f.calls_ = true;
    } else if (word == "devices") {
      f.devices_ = true;
    } else if (isService(word)) {
      f.services_.emplace(word);
    } else if (isInterface(word)) {
      f.interfaces_.emplace(word);
    } else if (std::find(kDeviceKinds.begin(), kDeviceKinds.end(), word) != kDeviceKinds.end()) {
      f.deviceKinds_.emplace(word);
    } else {
      throw TraceFilterError(fmt::format(
          "--trace-filter: unknown word '{}' (a service or interface name, calls, devices, or a device: {})", word,
          fmt::join(kDeviceKinds, ", ")));
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return f;
}

bool TraceFilter::selects(const LogEntry& entry) const {
  if (all_) return true;
  if (const auto* access = std::get_if<DeviceAccess>(&entry))
    return devices_ || deviceKinds_.contains(deviceKind(*access));
  const auto& call = std::get<ServiceCall>(entry);
  // A slot matches by its full name, or by the part before its dot when the whole interface was
  // asked for.
  return calls_ || services_.contains(call.name) || interfaces_.contains(interfaceOf(call.name));
}

}  // namespace emu

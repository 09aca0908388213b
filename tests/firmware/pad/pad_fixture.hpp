// The pad suites' fixture: BoardDxe loaded on a board with a chosen chipset,
// calls of the pad operations with a sentinel-filled out argument, and the
// device accesses they made in a form that compares and prints.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_fixture.hpp"

namespace emu::test::pad {

// The LPC/eSPI bridge's device ID register (00:1F.0, offset 2).
inline constexpr std::uint64_t kDeviceIdRegister = 0xE00F8002;
inline constexpr std::string_view kLpcBridgeName = "lpc 00:1F.0";
// What an out argument holds before the call; it must still hold it after
// every failure.
inline constexpr std::uint32_t kSentinel = 0xA5A5A5A5;

inline constexpr std::uint8_t kSeriesH = board::kChipsetSeriesH;
inline constexpr std::uint8_t kSeriesLp = board::kChipsetSeriesLp;
inline constexpr std::uint8_t kSeriesUnrecognised = board::kChipsetSeriesUnrecognised;

enum class Chipset { H, LP, Unrecognised };

constexpr std::uint16_t deviceIdOf(Chipset c) {
  switch (c) {
    case Chipset::H: return 0xA305;
    case Chipset::LP: return 0x9D84;
    case Chipset::Unrecognised: return 0xFFFF;  // nothing answers
  }
  return 0;
}

constexpr std::string_view nameOf(Chipset c) {
  switch (c) {
    case Chipset::H: return "H";
    case Chipset::LP: return "LP";
    case Chipset::Unrecognised: return "Unrecognised";
  }
  return "";
}

// One device access, reduced to what the pad code is judged by.
struct Access {
  std::uint64_t address = 0;
  unsigned width = 0;
  bool write = false;
  std::string device;
  friend bool operator==(const Access&, const Access&) = default;
};

inline void PrintTo(const Access& a, std::ostream* os) {
  *os << (a.write ? "write" : "read") << a.width * 8 << " 0x" << std::hex << a.address << std::dec << " ("
      << (a.device.empty() ? "unclaimed" : a.device) << ")";
}

inline std::vector<Access> summarise(const std::vector<DeviceAccess>& log) {
  std::vector<Access> out;
  for (const DeviceAccess& d : log) out.push_back({d.address, d.width, d.write, d.device});
  return out;
}

inline Access deviceIdRead() { return {kDeviceIdRegister, 2, false, std::string(kLpcBridgeName)}; }

// 32-bit reads of pad registers at these addresses, in this order.
inline std::vector<Access> padReads(std::initializer_list<std::uint64_t> addresses) {
  std::vector<Access> out;
  for (std::uint64_t a : addresses) out.push_back({a, 4, false, "gpio"});
  return out;
}

// The accesses without the device ID reads that an unrecognised chipset
// makes at every detection; `deviceIdReads` counts them.
inline std::vector<Access> withoutDeviceIdReads(const std::vector<Access>& all, std::size_t* deviceIdReads = nullptr) {
  std::vector<Access> out;
  std::size_t count = 0;
  for (const Access& a : all) {
    if (a == deviceIdRead())
      ++count;
    else
      out.push_back(a);
  }
  if (deviceIdReads) *deviceIdReads = count;
  return out;
}

// What a call with one PadId and an out argument did.
struct OutCall {
  std::uint64_t status = 0;
  std::uint32_t out = 0;
  std::vector<Access> accesses;
};

class PadFixture : public DxeFixture {
 protected:
  // Loads the image on a board with this chipset. A recognised series is
  // detected (and so cached) here, so a later call's accesses are its pad
  // register reads alone; an unrecognised one stays 0xFF.
  void buildFor(Chipset c) {
    board.chipsetDeviceId = deviceIdOf(c);
    build();
    call("DetectChipsetSeries");
  }

  std::uint8_t cachedSeries() { return machine().read8(symbol("ChipsetSeries")); }

  // Calls `function`(PadId, out) with the out argument holding kSentinel.
  OutCall callWithOut(std::string_view function, std::uint32_t padId) {
    const std::uint64_t out = scratch(4);
    machine().write32(out, kSentinel);
    const std::size_t from = mark();
    const std::uint64_t status = call(function, {padId, out});
    return {status, machine().read32(out), summarise(accessesSince(from))};
  }

  // Calls `function` with these arguments; its accesses go to `accesses`.
  std::uint64_t callLogged(std::string_view function, std::vector<std::uint64_t> args, std::vector<Access>& accesses) {
    const std::size_t from = mark();
    const std::uint64_t result = call(function, std::move(args));
    accesses = summarise(accessesSince(from));
    return result;
  }
};

}  // namespace emu::test::pad

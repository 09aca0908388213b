// The fix-up suite's fixture: BoardDxe started on a board whose SMBIOS table
// and riser code the test chooses, record builders in the shapes the
// platform's table uses, and views of the log by service and by device.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/model/smbios_table.hpp"
#include "emu/uefi/guid.hpp"
#include "firmware_fixture.hpp"

namespace emu::test::fixup {

inline constexpr std::uint8_t kTypeSlots = 9;
inline constexpr std::uint8_t kTypeMemoryArray = 16;
inline constexpr std::uint8_t kTypeMemoryDevice = 17;
inline constexpr std::uint8_t kTypeEndOfTable = 127;
inline constexpr std::size_t kDeviceCountOffset = 0x0D;  // type 16, 16 bits
inline constexpr std::size_t kLocatorOffset = 0x10;      // type 17, string number
inline constexpr std::uint64_t kNameBufferSize = 255;
inline constexpr std::uint32_t kBootServicesData = 4;
inline constexpr std::string_view kDriver = "BoardDxe";  // owner of the driver's pool buffers

inline constexpr std::string_view kReadByIndex = "SmbiosEditProtocol.ReadRecordByIndex";
inline constexpr std::string_view kReadByType = "SmbiosEditProtocol.ReadRecordByType";
inline constexpr std::string_view kWriteRecord = "SmbiosEditProtocol.WriteRecord";
inline constexpr std::string_view kDeleteRecord = "SmbiosEditProtocol.DeleteRecord";
inline constexpr std::string_view kReplaceSetupString = "SetupStringProtocol.ReplaceSetupString";

// ---- Records ------------------------------------------------------------------

// Physical Memory Array, Length 0x17, with `devices` at 0x0D.
inline SmbiosBytes memoryArray(std::uint16_t handle, std::uint16_t devices) {
  std::vector<std::uint8_t> f = {0x03, 0x03, 0x06, 0x00, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
  f[kDeviceCountOffset - 4] = static_cast<std::uint8_t>(devices);
  f[kDeviceCountOffset - 3] = static_cast<std::uint8_t>(devices >> 8);
  return smbios::make(kTypeMemoryArray, handle, f, {});
}

// Memory Device, Length 0x28, whose Device Locator is string `locator`.
inline SmbiosBytes memoryDevice(std::uint16_t handle, std::uint8_t locator, const std::vector<std::string>& strings) {
  std::vector<std::uint8_t> f(0x28 - 4, 0);
  f[kLocatorOffset - 4] = locator;
  return smbios::make(kTypeMemoryDevice, handle, f, strings);
}
// ... whose Device Locator is its only string.
inline SmbiosBytes memoryDevice(std::uint16_t handle, const std::string& locator) {
  return memoryDevice(handle, 1, {locator});
}

// System Slots, Length 0x11.
inline SmbiosBytes systemSlot(std::uint16_t handle, const std::string& designation) {
  const std::vector<std::uint8_t> f = {0x01, 0xB6, 0x0D, 0x03, 0x04, 0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00};
  return smbios::make(kTypeSlots, handle, f, {designation});
}

inline SmbiosBytes endOfTable(std::uint16_t handle) { return smbios::make(kTypeEndOfTable, handle, {}, {}); }

inline SmbiosBytes otherRecord(std::uint8_t type, std::uint16_t handle) {
  return smbios::make(type, handle, std::vector<std::uint8_t>(4, 0), {"Other"});
}

inline SmbiosTable tableOf(const std::vector<SmbiosBytes>& records) {
  SmbiosTable t;
  for (const SmbiosBytes& r : records) t.append(r);
  return t;
}

// Handles of the remaining records of one type, in table order.
inline std::vector<std::uint16_t> handlesOfType(const SmbiosTable& table, std::uint8_t type) {
  std::vector<std::uint16_t> out;
  for (const SmbiosBytes& r : table.records())
    if (smbios::type(r) == type) out.push_back(smbios::handle(r));
  return out;
}

// The riser pads of the default (H-series) board set so that they read `code`.
inline void setRiserCode(Board& board, std::uint8_t code) {
  for (unsigned i = 0; i < board.riserPads.size(); ++i)
    board.riserPads[i] = PadState{0, static_cast<std::uint8_t>((code >> i) & 1)};
}

// ---- Fixture ------------------------------------------------------------------

class FixupFixture : public DxeFixture {
 protected:
  // BoardDxe started and SmbiosEditProtocol installed (nothing awaits it).
  void startWithSmbiosEdit() {
    ASSERT_EQ(start(), efi64::kSuccess);
    install(PlatformInterface::SmbiosEditProtocol);
  }

  SmbiosTable& table() { return dxe->smbios(); }

  // Arms the next call of `service` to return `status` without running
  // (a success leaves every out argument as the caller set it).
  void failNext(std::string_view service, std::uint64_t status) {
    machine().injectFault(std::string(service), machine().callCount(service) + 1, status);
  }

  // The handle of the driver's event whose notification function is
  // `function`; 0 (and a failure) when there is none.
  std::uint64_t eventOf(std::string_view function) {
    const std::uint64_t address = symbol(function);
    for (const EventInfo& e : services().events())
      if (e.function == address) return e.handle;
    ADD_FAILURE() << "no event runs " << function;
    return 0;
  }
  // The name of the interface a LocateProtocol call asked for, read from
  // the GUID it passed.
  std::string interfaceLookedUp(const ServiceCall& lookup) { return guidName(readGuid(machine(), lookup.args[0])); }
  bool isOpen(std::uint64_t event) { return services().event(event)->open; }

  // Service calls of one name from `from` on.
  std::vector<ServiceCall> callsOf(std::string_view name, std::size_t from = 0) const {
    return callsNamed(log, name, from);
  }
  // The 16-bit first argument of every call of `name` (index or handle).
  std::vector<std::uint16_t> firstArgs16(std::string_view name, std::size_t from = 0) const {
    std::vector<std::uint16_t> out;
    for (const ServiceCall& c : callsOf(name, from)) out.push_back(static_cast<std::uint16_t>(c.args[0]));
    return out;
  }

  // Log positions from `from` on: every device access to the GPIO
  // communities, and every service call of `name`.
  std::vector<std::size_t> padAccessPositions(std::size_t from = 0) const {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < log.size(); ++i)
      if (const auto* a = std::get_if<DeviceAccess>(&log.entries()[i]); a && a->device == "gpio") out.push_back(i);
    return out;
  }
  std::vector<std::size_t> callPositions(std::string_view name, std::size_t from = 0) const {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < log.size(); ++i)
      if (const auto* c = std::get_if<ServiceCall>(&log.entries()[i]); c && c->name == name) out.push_back(i);
    return out;
  }
  // Addresses of the 32-bit pad register reads from `from` on, in order.
  std::vector<std::uint64_t> padReads(std::size_t from = 0) const {
    std::vector<std::uint64_t> out;
    for (std::size_t i : padAccessPositions(from)) {
      const auto& a = std::get<DeviceAccess>(log.entries()[i]);
      EXPECT_FALSE(a.write) << "pad register written at 0x" << std::hex << a.address;
      EXPECT_EQ(a.width, 4u);
      out.push_back(a.address);
    }
    return out;
  }

  // Nothing the driver obtained is still held, nothing was released twice or
  // without having been obtained, and the emulator saw no other rule break.
  void expectPoolBalanced() {
    EXPECT_THAT(machine().errors(), ::testing::ElementsAre());
    const auto outstanding = machine().outstandingPoolByOwner();
    const auto it = outstanding.find(std::string(kDriver));
    EXPECT_TRUE(it == outstanding.end()) << it->second.size() << " pool buffer(s) of the driver still allocated";
  }
};

// The register reads of one full riser code read on the H series: per pad
// its group's ownership register, then its DW0.
inline std::vector<std::uint64_t> riserPadReads() {
  constexpr std::uint64_t kOwnership = 0xFD6B0020;
  constexpr std::uint64_t kDw0 = 0xFD6B0600;
  std::vector<std::uint64_t> out;
  for (std::uint64_t pad = 0; pad < 4; ++pad) {
    out.push_back(kOwnership);
    out.push_back(kDw0 + 16 * pad);
  }
  return out;
}

}  // namespace emu::test::fixup

// The boot services model on an x64 machine with the UEFI probe guest
// loaded and started, and a pattern device for CopyMem.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "emu/hw/bus.hpp"
#include "emu/uefi/boot_services.hpp"
#include "emu/uefi/efi.hpp"
#include "guest_machine.hpp"
#include "pattern_device.hpp"

namespace emu::test {

// GUIDs no one else uses.
inline constexpr Guid kProtocolA = Guid::from({0x0A0A0A0A, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}});
inline constexpr Guid kProtocolB = Guid::from({0x0B0B0B0B, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}});
inline constexpr Guid kOtherGroup = Guid::from({0x0C0C0C0C, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}});

class UefiProbe : public ::testing::Test {
 protected:
  UefiProbe() : image(loadGuest(machine, "uefi_probe64.efi")) {
    EXPECT_EQ(machine.call(image.entry, {services.newHandle(), services.systemTable()}), efi::kSuccess);
  }

  std::uint64_t fn(const std::string& name) const { return image.symbol(name); }
  std::uint64_t guid(const Guid& g) { return placeGuid(machine, g); }
  // A zeroed UINTN in guest memory, for the counting notifications.
  std::uint64_t counter() { return machine.allocateTable(8, 8); }
  std::uint64_t count(std::uint64_t counterAddress) { return machine.read64(counterAddress); }
  // Calls a boot service slot directly, as a guest would.
  std::uint64_t service(std::string_view name, std::vector<std::uint64_t> args) {
    return machine.call(services.serviceAddress(name), std::move(args));
  }
  std::uint64_t watch(const Guid& g, std::uint64_t notify, std::uint64_t context,
                      std::uint64_t tpl = efi::kTplCallback) {
    return machine.call(fn("WatchProtocol"), {guid(g), tpl, notify, context});
  }
  std::uint64_t join(const Guid& group, std::uint64_t notify, std::uint64_t context) {
    return machine.call(fn("JoinGroup"), {guid(group), efi::kTplCallback, notify, context});
  }
  std::uint64_t guestInstall(const Guid& g, std::uint64_t interface) {
    const std::uint64_t handleOut = machine.allocateTable(8, 8);
    EXPECT_EQ(machine.call(fn("InstallInterface"), {guid(g), interface, handleOut}), efi::kSuccess);
    return machine.read64(handleOut);
  }

  EventLog log;
  Bus bus{log};
  PatternDevice& device = bus.emplace<PatternDevice>();
  Machine machine{Mode::X64, log, &bus};
  BootServices services{machine};
  LoadedImage image;
};

}  // namespace emu::test

// GetOnboardNicAddresses through slot 4 of the board hook: the two lists it
// fills, what it leaves alone, the port locator lookup and its cache, and
// every register access it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "dxe_core_support.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class NicAddressTest : public DxeFixture {
 protected:
  void startWithPortLocator() {
    ASSERT_EQ(start(), efi64::kSuccess);
    install(PlatformInterface::PortLocatorProtocol);
  }
  std::uint64_t callSlot(const NicBuffers& buffers) {
    return machine().call(boardHookSlot(*dxe, board::kBoardHookNicSlot), {buffers.first(), buffers.second()});
  }
  const MacAddress& mac(unsigned nic) const { return board.nics[nic].mac; }
  std::size_t locateCalls(std::size_t from) const { return callsNamed(log, "LocateProtocol", from).size(); }
  std::uint64_t portLocatorCache() { return machine().read64(symbol("PortLocatorCache")); }
};

TEST_F(NicAddressTest, BothControllersPresentFillBothListsAndLeaveTheCallersBytes) {
  startWithPortLocator();
  NicBuffers buffers(machine());
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
  EXPECT_THAT(machine().errors(), ElementsAre());
}

TEST_F(NicAddressTest, ASecondCallOnTheSameBuffersGivesCountsOfOneAgain) {
  startWithPortLocator();
  NicBuffers buffers(machine());
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
}

TEST_F(NicAddressTest, WithoutThePortLocatorBothListsStayEmptyUntilItAppearsThenItIsCached) {
  ASSERT_EQ(start(), efi64::kSuccess);
  {
    SCOPED_TRACE("port locator absent");
    NicBuffers buffers(machine());
    const std::size_t from = mark();
    EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
    EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(nullptr)));
    EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(nullptr)));
    EXPECT_EQ(locateCalls(from), 2u) << "each list looks again";
    EXPECT_TRUE(accessesSince(from).empty());
    EXPECT_EQ(portLocatorCache(), 0u);
  }
  install(PlatformInterface::PortLocatorProtocol);
  {
    SCOPED_TRACE("port locator installed");
    NicBuffers buffers(machine());
    const std::size_t from = mark();
    EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
    EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
    EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
    EXPECT_EQ(locateCalls(from), 1u);
    EXPECT_EQ(portLocatorCache(), dxe->portLocator().address());
  }
  {
    SCOPED_TRACE("cached");
    NicBuffers buffers(machine());
    const std::size_t from = mark();
    EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
    EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
    EXPECT_EQ(locateCalls(from), 0u);
  }
  EXPECT_THAT(machine().errors(), ElementsAre());
}

// ---- a bus without an I210 -----------------------------------------------------

struct NotAnI210 {
  const char* name;
  std::function<void(NicDescription&)> change;
};

class NotAnI210Test : public NicAddressTest, public ::testing::WithParamInterface<std::tuple<unsigned, NotAnI210>> {};

TEST_P(NotAnI210Test, LeavesThatListEmptyAndTheOtherFilled) {
  const auto& [nic, c] = GetParam();
  c.change(board.nics[nic]);
  startWithPortLocator();
  NicBuffers buffers(machine());
  const std::size_t from = mark();
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);

  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(nic == 0 ? nullptr : &mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(nic == 1 ? nullptr : &mac(1))));
  // The ID register is all the driver reads of that function.
  const Bdf at = board.nics[nic].location();
  std::vector<std::string> touched;
  for (const DeviceAccess& a : accessesSince(from))
    if (a.address >= at.configAddress() && a.address < at.configAddress() + kConfigSpaceSize)
      touched.push_back(
          fmt::format("{} {} +0x{:X}", a.write ? "write" : "read", a.width, a.address - at.configAddress()));
  EXPECT_THAT(touched, ElementsAre("read 4 +0x0"));
  EXPECT_THAT(machine().errors(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NotAnI210Test,
    ::testing::Combine(::testing::Values(0u, 1u),
                       ::testing::Values(NotAnI210{"EmptyBus", [](NicDescription& n) { n.present = false; }},
                                         NotAnI210{"OtherVendor", [](NicDescription& n) { n.vendorId = 0x10EC; }},
                                         NotAnI210{"OtherDevice", [](NicDescription& n) { n.deviceId = 0x1539; }})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == 0 ? "First" : "Second") + std::get<1>(info.param).name;
    });

// ---- the controller's command register ---------------------------------------------

class CommandRegisterTest : public NicAddressTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(CommandRegisterTest, IsSetToIoMemoryAndBusMasterForTheCopyThenRestored) {
  const std::uint16_t before = GetParam();
  for (NicDescription& n : board.nics) n.command = before;
  startWithPortLocator();
  NicBuffers buffers(machine());
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
  // With memory decode off beforehand, a right address proves it was on for the copy.
  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
  for (const NicHardware& n : hardware->nics()) {
    SCOPED_TRACE(n.function->location().str());
    EXPECT_EQ(n.function->command(), before);
    EXPECT_THAT(n.function->commandHistory(), ElementsAre(0x07, before & 0xFF));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, CommandRegisterTest,
                         ::testing::Values(std::uint16_t{0x0006}, std::uint16_t{0x0000}, std::uint16_t{0x0147},
                                           std::uint16_t{0x04F8}),
                         [](const auto& info) { return fmt::format("Command{:04X}", info.param); });

// ---- BAR0 flag bits ------------------------------------------------------------------

// BAR0 as read holds flag bits in its low four bits (memory space indicator,
// type, prefetchable); the window's base is BAR0 without them, so every
// combination, bit 0 included, must leave the source of the copy at base +
// 0x5400 exactly.
class BarFlagBitsTest : public NicAddressTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(BarFlagBitsTest, AreClearedBeforeTheReceiveAddressOffsetIsAdded) {
  const std::uint32_t flags = GetParam();
  board.nics[0].bar0 = 0xF7A00000 | flags;
  board.nics[1].bar0 = 0xF7B00000 | flags;
  startWithPortLocator();
  NicBuffers buffers(machine());
  const std::size_t from = mark();
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);

  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
  std::vector<std::uint64_t> sources;
  for (const ServiceCall& c : callsNamed(log, "CopyMem", from)) sources.push_back(c.args[1]);
  EXPECT_THAT(sources, ElementsAre(0xF7A05400u, 0xF7B05400u));
  EXPECT_THAT(machine().errors(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(LowBits, BarFlagBitsTest,
                         ::testing::Values(std::uint32_t{0x1}, std::uint32_t{0x4}, std::uint32_t{0x8},
                                           std::uint32_t{0xC}, std::uint32_t{0xF}),
                         [](const auto& info) { return fmt::format("Flags{:X}", info.param); });

// ---- where the controller is looked for, and every access made ---------------------

TEST_F(NicAddressTest, TheControllerIsLookedForOnTheBridgesSubordinateBus) {
  board.nics[0].secondaryBus = 2;
  board.nics[0].subordinateBus = board.nics[0].bus = 0xC1;
  board.nics[1].secondaryBus = 4;
  board.nics[1].subordinateBus = board.nics[1].bus = 0x9A;
  startWithPortLocator();
  NicBuffers buffers(machine());
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);
  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
}

// One log entry as the expectations below spell it.
std::string show(Machine& m, const LogEntry& entry) {
  if (const auto* a = std::get_if<DeviceAccess>(&entry))
    return a->write ? fmt::format("write{} 0x{:X} <- 0x{:02X}", 8 * a->width, a->address, a->value)
                    : fmt::format("read{} 0x{:X}", 8 * a->width, a->address);
  const auto& c = std::get<ServiceCall>(entry);
  if (c.name == "LocateProtocol")  // the last argument is the driver's own variable
    return fmt::format("LocateProtocol({}, 0x{:X})", guidName(readGuid(m, c.args[0])), c.args[1]);
  std::string args;
  for (std::uint64_t v : c.args) args += fmt::format("{}0x{:X}", args.empty() ? "" : ", ", v);
  return c.name + "(" + args + ")";
}

// The default board's two controllers as the accesses below name them, in
// ECAM addresses worked out by hand (base 0xE0000000, bus << 20, device
// << 15, function << 12), not by the emulator's own address arithmetic.
struct NicRoute {
  std::uint32_t selector;
  std::uint64_t bridgeSubordinateBus;  // the bridge's register 0x1A
  std::uint64_t config;                // the controller: device 0, function 0 on that bus
  std::uint64_t receiveAddress;        // BAR0 without its flag bits, plus RAL0 (0x5400)
  std::uint8_t command;                // its command byte before and after
};

TEST_F(NicAddressTest, MakesOnlyTheNamedAccessesAtTheirWidthsAndCopiesTheAddressWithCopyMem) {
  board.nics[0].bar0 = 0xF7A0000C;  // 64-bit prefetchable: flag bits set, upper dword never read
  board.nics[1].command = 0x0002;
  startWithPortLocator();
  NicBuffers buffers(machine());
  const std::size_t from = mark();
  EXPECT_EQ(callSlot(buffers), efi64::kSuccess);

  const NicRoute routes[] = {
      {0x8, 0xE00E001A, 0xE0300000, 0xF7A05400, 0x06},    // bridge 00:1C.0, controller 03:00.0
      {0x18C, 0xE00E401A, 0xE0500000, 0xF7B05400, 0x02},  // bridge 00:1C.4, controller 05:00.0
  };
  std::vector<std::string> expected = {"LocateProtocol(PortLocatorProtocol, 0x0)"};
  const std::uint64_t lists[] = {buffers.first() + 3, buffers.second()};
  for (unsigned i = 0; i < 2; ++i) {
    const NicRoute& r = routes[i];
    expected.insert(expected.end(),
                    {fmt::format("PortLocatorProtocol.LocatePort(0x{:X})", r.selector),
                     fmt::format("read8 0x{:X}", r.bridgeSubordinateBus), fmt::format("read32 0x{:X}", r.config),
                     fmt::format("read8 0x{:X}", r.config + 4), fmt::format("write8 0x{:X} <- 0x07", r.config + 4),
                     fmt::format("read32 0x{:X}", r.config + 0x10),
                     // CopyMem reading the device on the driver's behalf
                     fmt::format("read48 0x{:X}", r.receiveAddress),
                     fmt::format("CopyMem(0x{:X}, 0x{:X}, 0x6)", lists[i] + 1, r.receiveAddress),
                     fmt::format("write8 0x{:X} <- 0x{:02X}", r.config + 4, r.command)});
  }
  std::vector<std::string> actual;
  for (std::size_t i = from; i < log.size(); ++i) actual.push_back(show(machine(), log.entries()[i]));
  EXPECT_THAT(actual, ElementsAreArray(expected));
  EXPECT_THAT(buffers.firstBytes(), ElementsAreArray(expectedFirst(&mac(0))));
  EXPECT_THAT(buffers.secondBytes(), ElementsAreArray(expectedSecond(&mac(1))));
}

}  // namespace
}  // namespace emu::test

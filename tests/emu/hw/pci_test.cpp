/*
 * Checks PCI configuration space as served through the memory-mapped ECAM window. Functions are
 * attached to one Ecam model under their bus, device and function numbers, and a guest address
 * selects the function and the byte offset. The tests cover identification, bridge bus numbers,
 * absent functions, and accesses that are unaligned or cross from one function into the next.
 */
#include "emu/hw/pci.hpp"

#include <gtest/gtest.h>

#include "emu/hw/bus.hpp"

namespace emu {
namespace {

struct PciFixture : ::testing::Test {
  // The order of the members matters: the bus needs the log, and the bridges are attached to an
  // Ecam that is already on the bus.
  EventLog log;
  Bus bus{log};
  Ecam& ecam = bus.emplace<Ecam>();
  LpcBridge& lpc = ecam.attach(kLpcBridgeBdf, std::make_unique<LpcBridge>(0xA305));
  PciBridge& bridge = ecam.attach(Bdf{0, 0x1C, 4}, std::make_unique<PciBridge>(Bdf{0, 0x1C, 4}, 4, 5));
};

TEST(Bdf, CodeAndConfigAddress) {
  EXPECT_EQ(kLpcBridgeBdf.code(), 0x00F8);
  // The code is bus << 8 | device << 3 | function, and the address is 0xE0000000 + (code << 12) +
  // offset: 0xF8 << 12 is 0xF8000, plus 2.
  EXPECT_EQ(kLpcBridgeBdf.configAddress(2), 0xE00F8002u);
  Bdf b = Bdf::fromCode(0x00E4);
  EXPECT_EQ(b.bus, 0);
  EXPECT_EQ(b.device, 0x1C);
  EXPECT_EQ(b.function, 4);
  EXPECT_EQ(b.str(), "00:1C.4");
  EXPECT_EQ((Bdf{3, 0, 0}).configAddress(0x10), 0xE0300010u);
}

TEST_F(PciFixture, LpcBridgeIdsAtEveryWidth) {
  EXPECT_EQ(bus.read(0xE00F8000, 4), 0xA3058086u);
  EXPECT_EQ(bus.read(0xE00F8000, 2), 0x8086u);
  EXPECT_EQ(bus.read(0xE00F8002, 2), 0xA305u);
  EXPECT_EQ(bus.read(0xE00F8002, 1), 0x05u);
  EXPECT_EQ(bus.read(0xE00F8003, 1), 0xA3u);
  EXPECT_EQ(log.deviceAccesses().back().device, "lpc 00:1F.0");
}

TEST_F(PciFixture, MissingFunctionReadsAllOnesAtAnyWidth) {
  const std::uint64_t a = Bdf{7, 3, 2}.configAddress(0);
  EXPECT_EQ(bus.read(a, 1), 0xFFu);
  EXPECT_EQ(bus.read(a + 2, 2), 0xFFFFu);
  EXPECT_EQ(bus.read(a + 0x1A, 1), 0xFFu);
  EXPECT_EQ(bus.read(a, 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus.read(a, 8), ~std::uint64_t{0});
  // The other functions of the LPC device are absent too.
  EXPECT_EQ(bus.read(Bdf{0, 31, 1}.configAddress(0), 4), 0xFFFFFFFFu);
  bus.write(a + 4, 1, 0x07);  // dropped
  EXPECT_EQ(bus.read(a + 4, 1), 0xFFu);
  // The Ecam model itself claims addresses of absent functions and supplies the all ones, so the
  // log shows "ecam" and not the empty name of an unclaimed access.
  for (const auto& acc : log.deviceAccesses()) EXPECT_EQ(acc.device, "ecam");
}

TEST_F(PciFixture, BridgeBusNumbers) {
  const std::uint64_t a = Bdf{0, 0x1C, 4}.configAddress(0);
  EXPECT_EQ(bus.read(a + 0x0E, 1), 0x01u);  // header type 1
  EXPECT_EQ(bus.read(a + 0x18, 1), 0x00u);  // primary
  EXPECT_EQ(bus.read(a + 0x19, 1), 0x04u);  // secondary
  EXPECT_EQ(bus.read(a + 0x1A, 1), 0x05u);  // subordinate
  // The mask drops offset 0x1B, the secondary latency timer, which is not a bus number.
  EXPECT_EQ(bus.read(a + 0x18, 4) & 0xFFFFFF, 0x050400u);
  EXPECT_EQ(bridge.secondaryBus(), 4);
  EXPECT_EQ(bridge.subordinateBus(), 5);
  EXPECT_EQ(log.deviceAccesses().back().device, "bridge 00:1C.4");
}

TEST_F(PciFixture, ReadOnlyBytesIgnoreWrites) {
  bus.write(0xE00F8000, 4, 0x12345678);
  EXPECT_EQ(bus.read(0xE00F8000, 4), 0xA3058086u);
}

TEST_F(PciFixture, EightByteAndUnalignedAccessesAreLoggedAsMadeAndServedBytewise) {
  EXPECT_EQ(bus.read(0xE00F8000, 8) & 0xFFFFFFFF, 0xA3058086u);
  EXPECT_EQ(bus.read(0xE00F8001, 2), 0x0580u);      // unaligned word: bytes 1 and 2
  EXPECT_EQ(bus.read(0xE00F8002, 4), 0x0007A305u);  // device ID, then the command register (0x0007)
  // Across the end of a function's space into an absent one.
  EXPECT_EQ(bus.read(Bdf{0, 31, 0}.configAddress(0xFFF), 2), 0xFF00u);
  auto acc = log.deviceAccesses();
  ASSERT_EQ(acc.size(), 4u);
  EXPECT_EQ(acc[0].width, 8u);
  EXPECT_EQ(acc[0].address, 0xE00F8000u);
  EXPECT_EQ(acc[1].width, 2u);
  EXPECT_EQ(acc[1].address, 0xE00F8001u);
}

TEST_F(PciFixture, OutsideTheEcamIsNotClaimed) {
  EXPECT_EQ(bus.read(0xF0000000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(log.deviceAccesses().back().device, "");
  auto w = bus.windows();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].base, 0xE0000000u);
  // 256 buses of 32 devices with 8 functions of 4 KiB each make 0x10000000 bytes.
  EXPECT_EQ(w[0].size, 0x10000000u);
}

TEST_F(PciFixture, AttachingTwiceIsRefused) {
  EXPECT_THROW(ecam.attach(kLpcBridgeBdf, std::make_unique<LpcBridge>(0x9D84)), std::invalid_argument);
}

}  // namespace
}  // namespace emu

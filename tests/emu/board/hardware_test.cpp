/*
 * Builds the emulated hardware from a Board and an EventLog, then reads and writes its Bus at
 * fixed addresses, as firmware would. The fixture's tests use the default board and compare with
 * literals or with the Board's own fields. The last test parses its own board text with other
 * values, which must appear at the matching bus addresses.
 */
#include "emu/board/hardware.hpp"

#include <gtest/gtest.h>

namespace emu {
namespace {

struct DefaultHardware : ::testing::Test {
  Board board = defaultBoard();
  EventLog log;
  // Members initialise in declaration order: this needs board and log, and bus below refers into
  // the object built here.
  std::unique_ptr<BoardHardware> hw = buildHardware(board, log);
  Bus& bus = hw->bus();
};

TEST_F(DefaultHardware, ChipsetDeviceId) {
  EXPECT_EQ(bus.read(0xE00F8002, 2), 0xA305u);
  EXPECT_EQ(bus.read(0xE00F8000, 2), 0x8086u);
}

TEST_F(DefaultHardware, NicsBehindTheirBridgesOnTheSubordinateBus) {
  for (std::uint32_t selector : {0x8u, 0x18Cu}) {
    SCOPED_TRACE(selector);
    const NicHardware* nic = hw->nicForSelector(selector);
    ASSERT_TRUE(nic);
    const NicDescription& d = nic->description;
    std::uint64_t bridge = d.bridge.configAddress(0);
    std::uint8_t secondary = static_cast<std::uint8_t>(bus.read(bridge + 0x19, 1));
    std::uint8_t subordinate = static_cast<std::uint8_t>(bus.read(bridge + 0x1A, 1));
    EXPECT_NE(secondary, subordinate);
    EXPECT_EQ(bus.read(Bdf{secondary, 0, 0}.configAddress(0), 4), 0xFFFFFFFFu);  // nothing on the secondary bus
    std::uint64_t cfg = Bdf{subordinate, 0, 0}.configAddress(0);
    ASSERT_EQ(bus.read(cfg, 4), 0x15338086u);
    // The firmware's sequence: hold the command byte, enable, read BAR0 and
    // the MAC, restore.
    auto held = bus.read(cfg + 4, 1);
    bus.write(cfg + 4, 1, 0x07);
    // The low four bits of a memory BAR are flags, not address. Reading through the BAR needs
    // memory decoding, which the 0x07 just written turns on.
    std::uint64_t bar = bus.read(cfg + 0x10, 4) & ~std::uint64_t{0xF};
    EXPECT_EQ(bar, d.bar0 & ~0xFu);
    std::uint8_t mac[6];
    bus.readBytes(bar + 0x5400, mac);
    EXPECT_EQ(MacAddress(std::to_array(mac)), d.mac);
    bus.write(cfg + 4, 1, held);
    EXPECT_EQ(nic->function->command(), d.command);
    // The history must hold both byte writes in order, so the restore is checked as well as the
    // final value.
    EXPECT_EQ(nic->function->commandHistory(), (std::vector<std::uint8_t>{0x07, static_cast<std::uint8_t>(d.command)}));
  }
}

TEST_F(DefaultHardware, RiserPads) {
  const unsigned levels[] = {0, 1, 1, 1};
  EXPECT_EQ(bus.read(0xFD6B0020, 4) & 0xFFFF, 0u);  // pads 0..3 host-owned
  for (unsigned i = 0; i < 4; ++i) {
    std::uint32_t dw0 = static_cast<std::uint32_t>(bus.read(0xFD6B0600 + 16 * i, 4));
    // Pads lie 16 bytes apart and bit 1 of DW0 is the level; the remaining bits must equal the
    // board's default.
    EXPECT_EQ((dw0 >> 1) & 1, levels[i]) << i;
    EXPECT_EQ(dw0 & ~2u, board.padDw0Default & ~2u) << i;
  }
}

TEST_F(DefaultHardware, LanesAndUnclaimedSideband) {
  bus.write(0xFDA81158, 4, 0x152C2800);
  ASSERT_EQ(hw->lanes().writes().size(), 1u);
  EXPECT_EQ(bus.read(0xFD000000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(log.deviceAccesses().back().device, "");
  bool coversSideband = false;
  // One window must span the whole 16 MiB, so that reads no model claims are still logged.
  for (const Window& w : bus.windows()) coversSideband |= w.base <= 0xFD000000 && 0xFE000000 <= w.base + w.size;
  EXPECT_TRUE(coversSideband);
}

TEST(BoardHardware, BoardSettingsReachTheModels) {
  Board b = parseBoard(R"(
[chipset]
device_id = 0x9D84
[riser]
levels = [1, 1, 1, 1]
owners = [0, 1, 0, 3]
[gpio]
dw0_default = 0xFFFFFFFD
[[gpio.pad]]
group = 14
pad = 5
level = 1
owner = 2
[[gpio.register]]
port = 0x6A
offset = 0x0990
value = 0x12345678
[[nic]]
selector = 8
bridge = "00:1C.0"
secondary_bus = 2
subordinate_bus = 3
present = false
[[nic]]
selector = 0x18C
bridge = "00:1C.4"
secondary_bus = 4
subordinate_bus = 5
vendor_id = 0x10EC
device_id = 0x8168
bar0 = 0xF7B00000
mac = "02:00:00:00:00:01"
command = 0
)",
                       "t.toml");
  EventLog log;
  auto hw = buildHardware(b, log);
  Bus& bus = hw->bus();
  EXPECT_EQ(hw->gpio().series(), PadSeries::LP);
  // Each pad's owner takes four bits: owners 0, 1, 0, 3 give 1 << 4 | 3 << 12 = 0x3010.
  EXPECT_EQ(bus.read(0xFD6B0020, 4) & 0xFFFF, 0x3010u);  // riser owners
  EXPECT_EQ(bus.read(0xFD6B0600, 4), 0xFFFFFFFFu);       // riser level 1
  EXPECT_EQ(bus.read(0xFD6A0040, 4), 0x2u << 20);        // LP group 14 pad 5 owner
  EXPECT_EQ(bus.read(0xFD6A09E0, 4), 0xFFFFFFFFu);       // its DW0, level 1
  EXPECT_EQ(bus.read(0xFD6A0990, 4), 0x12345678u);       // raw register
  // The bus number sits at bit 20, so subordinate bus 3 is at 0xE0000000 + 0x300000.
  EXPECT_EQ(bus.read(0xE0300000, 4), 0xFFFFFFFFu);       // absent controller
  EXPECT_EQ(bus.read(0xE0500000, 4), 0x816810ECu);       // another device
  EXPECT_EQ(bus.read(0xF7B05400, 4), 0xFFFFFFFFu);       // command 0: no decode
  // An absent controller keeps its place in nics(), with a null function.
  EXPECT_EQ(hw->nics()[0].function, nullptr);
}

}  // namespace
}  // namespace emu

/*
 * Checks the I210 network controller model from the two sides a guest sees: its PCI configuration
 * space, reached through the Ecam model, and its registers behind BAR0. The fixture gives
 * I210Memory the same function object that Ecam serves, so a command register write in
 * configuration space decides whether the register window answers.
 */
#include "emu/hw/i210.hpp"

#include <gtest/gtest.h>

#include "emu/hw/bus.hpp"

namespace emu {
namespace {

struct I210Fixture : ::testing::Test {
  static I210Config config(std::uint16_t command) {
    I210Config c;
    c.bar0 = 0xF7A0000C;  // flags: 64-bit prefetchable, as the board gives
    c.mac = {0x00, 0x1B, 0x21, 0xA4, 0x5C, 0x10};
    c.command = command;
    return c;
  }
  // Members are built in declaration order and each needs earlier ones, so the order must stay:
  // log, bus, ecam, fn, mem.
  EventLog log;
  Bus bus{log};
  Ecam& ecam = bus.emplace<Ecam>();
  I210Function& fn = ecam.attach(Bdf{3, 0, 0}, std::make_unique<I210Function>(Bdf{3, 0, 0}, config(0x0006)));
  I210Memory& mem = bus.emplace<I210Memory>(fn, config(0).mac);
  const std::uint64_t cfg = Bdf{3, 0, 0}.configAddress(0);
};

TEST_F(I210Fixture, ConfigSpace) {
  EXPECT_EQ(bus.read(cfg, 4), 0x15338086u);
  EXPECT_EQ(bus.read(cfg + 4, 2), 0x0006u);
  EXPECT_EQ(bus.read(cfg + 0x10, 4), 0xF7A0000Cu);
  // Offset 0x0B is the base class code; 0x02 means network controller.
  EXPECT_EQ(bus.read(cfg + 0x0B, 1), 0x02u);
  // The low four bits of a memory BAR are flags, so 0xF7A0000C places the window at 0xF7A00000.
  EXPECT_EQ(mem.base(), 0xF7A00000u);
  EXPECT_EQ(log.deviceAccesses().back().device, "i210 03:00.0");
}

TEST_F(I210Fixture, ReceiveAddressRegisters) {
  // The MAC is stored low byte first: 00 1B 21 A4 reads as 0xA4211B00, and 5C 10 as 0x105C with
  // the address-valid bit 31 set above it.
  EXPECT_EQ(bus.read(0xF7A05400, 4), 0xA4211B00u);
  EXPECT_EQ(bus.read(0xF7A05404, 4), 0x8000105Cu);
  EXPECT_EQ(log.deviceAccesses().back().device, "i210 03:00.0 bar0");
  std::uint8_t out[6] = {};
  bus.readBytes(0xF7A05400, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{0x00, 0x1B, 0x21, 0xA4, 0x5C, 0x10}));
  EXPECT_EQ(bus.read(0xF7A05402, 4), 0x105CA421u);  // unaligned, byte-wise
  EXPECT_EQ(bus.read(0xF7A00008, 4), 0u);           // other registers read 0
}

TEST_F(I210Fixture, MemoryDecodeGatedByCommandBit1) {
  bus.write(cfg + 4, 1, 0x04);  // bus master only: memory space off
  EXPECT_FALSE(fn.memoryEnabled());
  EXPECT_EQ(bus.read(0xF7A05400, 4), 0xFFFFFFFFu);
  // With bit 1 clear the model declines the access, so the bus answers with all ones and logs no
  // device.
  EXPECT_EQ(log.deviceAccesses().back().device, "");
  bus.write(cfg + 4, 1, 0x07);
  EXPECT_EQ(bus.read(0xF7A05400, 4), 0xA4211B00u);
  bus.write(cfg + 4, 1, 0x00);
  EXPECT_EQ(bus.read(0xF7A05404, 2), 0xFFFFu);
}

TEST_F(I210Fixture, CommandLowByteWritableAndRecorded) {
  fn.setCommand(0x0406);  // a read-only high byte (INTx disable)
  bus.write(cfg + 4, 1, 0x07);
  EXPECT_EQ(bus.read(cfg + 4, 2), 0x0407u);
  bus.write(cfg + 4, 2, 0xFF06);  // high byte is read-only
  EXPECT_EQ(bus.read(cfg + 4, 2), 0x0406u);
  bus.write(cfg + 4, 4, 0xFFFF0002);  // dword write covering the command byte
  bus.write(cfg + 5, 1, 0x00);        // does not cover byte 4: not recorded
  // Three writes cover offset 4 and leave their low bytes here; setCommand() adds no entry. The
  // high byte 0x04 it set survives them all.
  EXPECT_EQ(fn.commandHistory(), (std::vector<std::uint8_t>{0x07, 0x06, 0x02}));
  EXPECT_EQ(fn.command(), 0x0402);
}

TEST_F(I210Fixture, Bar0IgnoresWritesAndWindowIsReported) {
  // Writing all ones is how software sizes a BAR; here the value stays fixed.
  bus.write(cfg + 0x10, 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.read(cfg + 0x10, 4), 0xF7A0000Cu);
  auto w = mem.windows();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].base, 0xF7A00000u);
  EXPECT_EQ(w[0].size, 0x20000u);
  EXPECT_TRUE(bus.covers(0xF7A1FFFF));
  EXPECT_FALSE(bus.covers(0xF7A20000));
}

TEST_F(I210Fixture, OtherIdsAsConfigured) {
  I210Config c = config(0x0006);
  c.vendorId = 0x8086;
  c.deviceId = 0x1539;  // I211
  auto& other = ecam.attach(Bdf{5, 0, 0}, std::make_unique<I210Function>(Bdf{5, 0, 0}, c));
  EXPECT_EQ(bus.read(Bdf{5, 0, 0}.configAddress(0), 4), 0x15398086u);
  EXPECT_EQ(other.deviceId(), 0x1539);
}

}  // namespace
}  // namespace emu

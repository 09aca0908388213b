// Device windows: every guest access reaches the bus with its exact address,
// width and value; host access to guest memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cpu_fixture.hpp"

namespace emu::test {
namespace {

using MemoryTest = CpuProbe;

struct Access {
  std::uint64_t offset;
  unsigned width;
  std::uint64_t written;  // value of a write
  bool only64;            // a 64-bit access exists in the x64 guest only
};

// The accesses of ReadWidths and WriteWidths, in program order.
constexpr Access kAccesses[] = {
    {0x01, 1, 0xA1, false},
    {0x02, 2, 0xB2B3, false},
    {0x04, 4, 0xC4C5C6C7, false},
    {0x11, 4, 0xD8D9DADB, false},  // unaligned
    {0x08, 8, 0xE0E1E2E3E4E5E6E7, true},
    {0x23, 8, 0xF0F1F2F3F4F5F6F7, true},  // unaligned
};

std::vector<Access> accessesFor(bool is64) {
  std::vector<Access> out;
  for (const Access& a : kAccesses)
    if (is64 || !a.only64) out.push_back(a);
  return out;
}

// The bus saw the accesses of the table, in order, all loads or all stores
// (those with the value the guest stored).
void expectAccesses(const EventLog& log, bool is64, bool write) {
  const std::vector<Access> expected = accessesFor(is64);
  const std::vector<DeviceAccess> seen = log.deviceAccesses();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].address, PatternDevice::kBase + expected[i].offset);
    EXPECT_EQ(seen[i].width, expected[i].width);
    EXPECT_EQ(seen[i].write, write);
    EXPECT_EQ(seen[i].device, "pattern");
    if (write) EXPECT_EQ(seen[i].value, expected[i].written);
  }
}

TEST_P(MemoryTest, EachLoadReachesTheBusWithItsExactWidthAndTheGuestSeesTheDeviceValue) {
  const std::uint64_t results = machine.allocateTable(32, 8);
  machine.call(fn("ReadWidths"), {PatternDevice::kBase, results});

  expectAccesses(log, machine.is64(), false);
  // What the guest stored from each load: WidthResults in the guest.
  const std::uint64_t b = PatternDevice::kBase;
  EXPECT_EQ(machine.read32(results + 0), PatternDevice::expected(b + 0x01, 1));
  EXPECT_EQ(machine.read32(results + 4), PatternDevice::expected(b + 0x02, 2));
  EXPECT_EQ(machine.read32(results + 8), PatternDevice::expected(b + 0x04, 4));
  EXPECT_EQ(machine.read32(results + 12), PatternDevice::expected(b + 0x11, 4));
  if (machine.is64()) {
    EXPECT_EQ(machine.read64(results + 16), PatternDevice::expected(b + 0x08, 8));
    EXPECT_EQ(machine.read64(results + 24), PatternDevice::expected(b + 0x23, 8));
  }
}

TEST_P(MemoryTest, EachStoreReachesTheBusWithItsExactWidthAndValue) {
  machine.call(fn("WriteWidths"), {PatternDevice::kBase});

  expectAccesses(log, machine.is64(), true);
}

TEST_P(MemoryTest, HostReadsOfADeviceWindowGoThroughTheBusAsOneAccess) {
  const std::vector<std::uint8_t> bytes = machine.read(PatternDevice::kBase + 0x40, 6);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45}));
  const std::vector<DeviceAccess> seen = log.deviceAccesses();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].address, PatternDevice::kBase + 0x40);
  EXPECT_EQ(seen[0].width, 6u);
  EXPECT_FALSE(seen[0].write);
}

TEST_P(MemoryTest, HostAccessToRamDoesNotTouchTheBus) {
  const std::uint64_t table = machine.allocateTable(16);
  machine.write64(table, 0x0123456789ABCDEFull);
  EXPECT_EQ(machine.read32(table + 4), 0x01234567u);
  EXPECT_EQ(machine.readPointer(table), machine.is64() ? 0x0123456789ABCDEFull : 0x89ABCDEFull);
  EXPECT_TRUE(log.deviceAccesses().empty());
}

TEST_P(MemoryTest, HostAccessToUnmappedMemoryIsAGuestFaultNotACrash) {
  try {
    machine.read32(0x10);
    FAIL() << "page 0 was readable";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::HostAccess);
    EXPECT_EQ(fault.address(), 0x10u);
  }
  EXPECT_THROW(machine.write8(memory_map::kStackBase - 1, 0), GuestFault);
}

// The stack holds junk, as a real one holds what earlier code left there:
// a local that is read before it is written shows. Every machine starts
// with the same junk, also on an engine that the last machine left with
// its own stack contents.
TEST_P(MemoryTest, TheStackHoldsJunkUntilTheGuestWritesIt) {
  const std::vector<std::uint8_t> junk(memory_map::kStackSize, kUnclearedStackByte);
  EXPECT_EQ(machine.read(memory_map::kStackBase, memory_map::kStackSize), junk);

  // What the guest reads from the stack: the junk bytes at each width.
  const std::uint64_t results = machine.allocateTable(32, 8);
  machine.call(fn("ReadWidths"), {memory_map::kStackBase, results});
  EXPECT_EQ(machine.read32(results + 0), kUnclearedStackByte);
  EXPECT_EQ(machine.read32(results + 4), 0x0101u * kUnclearedStackByte);
  EXPECT_EQ(machine.read32(results + 8), 0x01010101u * kUnclearedStackByte);
  if (machine.is64()) EXPECT_EQ(machine.read64(results + 16), 0x0101010101010101ull * kUnclearedStackByte);

  {
    EventLog firstLog;
    Machine first(GetParam(), firstLog, nullptr);
    first.write(memory_map::kStackBase, std::vector<std::uint8_t>(memory_map::kStackSize, 0));
  }
  EventLog nextLog;
  Machine next(GetParam(), nextLog, nullptr);
  EXPECT_EQ(next.read(memory_map::kStackBase, memory_map::kStackSize), junk);
}

TEST_P(MemoryTest, StringsStopAtTheirTerminator) {
  const std::uint64_t ascii = machine.allocateTable(8);
  machine.write(ascii, std::vector<std::uint8_t>{'D', 'I', 'M', 'M', 0, 'X'});
  EXPECT_EQ(machine.readAscii(ascii), "DIMM");
  const std::uint64_t wide = machine.allocateTable(8);
  machine.write(wide, std::vector<std::uint8_t>{'S', 0, 'e', 0, 0, 0, 't', 0});
  EXPECT_EQ(machine.readUcs2(wide), u"Se");
}

TEST_P(MemoryTest, OverlappingOrMisalignedRegionsAreRefused) {
  EXPECT_THROW(machine.mapRegion(memory_map::kStackBase, 0x1000, prot::kRead, "again"), std::invalid_argument);
  EXPECT_THROW(machine.mapRegion(0x0, 0x1000, prot::kRead, "page zero"), std::invalid_argument);
  EXPECT_THROW(machine.mapRegion(0x50000010, 0x1000, prot::kRead, "odd"), std::invalid_argument);
  EXPECT_NO_THROW(machine.mapRegion(0x50000000, 0x2000, prot::kRead, "extra"));
  EXPECT_TRUE(machine.isMapped(0x50001FFF));
}

TEST_P(MemoryTest, TheIdtBaseIsWhatTheGuestWouldRead) {
  machine.setIdtBase(0x00180000);
  EXPECT_EQ(machine.idtBase(), 0x00180000u);
  EXPECT_EQ(machine.call(fn("IdtBase"), {}), 0x00180000u);  // sidt in the guest
}

INSTANTIATE_TEST_SUITE_P(BothModes, MemoryTest, ::testing::Values(Mode::Ia32, Mode::X64), modeName);

}  // namespace
}  // namespace emu::test

// AllocatePool, FreePool and CopyMem as the guest calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "uefi_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;

using PoolCopyTest = UefiProbe;

TEST_F(PoolCopyTest, APoolBufferBelongsToTheImageThatAskedWithItsMemoryType) {
  // An odd size shows that the balance records what was asked for, 255, and not a rounded value.
  const std::uint64_t buffer = machine.call(fn("AllocateBuffer"), {efi::kEfiBootServicesData, 255});
  ASSERT_NE(buffer, 0u);
  const auto balance = services.poolBalance();
  // The balance is keyed by image name. These assertions stop the test before at() or the index
  // below could reach an entry that does not exist.
  ASSERT_EQ(balance.count("uefi_probe64"), 1u);
  ASSERT_EQ(balance.at("uefi_probe64").size(), 1u);
  EXPECT_EQ(balance.at("uefi_probe64")[0].address, buffer);
  EXPECT_EQ(balance.at("uefi_probe64")[0].size, 255u);
  EXPECT_EQ(balance.at("uefi_probe64")[0].memoryType, efi::kEfiBootServicesData);

  EXPECT_EQ(machine.call(fn("FreeBuffer"), {buffer}), efi::kSuccess);
  // Freeing the image's last buffer removes the image's entry too, so the whole balance is empty
  // and not just its list.
  EXPECT_TRUE(services.poolBalance().empty());
}

TEST_F(PoolCopyTest, OnlyMemoryTypesMeantForPoolAreAccepted) {
  const struct {
    std::uint64_t type;
    bool accepted;
  } cases[] = {
      {efi::kEfiBootServicesData, true},
      {0xFFFFFFFF00000000ull | efi::kEfiBootServicesData, true},  // upper register bits are not part of the enum
      {efi::kEfiConventionalMemory, false},
      {efi::kEfiPersistentMemory, false},
      {efi::kEfiMaxMemoryType, false},
      {0x6FFFFFFF, false},
      {0x70000000, true},  // OEM types
  };
  // Four rows are refused, so four errors are expected, one for each. Counting in the loop keeps
  // this right when rows are added.
  std::size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::uint64_t buffer = machine.call(fn("AllocateBuffer"), {c.type, 16});
    EXPECT_EQ(buffer != 0, c.accepted);
    if (!c.accepted) ++refused;
  }
  ASSERT_EQ(machine.errors().size(), refused);
  // The first refused row is conventional memory, which is type 7, so its message comes first.
  EXPECT_THAT(machine.errors()[0], HasSubstr("memory type 7"));
}

TEST_F(PoolCopyTest, FreeingTwiceIsCaughtAndTheGuestGetsInvalidParameter) {
  // The first free succeeds and empties the balance; the status returned is that of the second,
  // which must leave the balance alone.
  EXPECT_EQ(machine.call(fn("FreeTwice"), {}), efi::kInvalidParameter);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("freed twice"));
  EXPECT_TRUE(services.poolBalance().empty());
}

TEST_F(PoolCopyTest, FreeingMemoryThatIsNotPoolIsCaught) {
  // The system table is mapped guest memory but did not come from AllocatePool, so a valid address
  // alone is not enough.
  EXPECT_EQ(machine.call(fn("FreeBuffer"), {services.systemTable()}), efi::kInvalidParameter);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("not a pool buffer"));
}

TEST_F(PoolCopyTest, AReadPastAPoolBufferFaultsAtTheGuardPage) {
  // Every byte of a fresh buffer holds the uncleared-pool pattern.
  EXPECT_EQ(machine.call(fn("ReadPastPool"), {255, 0}), 255u * kUnclearedPoolByte);
  try {
    // The buffer ends exactly where the guard page begins, even at 255 bytes, so reading a single
    // byte too many is enough to fault.
    machine.call(fn("ReadPastPool"), {255, 1});
    FAIL() << "the overrun did not fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead);
    // The guest faults before it makes another service call, so the last one recorded is the
    // allocation. Its third argument is the address of the cell that received the buffer, which is
    // how the test learns where the buffer was.
    const ServiceCall allocate = fault.report().recentCalls.back();
    EXPECT_EQ(allocate.name, "AllocatePool");
    EXPECT_THAT(fault.report().where, HasSubstr("ReadPastPool"));
    // The buffer is 255 bytes; the fault is at its 256th.
    const std::uint64_t buffer = machine.read64(allocate.args[2]);
    EXPECT_EQ(fault.address(), buffer + 255);
  }
}

TEST_F(PoolCopyTest, CopyMemReadsDeviceMemoryThroughTheBus) {
  const std::uint64_t destination = machine.allocateTable(8);
  const std::uint64_t source = PatternDevice::kBase + 0x400;
  // Six bytes go into an 8-byte destination, whose last two must stay zero. The device sees one
  // access of width 6, not six accesses of one byte.
  machine.call(fn("CopyBytes"), {destination, source, 6});
  EXPECT_EQ(machine.read(destination, 8), (std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0}));
  const std::vector<DeviceAccess> reads = log.deviceAccesses();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].address, source);
  EXPECT_EQ(reads[0].width, 6u);
  EXPECT_EQ(log.serviceCalls().back().name, "CopyMem");
  EXPECT_EQ(log.serviceCalls().back().args, (std::vector<std::uint64_t>{destination, source, 6}));
}

TEST_F(PoolCopyTest, CopyMemHandlesOverlapLikeMemmove) {
  const std::uint64_t buffer = machine.allocateTable(8);
  machine.write(buffer, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  // The destination starts two bytes into the source. A plain forward byte copy would read bytes
  // it had just written and give 1 2 1 2 1 2 1 8; the right result keeps 3 4 5.
  machine.call(fn("CopyBytes"), {buffer + 2, buffer, 5});
  EXPECT_EQ(machine.read(buffer, 8), (std::vector<std::uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
}

}  // namespace
}  // namespace emu::test

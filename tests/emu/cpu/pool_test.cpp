// The guarded pool: buffers end at an unmapped page, freed buffers are gone
// (to the guest and to the host, until the quarantine hands their address
// out again), bad frees are caught, what is left is reported per owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cpu_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;

using PoolTest = CpuProbe;

// Each buffer is filled through the host and summed by the guest, first over exactly its size and
// then over one byte more, in both guest modes. The second call has to throw, so the lines after
// the try block's call run only when the guard is not there.
TEST_P(PoolTest, ABufferCanBeReadToItsLastByteAndOneMoreFaultsAtTheGuard) {
  // The sizes lie below one 4096-byte page, fill it exactly, and spill over it: 5000 is one page
  // and 904 bytes.
  for (std::uint64_t size : {1u, 255u, 4096u, 5000u}) {
    SCOPED_TRACE(size);
    const std::uint64_t buffer = machine.allocatePool(size, 4, "test");
    ASSERT_NE(buffer, 0u);
    machine.write(buffer, std::vector<std::uint8_t>(size, 1));
    // With every byte set to 1 the sum equals the size, so a skipped byte changes the result.
    EXPECT_EQ(machine.call(fn("SumBytes"), {buffer, size}), size);
    try {
      machine.call(fn("SumBytes"), {buffer, size + 1});
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining sizes still run.
      ADD_FAILURE() << "read past the buffer did not fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead);
      // The first byte past the end is the one that faults: with size 5000 that is buffer + 5000,
      // with no readable gap before the guard.
      EXPECT_EQ(fault.address(), buffer + size);
    }
  }
}

TEST_P(PoolTest, AFreedBufferFaultsOnUse) {
  const std::uint64_t buffer = machine.allocatePool(32, 4, "test");
  ASSERT_TRUE(machine.freePool(buffer));
  try {
    machine.call(fn("SumBytes"), {buffer, 1});
    FAIL() << "use after free did not fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.address(), buffer);
  }
  // A later buffer does not reuse the freed address.
  EXPECT_NE(machine.allocatePool(32, 4, "test"), buffer);
}

TEST_P(PoolTest, EveryAccessToAFreedBufferFaultsAndNoneLands) {
  // SCOPED_TRACE prints these as 0 to 3 in this order. That tells the two host cases apart, which
  // expect the same fault kind.
  enum class Access { GuestRead, GuestWrite, HostRead, HostWrite };
  const struct {
    Access access;
    FaultKind kind;
  } cases[] = {
      {Access::GuestRead, FaultKind::UnmappedRead},
      {Access::GuestWrite, FaultKind::UnmappedWrite},
      {Access::HostRead, FaultKind::HostAccess},
      {Access::HostWrite, FaultKind::HostAccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.access));
    // Each case takes and frees a buffer of its own, and then touches only offset 39, the last of
    // its 40 bytes.
    const std::uint64_t buffer = machine.allocatePool(40, 4, "test");
    machine.write(buffer, std::vector<std::uint8_t>(40, 7));
    ASSERT_TRUE(machine.freePool(buffer));
    EXPECT_FALSE(machine.isMapped(buffer + 39));
    try {
      switch (c.access) {
        case Access::GuestRead: machine.call(fn("SumBytes"), {buffer + 39, 1}); break;
        case Access::GuestWrite: machine.call(fn("StoreByte"), {buffer + 39, 9}); break;
        case Access::HostRead: machine.read(buffer + 39, 1); break;
        case Access::HostWrite: machine.write8(buffer + 39, 9); break;
      }
      ADD_FAILURE() << "the access to a freed buffer did not fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.kind(), c.kind);
      EXPECT_EQ(fault.address(), buffer + 39);
    }
  }
}

TEST_P(PoolTest, APoolBufferIsNotCodeAndAFreedOneIsNotThere) {
  const std::uint64_t live = machine.allocatePool(16, 4, "test");
  const std::uint64_t freed = machine.allocatePool(16, 4, "test");
  ASSERT_TRUE(machine.freePool(freed));
  // Both targets must fail at the fetch, but for different reasons: the live buffer is mapped
  // without execute rights, the freed one is not mapped at all.
  const struct {
    std::uint64_t target;
    FaultKind kind;
  } cases[] = {{live, FaultKind::ProtectedFetch}, {freed, FaultKind::UnmappedFetch}};
  for (const auto& c : cases) {
    // A ret there would return at once if the fetch went through.
    machine.write8(live, 0xC3);
    try {
      machine.call(fn("CallPointer"), {c.target});
      ADD_FAILURE() << "a call into pool memory ran";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.kind(), c.kind);
      // The reported address is the call's target, not the address of the calling instruction.
      EXPECT_EQ(fault.address(), c.target);
    }
  }
}

TEST_P(PoolTest, AFreedAddressWaitsForTheWholeQuarantineOfItsSize) {
  const std::uint64_t stale = machine.allocatePool(100, 4, "test");
  ASSERT_TRUE(machine.freePool(stale));
  // Each round adds one freed buffer of the same size. Before round i allocates, i + 1 of them are
  // waiting, so up to kPoolQuarantine waiting buffers hold the stale address back. After the loop
  // there is one more than that, and the next request of this size gets it.
  for (unsigned i = 0; i < kPoolQuarantine; ++i) {
    const std::uint64_t other = machine.allocatePool(100, 4, "test");
    ASSERT_NE(other, stale) << "after " << i << " buffers";
    ASSERT_TRUE(machine.freePool(other));
  }
  EXPECT_THROW(machine.call(fn("SumBytes"), {stale, 1}), GuestFault);
  // A buffer of another size does not take the address either.
  EXPECT_NE(machine.allocatePool(5000, 4, "test"), stale);
  // Then the oldest freed address serves again, cleared.
  const std::uint64_t again = machine.allocatePool(100, 4, "test");
  EXPECT_EQ(again, stale);
  // The call also shows that the address is mapped again, since the same read threw before the
  // buffer was handed out anew.
  EXPECT_EQ(machine.call(fn("SumBytes"), {again, 100}), 0u);
}

TEST_P(PoolTest, PoolPagesThatAnEarlierMachineLeftAreNotMemoryOfTheNext) {
  std::uint64_t earlier = 0;
  {
    EventLog otherLog;
    Machine first(GetParam(), otherLog);
    earlier = first.allocatePool(64, 4, "first");
    // A byte left over from here would show in the sum taken on the next machine: 64 bytes of 0x5A
    // add up to 5760, not 0.
    first.write(earlier, std::vector<std::uint8_t>(64, 0x5A));
    // These buffers are never freed, so four are outstanding when the first machine is destroyed
    // at the end of the block.
    for (unsigned i = 0; i < 3; ++i) first.allocatePool(64, 4, "first");
  }
  // The fixture's machine has its own engine; this one takes over the
  // first machine's, with its pool slots still mapped.
  EventLog nextLog;
  Machine next(GetParam(), nextLog);
  // The probe has to be loaded into this machine, and its symbols come from that image instead of
  // the fixture's fn.
  const LoadedImage probe = loadGuest(next, GetParam() == Mode::X64 ? "cpu_probe64.efi" : "cpu_probe32.te");
  EXPECT_FALSE(next.isMapped(earlier));
  EXPECT_THROW(next.read(earlier, 1), GuestFault);
  try {
    next.call(probe.symbol("SumBytes"), {earlier, 1});
    ADD_FAILURE() << "a pool page of the earlier machine is readable";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead);
    EXPECT_EQ(fault.address(), earlier);
  }
  // Buffers are laid out as on a fresh engine, and hold nothing of before.
  const std::uint64_t fresh = next.allocatePool(64, 4, "next");
  EXPECT_EQ(fresh, earlier);
  EXPECT_EQ(next.call(probe.symbol("SumBytes"), {fresh, 64}), 0u);
  // Only the buffer just allocated counts; the four of the first machine are not carried over.
  EXPECT_EQ(next.outstandingPool().size(), 1u);
}

TEST_P(PoolTest, FreeingTwiceOrFreeingAForeignPointerIsAnError) {
  const std::uint64_t buffer = machine.allocatePool(8, 4, "test");
  EXPECT_TRUE(machine.freePool(buffer));
  EXPECT_FALSE(machine.freePool(buffer));
  // An address inside a freed buffer does not count as that buffer, so the message differs from
  // the one for a second free.
  EXPECT_FALSE(machine.freePool(buffer + 1));
  const std::uint64_t table = machine.allocateTable(8);
  EXPECT_FALSE(machine.freePool(table));
  // One error for each refused free, in call order; the first, valid free adds none.
  ASSERT_EQ(machine.errors().size(), 3u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("freed twice"));
  EXPECT_THAT(machine.errors()[1], HasSubstr("not a pool buffer"));
  EXPECT_THAT(machine.errors()[2], HasSubstr("not a pool buffer"));
}

TEST_P(PoolTest, OutstandingBuffersAreReportedPerOwnerWithTheirTypeAndSize) {
  const std::uint64_t a1 = machine.allocatePool(10, 4, "A");
  const std::uint64_t a2 = machine.allocatePool(20, 6, "A");
  const std::uint64_t b1 = machine.allocatePool(30, 4, "B");
  machine.freePool(a1);
  const auto byOwner = machine.outstandingPoolByOwner();
  // The ASSERTs on the sizes guard the indexing below, which would be undefined on an empty list.
  ASSERT_EQ(byOwner.size(), 2u);
  ASSERT_EQ(byOwner.at("A").size(), 1u);
  EXPECT_EQ(byOwner.at("A")[0].address, a2);
  EXPECT_EQ(byOwner.at("A")[0].size, 20u);
  EXPECT_EQ(byOwner.at("A")[0].memoryType, 6u);
  ASSERT_EQ(byOwner.at("B").size(), 1u);
  EXPECT_EQ(byOwner.at("B")[0].address, b1);
  EXPECT_EQ(machine.poolBuffer(b1)->owner, "B");
  EXPECT_FALSE(machine.poolBuffer(a1).has_value());
}

TEST_P(PoolTest, ABufferLargerThanThePoolRegionIsRefused) {
  // The two huge sizes would wrap if rounded up carelessly. With 4096-byte pages, the middle one
  // rounds up to 2^64 - 4096, and one guard page more makes it 0.
  for (std::uint64_t size :
       {memory_map::kPoolEnd - memory_map::kPoolBase, ~std::uint64_t{0} - memory_map::kPageSize, ~std::uint64_t{0}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(machine.allocatePool(size, 4, "test"), 0u);
  }
  EXPECT_TRUE(machine.outstandingPool().empty());
  // A refused request must leave the pool usable for the next one.
  EXPECT_NE(machine.allocatePool(16, 4, "test"), 0u);
}

TEST_P(PoolTest, AZeroSizeBufferIsDistinctAndFreeable) {
  const std::uint64_t a = machine.allocatePool(0, 4, "test");
  const std::uint64_t b = machine.allocatePool(0, 4, "test");
  EXPECT_NE(a, 0u);
  // Even without any bytes, two live buffers need different addresses, or freeing one could not be
  // told from freeing the other.
  EXPECT_NE(a, b);
  EXPECT_TRUE(machine.freePool(a));
  EXPECT_TRUE(machine.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModes, PoolTest, ::testing::Values(Mode::Ia32, Mode::X64), modeName);

}  // namespace
}  // namespace emu::test

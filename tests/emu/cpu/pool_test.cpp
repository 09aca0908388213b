// The guarded pool: buffers end at an unmapped page, freed buffers are gone,
// bad frees are caught, what is left is reported per owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cpu_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;

using PoolTest = CpuProbe;

TEST_P(PoolTest, ABufferCanBeReadToItsLastByteAndOneMoreFaultsAtTheGuard) {
  for (std::uint64_t size : {1u, 255u, 4096u, 5000u}) {
    SCOPED_TRACE(size);
    const std::uint64_t buffer = machine.allocatePool(size, 4, "test");
    ASSERT_NE(buffer, 0u);
    machine.write(buffer, std::vector<std::uint8_t>(size, 1));
    EXPECT_EQ(machine.call(fn("SumBytes"), {buffer, size}), size);
    try {
      machine.call(fn("SumBytes"), {buffer, size + 1});
      ADD_FAILURE() << "read past the buffer did not fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead);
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

TEST_P(PoolTest, FreeingTwiceOrFreeingAForeignPointerIsAnError) {
  const std::uint64_t buffer = machine.allocatePool(8, 4, "test");
  EXPECT_TRUE(machine.freePool(buffer));
  EXPECT_FALSE(machine.freePool(buffer));
  EXPECT_FALSE(machine.freePool(buffer + 1));
  const std::uint64_t table = machine.allocateTable(8);
  EXPECT_FALSE(machine.freePool(table));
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
  for (std::uint64_t size : {memory_map::kPoolEnd - memory_map::kPoolBase, ~std::uint64_t{0} - memory_map::kPageSize,
                             ~std::uint64_t{0}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(machine.allocatePool(size, 4, "test"), 0u);
  }
  EXPECT_TRUE(machine.outstandingPool().empty());
  EXPECT_NE(machine.allocatePool(16, 4, "test"), 0u);
}

TEST_P(PoolTest, AZeroSizeBufferIsDistinctAndFreeable) {
  const std::uint64_t a = machine.allocatePool(0, 4, "test");
  const std::uint64_t b = machine.allocatePool(0, 4, "test");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(machine.freePool(a));
  EXPECT_TRUE(machine.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModes, PoolTest, ::testing::Values(Mode::Ia32, Mode::X64), modeName);

}  // namespace
}  // namespace emu::test

// PEI pool: guarded buffers owned by the module that asked, and its limits.
#include <gtest/gtest.h>

#include "pei_fixture.hpp"

namespace emu::test {
namespace {

using PeiPoolTest = PeiProbe;

// The balance is keyed by module name, here the guest image's name without its extension, and
// lists the address and size of each buffer held.
TEST_F(PeiPoolTest, ABufferBelongsToTheModuleThatAsked) {
  const std::uint64_t out = cell();
  EXPECT_EQ(machine.call(fn("AllocateFromPei"), {12, out}), efi::kSuccess);
  const std::uint64_t buffer = machine.read32(out);
  const auto balance = pei.poolBalance();
  ASSERT_EQ(balance.count("pei_probe32"), 1u);
  ASSERT_EQ(balance.at("pei_probe32").size(), 1u);
  EXPECT_EQ(balance.at("pei_probe32")[0].address, buffer);
  EXPECT_EQ(balance.at("pei_probe32")[0].size, 12u);
}

// The guest sums the buffer's bytes plus as many past its end as the second argument says. With 12
// and 1 the read at offset 12 must fault.
TEST_F(PeiPoolTest, ReadingOneBytePastTheBufferFaultsAtTheGuard) {
  // Every byte of a fresh buffer holds the uncleared-pool pattern.
  EXPECT_EQ(machine.call(fn("ReadPastPeiPool"), {12, 0}), 12u * kUnclearedPoolByte);
  try {
    machine.call(fn("ReadPastPeiPool"), {12, 1});
    FAIL() << "the overrun did not fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead);
    const ServiceCall allocate = fault.report().recentCalls.back();
    ASSERT_EQ(allocate.name, "AllocatePool");
    // Argument 2 of AllocatePool is the out pointer, so the buffer address is read back from the
    // guest cell it names.
    EXPECT_EQ(fault.address(), machine.read32(allocate.args[2]) + 12);
  }
}

// A HOB length is a 16-bit field, so 0x10000 bytes cannot fit. The second call shows that the
// refusal does not block later requests.
TEST_F(PeiPoolTest, PoolBeyondWhatAHobCanHoldIsOutOfResources) {
  const std::uint64_t out = cell();
  EXPECT_EQ(machine.call(fn("AllocateFromPei"), {0x10000, out}), kOutOfResources32);
  EXPECT_EQ(machine.call(fn("AllocateFromPei"), {0x1000, out}), efi::kSuccess);
}

TEST_F(PeiPoolTest, ANullBufferPointerIsRefused) {
  EXPECT_EQ(machine.call(fn("AllocateFromPei"), {12, 0}), kInvalidParameter32);
  EXPECT_EQ(machine.errors().size(), 1u);
  EXPECT_TRUE(pei.poolBalance().empty());
}

TEST_F(PeiPoolTest, AnInjectedFailureReturnsTheStatusAndAllocatesNothing) {
  pei.injectFault("AllocatePool", 1, efi::kOutOfResources);
  const std::uint64_t out = cell();
  EXPECT_EQ(machine.call(fn("AllocateFromPei"), {12, out}), kOutOfResources32);
  // The injected status replaces the service's work, so the out cell stays zero, yet the call is
  // still logged with that status.
  EXPECT_EQ(machine.read32(out), 0u);
  EXPECT_TRUE(pei.poolBalance().empty());
  EXPECT_EQ(log.serviceCalls().back().result, kOutOfResources32);
}

}  // namespace
}  // namespace emu::test

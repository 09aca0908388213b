// Guest calls in both ABIs: host to guest, guest to service trap, nested
// calls from inside a service, fault injection and the instruction budget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "cpu_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using CallTest = CpuProbe;

// ForwardSix takes the trap's address and six values, passes the values on in reverse order and
// returns the trap's result plus one. The reversal exposes swapped argument slots, and the added
// one proves that the guest ran on after the trap.
TEST_P(CallTest, SixArgumentsReachTheTrapInOrderAndTheResultComesBack) {
  std::vector<std::uint64_t> seen;
  const std::uint64_t trap = machine.addTrap("SixArgs", 6, [&](TrapCall& call) {
    seen = call.args;
    return wide(9);
  });
  std::vector<std::uint64_t> args{trap};
  // Values that fill the pointer width make a truncated argument or result visible in either mode.
  for (unsigned i = 1; i <= 6; ++i) args.push_back(wide(i));

  const std::uint64_t result = machine.call(fn("ForwardSix"), args);

  EXPECT_THAT(seen, ElementsAreArray({wide(6), wide(5), wide(4), wide(3), wide(2), wide(1)}));
  EXPECT_EQ(result, wide(9) + 1);
  const std::vector<ServiceCall> calls = log.serviceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "SixArgs");
  EXPECT_EQ(calls[0].args, seen);
  EXPECT_EQ(calls[0].result, wide(9));
  EXPECT_EQ(machine.callCount("SixArgs"), 1u);
}

// The guest passes the index, the round count and the running sum of earlier results, so the sums
// seen are 0, 1, 3, 6, 10 and the return value is 15. A stale result or argument would upset every
// later sum.
TEST_P(CallTest, ATrapCalledInAGuestLoopRunsAndIsLoggedOncePerCallWithItsOwnArguments) {
  const std::uint64_t trap = machine.addTrap("Echo", 3, [](TrapCall& call) { return call.args[0] + 1; });
  // Calls i = 0..4 return 1..5.
  EXPECT_EQ(machine.call(fn("CallRepeatedly"), {trap, 5}), 15u);
  EXPECT_EQ(machine.callCount("Echo"), 5u);
  const std::vector<ServiceCall> calls = log.serviceCalls();
  ASSERT_EQ(calls.size(), 5u);
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i].args, (std::vector<std::uint64_t>{i, 5, sum}));
    EXPECT_EQ(calls[i].result, i + 1);
    sum += i + 1;
  }
}

TEST_P(CallTest, TheReturnAddressPointsIntoTheCallingImage) {
  std::string owner;
  const std::uint64_t trap = machine.addTrap("Probe", 0, [&](TrapCall& call) {
    owner = machine.ownerOf(call.returnAddress);
    return 0;
  });
  machine.call(fn("ForwardSix"), {trap, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(owner, machine.is64() ? "cpu_probe64" : "cpu_probe32");
}

// ForwardSix reverses its values, so args[0] is 60 and args[5] is 10: the handler returns 61 + 11
// = 72 and the guest adds one for 73.
TEST_P(CallTest, AHandlerCanCallBackIntoTheGuestAndTheGuestResumesIntact) {
  unsigned depthInside = 0;
  const std::uint64_t trap = machine.addTrap("Nested", 6, [&](TrapCall& call) {
    depthInside = machine.callDepth();
    // The nested call must not disturb the interrupted guest's registers.
    return machine.call(fn("AddOne"), {call.args[0]}) + machine.call(fn("AddOne"), {call.args[5]});
  });
  const std::uint64_t result = machine.call(fn("ForwardSix"), {trap, 10, 2, 3, 4, 5, 60});
  EXPECT_EQ(depthInside, 1u);
  EXPECT_EQ(result, (60 + 1) + (10 + 1) + 1);
  EXPECT_EQ(machine.callDepth(), 0u);
}

// The callback given to after() finds Outer already in the log, hence the count of 1. Its own
// guest call returns 0, yet the outer caller must still receive 7.
TEST_P(CallTest, WorkAfterTheCallRunsOnceItIsLoggedAndBeforeTheGuestResumes) {
  std::size_t loggedBefore = 0;
  const std::uint64_t inner = machine.addTrap("Inner", 0, [](TrapCall&) { return 0; });
  const std::uint64_t trap = machine.addTrap("Outer", 0, [&](TrapCall& call) {
    call.after([&] {
      loggedBefore = log.serviceCalls().size();
      machine.call(fn("CallPointer"), {inner});
    });
    return 7;
  });
  EXPECT_EQ(machine.call(fn("CallPointer"), {trap}), 7u);
  EXPECT_EQ(loggedBefore, 1u);
  const std::vector<ServiceCall> calls = log.serviceCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "Outer");
  EXPECT_EQ(calls[1].name, "Inner");
}

// Ordinals count from 1. The replaced second call skips the handler, so it runs twice, while the
// call count and the log still include all three calls.
TEST_P(CallTest, AnInjectedFaultReplacesExactlyTheChosenCall) {
  unsigned ran = 0;
  const std::uint64_t trap = machine.addTrap("Service", 0, [&](TrapCall&) {
    ++ran;
    return 0;
  });
  machine.injectFault("Service", 2, 0x8000000Eu);
  std::vector<std::uint64_t> results;
  for (int i = 0; i < 3; ++i) results.push_back(machine.call(fn("CallPointer"), {trap}));
  EXPECT_EQ(results, (std::vector<std::uint64_t>{0, 0x8000000Eu, 0}));
  EXPECT_EQ(ran, 2u);
  EXPECT_EQ(machine.callCount("Service"), 3u);
  EXPECT_EQ(log.serviceCalls()[1].result, 0x8000000Eu);
}

TEST_P(CallTest, OrdinalZeroInjectsEveryCallUntilCleared) {
  const std::uint64_t trap = machine.addTrap("Service", 0, [](TrapCall&) { return 5; });
  machine.injectFault("Service", 0, 9);
  EXPECT_EQ(machine.call(fn("CallPointer"), {trap}), 9u);
  EXPECT_EQ(machine.call(fn("CallPointer"), {trap}), 9u);
  machine.clearFaults();
  EXPECT_EQ(machine.call(fn("CallPointer"), {trap}), 5u);
}

// The later AddOne call runs under the same budget, so the instructions Spin used up must not
// count against it.
TEST_P(CallTest, ARunawayLoopIsStoppedByTheBudgetAndTheMachineStaysUsable) {
  machine.setInstructionBudget(20'000);
  try {
    machine.call(fn("Spin"), {});
    FAIL() << "Spin returned";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::BudgetExhausted);
    EXPECT_THAT(fault.what(), HasSubstr("Spin"));
  }
  EXPECT_EQ(machine.call(fn("AddOne"), {41}), 42u);
}

// The fault passes through the host handler that made the nested call, and both call levels must
// unwind: a depth left above 0 would show that the outer call was not closed.
TEST_P(CallTest, ARunawayLoopInsideANestedCallStopsTheOuterCallToo) {
  machine.setInstructionBudget(20'000);
  const std::uint64_t trap = machine.addTrap("Spinner", 0, [&](TrapCall&) { return machine.call(fn("Spin"), {}); });
  EXPECT_THROW(machine.call(fn("CallPointer"), {trap}), GuestFault);
  EXPECT_EQ(machine.callDepth(), 0u);
  EXPECT_EQ(machine.call(fn("AddOne"), {1}), 2u);
}

TEST_P(CallTest, AHostErrorInAHandlerLeavesTheCallAsItself) {
  // The return type is spelled out because a body that only throws would otherwise deduce void.
  const std::uint64_t trap =
      machine.addTrap("Broken", 0, [](TrapCall&) -> std::uint64_t { throw std::runtime_error("model refused"); });
  try {
    machine.call(fn("CallPointer"), {trap});
    // GuestFault is caught ahead of std::runtime_error so that a wrapped error fails the test even
    // if the one type derives from the other.
    FAIL() << "the call returned";
  } catch (const GuestFault& fault) {
    FAIL() << "reported as a guest fault: " << fault.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "model refused");
  }
  EXPECT_EQ(machine.call(fn("AddOne"), {1}), 2u);
}

// Subtracting the 10-round run from the 1010-round run cancels the fixed cost of entry and return,
// leaving 1000 rounds at between 2 and 8 instructions each.
TEST_P(CallTest, InstructionsAreCountedPerLoopRound) {
  const std::uint64_t start = machine.instructionCount();
  machine.call(fn("CountDown"), {10});
  const std::uint64_t shortRun = machine.instructionCount() - start;
  machine.call(fn("CountDown"), {1010});
  const std::uint64_t longRun = machine.instructionCount() - start - shortRun;
  // At least a decrement and a branch per round, and not wildly more.
  EXPECT_GE(longRun - shortRun, 2u * 1000);
  EXPECT_LE(longRun - shortRun, 8u * 1000);
}

// Each test above runs once per mode on a newly built fixture, so traps, faults, budgets and log
// entries do not carry over between tests.
INSTANTIATE_TEST_SUITE_P(BothModes, CallTest, ::testing::Values(Mode::Ia32, Mode::X64), modeName);

}  // namespace
}  // namespace emu::test

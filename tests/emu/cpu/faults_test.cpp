// Guest faults of every kind come back as GuestFault with a report: kind,
// address, pc in its function, the instruction, the recent service calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cpu_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using FaultTest = CpuProbe;

constexpr std::uint64_t kNowhere = 0x50000000;  // between the pool and the device windows

struct FaultCase {
  const char* what;
  const char* function;
  std::function<std::vector<std::uint64_t>(const LoadedImage&)> args;
  FaultKind kind;
  // Expected fault address: the given symbol's address plus `offset`, or
  // `offset` alone when `symbol` is empty.
  const char* symbol;
  std::uint64_t offset;
  const char* instruction;  // substring of the disassembly, or "" for none
  bool x64Only;             // needs page protection, which only the x64 guest's 4 KiB sections give
};

std::uint64_t sym(const LoadedImage& image, const char* name) { return image.symbol(name); }

const FaultCase kFaults[] = {
    {"NULL read", "SumBytes",
     [](const LoadedImage&) {
       return std::vector<std::uint64_t>{0, 1};
     },
     FaultKind::UnmappedRead, "", 0, "byte ptr [", false},
    {"store into unmapped memory", "StoreByte",
     [](const LoadedImage&) {
       return std::vector<std::uint64_t>{kNowhere + 3, 1};
     },
     FaultKind::UnmappedWrite, "", kNowhere + 3, "byte ptr [", false},
    {"call to unmapped memory", "CallPointer", [](const LoadedImage&) { return std::vector<std::uint64_t>{kNowhere}; },
     FaultKind::UnmappedFetch, "", kNowhere, "", false},
    {"invalid instruction", "Undefined", [](const LoadedImage&) { return std::vector<std::uint64_t>{}; },
     FaultKind::InvalidInstruction, "Undefined", 0, "ud2", false},
    {"breakpoint", "Breakpoint", [](const LoadedImage&) { return std::vector<std::uint64_t>{}; },
     FaultKind::CpuException, "", 0, "int3", false},
    {"store into read-only data", "StoreByte",
     [](const LoadedImage& p) {
       return std::vector<std::uint64_t>{sym(p, "ProbeConstant"), 1};
     },
     FaultKind::ProtectedWrite, "ProbeConstant", 0, "byte ptr [", true},
    {"execution of writable data", "CallPointer",
     [](const LoadedImage& p) { return std::vector<std::uint64_t>{sym(p, "ProbeData")}; }, FaultKind::ProtectedFetch,
     "ProbeData", 0, "", true},
};

TEST_P(FaultTest, EachFaultIsReportedWithItsKindAndAddress) {
  for (const FaultCase& c : kFaults) {
    if (c.x64Only && !machine.is64()) continue;
    SCOPED_TRACE(c.what);
    try {
      machine.call(fn(c.function), c.args(image));
      ADD_FAILURE() << "no fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.kind(), c.kind) << fault.what();
      if (c.kind != FaultKind::CpuException) {
        const std::uint64_t expected = (*c.symbol ? fn(c.symbol) : 0) + c.offset;
        EXPECT_EQ(fault.address(), expected) << fault.what();
      }
      if (*c.instruction) EXPECT_THAT(fault.report().instruction, HasSubstr(c.instruction)) << fault.what();
    }
    EXPECT_EQ(machine.callDepth(), 0u);
  }
}

TEST_P(FaultTest, ABreakpointNamesItsVector) {
  try {
    machine.call(fn("Breakpoint"), {});
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.report().note, "vector 3");
  }
}

TEST_P(FaultTest, TheReportNamesTheFunctionAndTheLastServiceCalls) {
  std::uint64_t calls = 0;
  const std::uint64_t trap = machine.addTrap("LastService", 1, [&](TrapCall&) { return 0x50 + ++calls; });
  // Ten calls, each followed by a device read that the report leaves out.
  for (int i = 0; i < 10; ++i) {
    machine.call(fn("CallPointer"), {trap});
    machine.call(fn("SumBytes"), {PatternDevice::kBase, 1});
  }
  try {
    machine.call(fn("SumBytes"), {0, 1});
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    const FaultReport& r = fault.report();
    EXPECT_THAT(r.where, HasSubstr("!SumBytes+0x"));
    EXPECT_GE(r.pc, fn("SumBytes"));
    // The last eight calls, oldest first.
    std::vector<std::uint64_t> results;
    for (const ServiceCall& c : r.recentCalls) {
      EXPECT_EQ(c.name, "LastService");
      results.push_back(c.result);
    }
    EXPECT_EQ(results, (std::vector<std::uint64_t>{0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A}));
    EXPECT_THAT(fault.what(), HasSubstr("read of unmapped memory at 0x0 (1 bytes)"));
    EXPECT_THAT(fault.what(), HasSubstr("LastService("));
  }
}

// Two machines on one log, as a boot's PEI and DXE phases are: a fault lists
// only the calls of the machine that faulted, even when the other machine's
// calls are the log's last ones.
TEST_P(FaultTest, TheReportListsOnlyTheFaultingMachinesCalls) {
  Machine other(GetParam(), log);
  const LoadedImage otherImage = loadGuest(other, GetParam() == Mode::X64 ? "cpu_probe64.efi" : "cpu_probe32.te");
  const std::uint64_t otherTrap = other.addTrap("OtherMachine", 0, [](TrapCall&) { return 0; });
  const std::uint64_t ownTrap = machine.addTrap("OwnService", 0, [](TrapCall&) { return 0x77; });
  const auto faultCalls = [&] {
    try {
      machine.call(fn("SumBytes"), {0, 1});
    } catch (const GuestFault& fault) {
      std::vector<std::string> names;
      for (const ServiceCall& c : fault.report().recentCalls) names.push_back(c.name);
      if (names.empty()) EXPECT_THAT(fault.what(), Not(HasSubstr("last service calls")));
      return names;
    }
    ADD_FAILURE() << "no fault";
    return std::vector<std::string>{};
  };
  for (int i = 0; i < 3; ++i) other.call(otherImage.symbol("CallPointer"), {otherTrap});
  EXPECT_THAT(faultCalls(), IsEmpty()) << "the other machine's calls listed";
  machine.call(fn("CallPointer"), {ownTrap});
  other.call(otherImage.symbol("CallPointer"), {otherTrap});
  machine.call(fn("CallPointer"), {ownTrap});
  EXPECT_THAT(faultCalls(), ElementsAre("OwnService", "OwnService"));
}

TEST_P(FaultTest, AFaultInsideANestedCallReachesTheOuterCaller) {
  const std::uint64_t trap = machine.addTrap("Faulting", 0, [&](TrapCall&) {
    return machine.call(fn("SumBytes"), {0, 1});
  });
  try {
    machine.call(fn("CallPointer"), {trap});
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead);
  }
  EXPECT_EQ(machine.callDepth(), 0u);
  EXPECT_EQ(machine.call(fn("AddOne"), {3}), 4u);
}

// Unicorn keeps the pc exact at loads and stores only while a memory hook
// exists; a machine without devices must still name the faulting load.
TEST(FaultWithoutDevices, TheReportShowsTheFaultingLoad) {
  for (Mode mode : {Mode::Ia32, Mode::X64}) {
    SCOPED_TRACE(mode == Mode::X64 ? "x64" : "ia32");
    EventLog log;
    Machine machine(mode, log);
    const LoadedImage image = loadGuest(machine, mode == Mode::X64 ? "cpu_probe64.efi" : "cpu_probe32.te");
    try {
      machine.call(image.symbol("SumBytes"), {0, 1});
      ADD_FAILURE() << "no fault";
    } catch (const GuestFault& fault) {
      EXPECT_THAT(fault.report().instruction, HasSubstr("byte ptr [")) << fault.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, FaultTest, ::testing::Values(Mode::Ia32, Mode::X64), modeName);

}  // namespace
}  // namespace emu::test

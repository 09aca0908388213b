// The debugger hook on a real machine: where the guest stops for the
// debugger (entry, breakpoints, steps, faults at the faulting instruction,
// a run over the budget), what it sees of registers and memory, and that
// the guest goes on as told.
#include <gtest/gtest.h>

#include <vector>

#include "emu/cpu/machine_debug.hpp"
#include "emu/hw/bus.hpp"
#include "emu/image/image.hpp"
#include "pattern_device.hpp"

namespace emu {
namespace {

constexpr std::uint64_t kCode = memory_map::kImagesBase + 0x1000;

// Records every stop and answers with the next scripted resume (Continue
// once the script is used up).
class ScriptedDebugger final : public Debugger {
 public:
  explicit ScriptedDebugger(std::vector<DebugResume> script) : script_(std::move(script)) {}
  DebugResume stopped(DebugTarget& target, const DebugStop& stop) override {
    stops.push_back(stop);
    const std::vector<std::uint8_t> rip = target.readRegister(DebugRegister::Rip);
    std::uint64_t pc = 0;
    for (std::size_t i = 0; i < rip.size(); ++i) pc |= std::uint64_t{rip[i]} << (8 * i);
    pcs.push_back(pc);
    if (onStop) onStop(target);
    if (next_ < script_.size()) return script_[next_++];
    return DebugResume::Continue;
  }
  bool interruptRequested() override { return false; }

  std::vector<DebugStop> stops;
  std::vector<std::uint64_t> pcs;  // RIP as the debugger reads it at each stop
  std::function<void(DebugTarget&)> onStop;

 private:
  std::vector<DebugResume> script_;
  std::size_t next_ = 0;
};

// A 64-bit image of one code page holding `code` at kCode.
LoadedImage codeImage(std::vector<std::uint8_t> code) {
  LoadedImage image;
  image.path = "debugged.efi";
  image.is64 = true;
  image.imageBase = memory_map::kImagesBase;
  image.loadAddress = kCode;
  image.memory = std::move(code);
  image.entry = kCode;
  image.sections.push_back({".text", kCode, 0x1000, true, false, true});
  return image;
}

struct DebuggedMachine {
  explicit DebuggedMachine(std::vector<std::uint8_t> code, std::vector<DebugResume> script)
      : debugger(std::move(script)) {
    machine.mapImage(codeImage(std::move(code)));
  }
  EventLog log;
  Bus bus{log};
  test::PatternDevice& device = bus.emplace<test::PatternDevice>();
  Machine machine{Mode::X64, log, &bus};
  ScriptedDebugger debugger;
};

std::vector<DebugStopKind> kinds(const std::vector<DebugStop>& stops) {
  std::vector<DebugStopKind> out;
  for (const DebugStop& s : stops) out.push_back(s.kind);
  return out;
}

// nop; nop; mov eax, 7; ret
const std::vector<std::uint8_t> kStraightLine = {0x90, 0x90, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};

TEST(MachineDebug, StopsAtTheEntryThenStepsThenAtABreakpoint) {
  DebuggedMachine m(kStraightLine, {DebugResume::Step, DebugResume::Continue});
  MachineDebug debug(m.machine, m.debugger, kCode);
  debug.addBreakpoint(kCode + 7);
  EXPECT_EQ(m.machine.call(kCode, {}), 7u);
  EXPECT_EQ(kinds(m.debugger.stops),
            (std::vector{DebugStopKind::Entry, DebugStopKind::Step, DebugStopKind::Breakpoint}));
  EXPECT_EQ(m.debugger.pcs, (std::vector<std::uint64_t>{kCode, kCode + 1, kCode + 7}));
  // The entry stop is the first call's alone; a removed breakpoint stops no more.
  debug.removeBreakpoint(kCode + 7);
  EXPECT_EQ(m.machine.call(kCode, {}), 7u);
  EXPECT_EQ(m.debugger.stops.size(), 3u);
}

TEST(MachineDebug, ADetachedDebuggerSeesNoMoreStops) {
  DebuggedMachine m(kStraightLine, {DebugResume::Detach});
  MachineDebug debug(m.machine, m.debugger, kCode);
  debug.addBreakpoint(kCode + 2);
  EXPECT_EQ(m.machine.call(kCode, {}), 7u);
  EXPECT_EQ(kinds(m.debugger.stops), (std::vector{DebugStopKind::Entry}));
}

TEST(MachineDebug, AGuestFaultStopsAtTheFaultingInstruction) {
  // nop; mov rax, [0x8] (page 0 is never mapped); ret
  DebuggedMachine m({0x90, 0x48, 0x8B, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00, 0xC3}, {});
  MachineDebug debug(m.machine, m.debugger, kCode);
  EXPECT_THROW(m.machine.call(kCode, {}), GuestFault);
  ASSERT_EQ(kinds(m.debugger.stops), (std::vector{DebugStopKind::Entry, DebugStopKind::Fault}));
  EXPECT_EQ(m.debugger.stops[1].fault, FaultKind::UnmappedRead);
  EXPECT_EQ(m.debugger.stops[1].pc, kCode + 1);
  EXPECT_EQ(m.debugger.pcs[1], kCode + 1);
}

TEST(MachineDebug, ARunOverTheBudgetStops) {
  // jmp $
  DebuggedMachine m({0xEB, 0xFE}, {});
  m.machine.setInstructionBudget(1000);
  MachineDebug debug(m.machine, m.debugger, kCode);
  EXPECT_THROW(m.machine.call(kCode, {}), GuestFault);
  ASSERT_EQ(kinds(m.debugger.stops), (std::vector{DebugStopKind::Entry, DebugStopKind::Fault}));
  EXPECT_EQ(m.debugger.stops[1].fault, FaultKind::BudgetExhausted);
}

TEST(MachineDebug, RegistersAndMemoryAsTheGuestSeesThem) {
  DebuggedMachine m(kStraightLine, {});
  MachineDebug debug(m.machine, m.debugger, kCode);
  const std::size_t logged = m.log.size();
  m.debugger.onStop = [&](DebugTarget& t) {
    // The code bytes, and a device window through its model without a
    // logged access.
    EXPECT_EQ(t.peek(kCode, 3), (std::vector<std::uint8_t>{0x90, 0x90, 0xB8}));
    const std::vector<std::uint8_t> device = t.peek(test::PatternDevice::kBase, 4);
    ASSERT_EQ(device.size(), 4u);
    std::vector<std::uint8_t> viaBus(4);
    m.bus.peek(test::PatternDevice::kBase, viaBus);
    EXPECT_EQ(device, viaBus);
    EXPECT_EQ(m.log.size(), logged);
    EXPECT_TRUE(t.peek(0x8, 4).empty());
    // RAX set by the debugger is what the guest's `mov eax, 7` overwrites;
    // the return value shows the guest ran on from where it stopped.
    const std::uint8_t rax[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    t.writeRegister(DebugRegister::Rax, rax);
    EXPECT_EQ(t.readRegister(DebugRegister::Rax), std::vector<std::uint8_t>(rax, rax + 8));
    EXPECT_EQ(t.readRegister(DebugRegister::St0).size(), 10u);
  };
  EXPECT_EQ(m.machine.call(kCode, {}), 7u);
  ASSERT_EQ(m.debugger.stops.size(), 1u);
}

}  // namespace
}  // namespace emu

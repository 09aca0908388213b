// BoardDxe under a failing boot service or platform interface call (an
// error status; the service did nothing).
#include <algorithm>
#include <stdexcept>

#include "emu/boot/dxe_platform.hpp"
#include "fault_rules.hpp"

namespace emu::test {

namespace {

constexpr std::uint32_t kFirstNicSelector = 0x8;

bool installs(const BootStep& step, PlatformInterface which) {
  return step.kind == BootStepKind::Install && step.interface == which;
}

// The consumer's buffers hold this pattern before the call; an entry whose
// bytes are not copied keeps it.
void entryNotCopied(NicOutcome& nic, bool first) {
  if (first)
    std::fill(nic.first.begin() + 4, nic.first.end(), DxePlatform::kConsumerPattern);
  else
    std::fill(nic.second.begin() + 1, nic.second.end(), DxePlatform::kConsumerPattern);
}

// A list that gets no entry: a count of 0, the entry bytes as the consumer
// left them.
void emptyList(NicOutcome& nic, bool first) {
  (first ? nic.first[3] : nic.second[0]) = 0;
  entryNotCopied(nic, first);
}

// The NIC report of the step that made `c`: one report per NIC step before it.
NicOutcome& nicOf(ExpectedRun& run, const SweptCall& c) {
  const std::vector<BootStep>& steps = run.baseline().board.steps;
  const auto upTo = steps.begin() + static_cast<std::ptrdiff_t>(c.step.value());
  const auto index = std::count_if(
      steps.begin(), upTo, [](const BootStep& s) { return s.kind == BootStepKind::CallGetOnboardNicAddresses; });
  return run.outcome().nics.at(static_cast<std::size_t>(index));
}

// The list a LocatePort or CopyMem call served: by the selector of the
// LocatePort that precedes it in its step.
bool servesFirstList(const ExpectedRun& run, const SweptCall& c) {
  for (std::size_t i = c.position + 1; i-- > 0;) {
    const SweptCall& x = run.at(i);
    if (x.step != c.step) break;
    if (x.service == svc::kLocatePort) return static_cast<std::uint32_t>(x.args[0]) == kFirstNicSelector;
  }
  throw std::logic_error(c.describe() + " follows no LocatePort call in its step");
}

bool isBridge(const Board& board, std::uint16_t address) {
  return std::any_of(board.nics.begin(), board.nics.end(),
                     [&](const NicDescription& n) { return n.bridge.code() == address; });
}

Expectations locateProtocolFault(ExpectedRun& run, const SweptCall& c) {
  const std::size_t end = run.stepEnd(c.position);
  if (c.detail == platformInterfaceName(PlatformInterface::SetupStringProtocol)) {
    run.dropRange(c.position + 1, end);
    return {run.finish("Setup string interface not found: the event stays open, nothing is replaced")};
  }
  if (c.detail == platformInterfaceName(PlatformInterface::SmbiosEditProtocol)) {
    const std::size_t until = run.next(c.position, svc::kLocateProtocol).value_or(end);
    const bool memoryWalk = run.next(c.position, svc::kReadRecordByIndex, {svc::kLocateProtocol}).has_value();
    run.dropRange(c.position + 1, until);
    return {run.finish(memoryWalk ? "SMBIOS edit interface not found for the memory records: none is touched"
                                  : "SMBIOS edit interface not found for one slot record: it is not deleted")};
  }
  if (c.detail == platformInterfaceName(PlatformInterface::PortLocatorProtocol)) {
    // The first list gets nothing; the second lookup finds the interface.
    const auto firstPort = run.next(c.position, svc::kLocatePort);
    if (!firstPort) throw std::logic_error(c.describe() + ": the baseline found no port after it");
    const std::size_t secondPort = run.next(*firstPort, svc::kLocatePort).value_or(end);
    run.dropRange(*firstPort, secondPort);
    run.insertBefore(secondPort, svc::kLocateProtocol);
    emptyList(nicOf(run, c), true);
    return {run.finish("port locator not found for the first list: that list stays empty, the second lookup retries")};
  }
  throw std::logic_error("no failure handling stated for LocateProtocol of " + c.detail);
}

// The entry point fails at `c` and withdraws what it had set up, so that
// nothing points into an image the firmware may release: the board hook is
// uninstalled, every event created so far is closed, and no later step
// reaches the driver.
Expectation withdrawn(const Baseline& b, const SweptCall& c, std::uint64_t status) {
  ExpectedRun run(b, Phase::Dxe);
  std::size_t events = 0;
  for (std::size_t i = 0; i <= c.position; ++i) {
    const SweptCall& x = run.at(i);
    const bool created = x.service == svc::kCreateEvent || x.service == svc::kCreateEventEx;
    if (created && i != c.position) ++events;
  }
  run.dropRange(c.position + 1, b.dxe.size());
  run.insertBefore(b.dxe.size(), svc::kUninstallProtocolInterface);
  for (std::size_t i = 0; i < events; ++i) run.insertBefore(b.dxe.size(), svc::kCloseEvent);
  run.outcome().dxeEntry = status;
  run.outcome().nics.clear();
  return run.finish("the entry point fails and withdraws the board hook and its events");
}

}  // namespace

Expectations expectedDxeError(const Baseline& b, const SweptCall& c, std::uint64_t status) {
  ExpectedRun run(b, Phase::Dxe);
  Outcome& e = run.outcome();
  const std::size_t end = run.stepEnd(c.position);

  if (c.service == svc::kInstallProtocolInterface) {
    run.dropSteps([](const BootStep& s) { return s.kind == BootStepKind::CallGetOnboardNicAddresses; });
    e.nics.clear();
    return {run.finish("board hook installation not examined: the entry point goes on; consumers find no hook")};
  }
  if (c.service == svc::kCreateEventEx) {
    run.dropSteps([](const BootStep& s) { return s.kind == BootStepKind::SignalReadyToBoot; });
    return {run.finish("ReadyToBoot event not examined: OnReadyToBoot never runs")};
  }
  if (c.service == svc::kCreateEvent) {
    const bool setupEvent = c.args.at(2) == b.onSetupStringReady;
    if (!setupEvent && c.args.at(2) != b.onFixupTrigger)
      throw std::logic_error(c.describe() + ": an event for an unknown notification function");
    if (auto reg = run.next(c.position, svc::kRegisterProtocolNotify)) run.drop(*reg);
    if (setupEvent) {
      run.dropSteps([](const BootStep& s) { return installs(s, PlatformInterface::SetupStringProtocol); });
      return {run.finish("Setup string event not created: no registration, OnSetupStringReady never runs")};
    }
    // Fix-up event not created: its status is the entry point's result.
    return {withdrawn(b, c, status)};
  }
  if (c.service == svc::kRegisterProtocolNotify) {
    if (c.detail == platformInterfaceName(PlatformInterface::SetupStringProtocol)) {
      run.dropSteps([](const BootStep& s) { return installs(s, PlatformInterface::SetupStringProtocol); });
      return {run.finish("Setup string registration not examined: OnSetupStringReady never runs")};
    }
    if (c.detail == platformInterfaceName(PlatformInterface::FixupTriggerProtocol)) {
      // Fix-up registration failed: its status is the entry point's result.
      return {withdrawn(b, c, status)};
    }
    throw std::logic_error("no failure handling stated for RegisterProtocolNotify of " + c.detail);
  }
  if (c.service == svc::kCloseEvent) return {run.finish("CloseEvent not examined")};
  if (c.service == svc::kLocateProtocol) return locateProtocolFault(run, c);

  if (c.service == svc::kReplaceSetupString) {
    run.dropEffect(c.position);
    return {run.finish("ReplaceSetupString not examined: the second string is replaced all the same")};
  }

  if (c.service == svc::kReadRecordByIndex) {
    const auto record = b.board.smbios.readByIndex(static_cast<std::uint16_t>(c.args.at(0)));
    const auto nextRead = run.next(c.position, svc::kReadRecordByIndex);
    if (record && smbios::type(*record) == smbios::kEndOfTable) {
      // The walk passes over the unreadable End-of-Table record; how it ends
      // without one is the firmware's choice, so the run of failed reads
      // after it counts as one.
      if (b.board.smbios.indexCount() > c.args.at(0) + 1)
        throw std::logic_error("board has records after the End-of-Table record; the sweep cannot predict them");
      run.dropRange(c.position + 1, run.next(c.position, svc::kLocateProtocol).value_or(end));
      return {run.finish("End-of-Table record unreadable: the walk goes on and ends without faults",
                         Tolerance{std::string(svc::kReadRecordByIndex)})};
    }
    run.dropRange(c.position + 1, nextRead.value_or(end));
    return {run.finish("read error at one index: that record is passed over, the walk goes on")};
  }
  if (c.service == svc::kWriteRecord || c.service == svc::kDeleteRecord) {
    run.dropEffect(c.position);
    return {run.finish("record write or deletion not examined: the record stays as it was, the walk goes on")};
  }
  if (c.service == svc::kAllocatePool) {
    // Kept without comparison: only the release of the record copy follows.
    const std::size_t nextRead = run.next(c.position, svc::kReadRecordByIndex).value_or(end);
    const auto copyRelease = nextRead - 1;
    if (copyRelease <= c.position || run.at(copyRelease).service != svc::kFreePool)
      throw std::logic_error(c.describe() + ": the baseline released no record copy after it");
    run.dropRange(c.position + 1, copyRelease);
    return {run.finish("no name buffer: the record stays without comparison, the walk goes on")};
  }
  if (c.service == svc::kFreePool) {
    e.dxeModuleBuffers += 1;
    e.dxeErrors = {"BoardDxe left 1 pool buffer(s) of *"};
    return {run.finish("a release that fails leaves exactly that one buffer")};
  }
  if (c.service == svc::kReadRecordByType) {
    run.dropRange(c.position + 1, run.next(c.position, svc::kLocateProtocol).value_or(end));
    return {run.finish("slot record not readable: it is not deleted, the other deletion still runs")};
  }

  if (c.service == svc::kLocatePort) {
    // The slot returns a bridge address, not a status: the low 16 bits
    // name a bridge with nothing behind it.
    const auto bridge = static_cast<std::uint16_t>(status);
    if (isBridge(b.board, bridge))
      throw std::logic_error(c.describe() + ": the swept value names a bridge of the board");
    const bool first = static_cast<std::uint32_t>(c.args.at(0)) == kFirstNicSelector;
    run.dropRange(c.position + 1, run.next(c.position, svc::kLocatePort).value_or(end));
    emptyList(nicOf(run, c), first);
    return {run.finish("no I210 behind the bridge the locator names: that list stays empty, the other is filled")};
  }
  if (c.service == svc::kCopyMem) {
    entryNotCopied(nicOf(run, c), servesFirstList(run, c));
    return {run.finish("CopyMem not examined: the entry is counted, its bytes stay as they were")};
  }
  throw std::logic_error("no failure handling stated for DXE service " + c.service);
}

}  // namespace emu::test

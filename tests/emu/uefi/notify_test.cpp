// Protocol notifications and event groups as a driver relies on them:
// registration sees only later installations, closed events stay quiet,
// notifications of one TPL never nest, a group signal reaches every member
// once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "uefi_fixture.hpp"

namespace emu::test {
namespace {

using NotifyTest = UefiProbe;

TEST_F(NotifyTest, AnInstallationBeforeTheRegistrationDoesNotSignalOneAfterDoes) {
  // This installation is in the database before the event exists, so the count must still be 0
  // after watch returns.
  services.installProtocol(kProtocolA, 0x111000);
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountNotify"), c);
  ASSERT_NE(event, 0u);
  EXPECT_EQ(count(c), 0u);

  // One installation comes from the guest and the next from the host. Both must signal the event,
  // so the count goes from 0 to 1 to 2.
  guestInstall(kProtocolA, 0x222000);
  EXPECT_EQ(count(c), 1u);
  services.installProtocol(kProtocolA, 0x333000);
  EXPECT_EQ(count(c), 2u);
  // Another GUID leaves it alone.
  services.installProtocol(kProtocolB, 0x444000);
  EXPECT_EQ(count(c), 2u);
  // The runs are counted per guest function and per event. The two agree here because a single
  // event uses CountNotify.
  EXPECT_EQ(services.notifyRuns(fn("CountNotify")), 2u);
  EXPECT_EQ(services.event(event)->notifyRuns, 2u);
}

TEST_F(NotifyTest, TheNotificationRunsWithItsEventAndContextAfterTheInstallIsLogged) {
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountAndCloseNotify"), c);
  // Taking the log's length here leaves out the calls that watch itself made, so the slice below
  // starts with the installation.
  const std::size_t from = log.serviceCalls().size();
  guestInstall(kProtocolA, 0x111000);

  const std::vector<ServiceCall> calls = log.serviceCalls(from);
  // The handler closes its own event, and that CloseEvent call marks in the log when it ran.
  // Coming second, it shows that the install is logged before the notification starts.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "InstallProtocolInterface");
  EXPECT_EQ(calls[1].name, "CloseEvent");
  // The handler can name the event to close only from its first argument, so this checks the event
  // it was given. The count below checks the context in the same way.
  EXPECT_EQ(calls[1].args, std::vector<std::uint64_t>{event});
  EXPECT_EQ(count(c), 1u);
}

TEST_F(NotifyTest, AClosedEventIsNotSignalledAgainAndTakesItsRegistrationAlong) {
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountAndCloseNotify"), c);
  EXPECT_EQ(services.registrations().size(), 1u);
  services.installProtocol(kProtocolA, 0x111000);
  // The handler closed the event during the first installation, so this second one finds no
  // registration and the count stays at 1.
  services.installProtocol(kProtocolA, 0x222000);
  EXPECT_EQ(count(c), 1u);
  // A closed event keeps its record, with open set to false, so the test can still look it up. Its
  // registration is gone altogether.
  EXPECT_FALSE(services.event(event)->open);
  EXPECT_TRUE(services.registrations().empty());
  EXPECT_TRUE(machine.errors().empty());
}

TEST_F(NotifyTest, EventsRecordTheirAttributes) {
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountNotify"), c);
  const std::optional<EventInfo> info = services.event(event);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->type, efi::kEvtNotifySignal);
  // watch passes the callback TPL unless a test gives another, so that is the level expected here.
  EXPECT_EQ(info->tpl, efi::kTplCallback);
  EXPECT_EQ(info->function, fn("CountNotify"));
  EXPECT_EQ(info->context, c);
  EXPECT_EQ(info->owner, "uefi_probe64");
  // The event was made for a protocol notification and not through JoinGroup, so it has no group.
  EXPECT_FALSE(info->group.has_value());
  EXPECT_TRUE(info->open);
}

TEST_F(NotifyTest, AGroupSignalReachesEveryOpenMemberOnce) {
  const std::uint64_t c1 = counter(), c2 = counter(), other = counter();
  const std::uint64_t e1 = join(guids::kReadyToBoot, fn("CountNotify"), c1);
  const std::uint64_t e2 = join(guids::kReadyToBoot, fn("CountNotify"), c2);
  // This member of another group is the control: its count must stay 0 through all the signals
  // below.
  join(kOtherGroup, fn("CountNotify"), other);
  EXPECT_EQ(*services.event(e1)->group, guids::kReadyToBoot);

  services.signalEventGroup(guids::kReadyToBoot);
  EXPECT_EQ(count(c1), 1u);
  EXPECT_EQ(count(c2), 1u);
  EXPECT_EQ(count(other), 0u);

  // Signalling one member signals the whole group.
  EXPECT_EQ(machine.call(fn("Signal"), {e1}), efi::kSuccess);
  // Only e1 was signalled, yet c2 goes up as well, because the signal is spread to the group that
  // e1 belongs to.
  EXPECT_EQ(count(c1), 2u);
  EXPECT_EQ(count(c2), 2u);

  EXPECT_EQ(machine.call(fn("Close"), {e2}), efi::kSuccess);
  services.signalEventGroup(guids::kReadyToBoot);
  EXPECT_EQ(count(c1), 3u);
  // e2 was closed before the third signal, so c2 stays at 2 while c1 moves on to 3.
  EXPECT_EQ(count(c2), 2u);
  EXPECT_EQ(count(other), 0u);
}

TEST_F(NotifyTest, AMemberThatClosesItselfRunsOnceOverTwoGroupSignals) {
  const std::uint64_t c = counter();
  // The first signal runs the handler, which closes its own event. The second signal then finds no
  // open member, so the count ends at 1 and not 2.
  join(guids::kReadyToBoot, fn("CountAndCloseNotify"), c);
  services.signalEventGroup(guids::kReadyToBoot);
  services.signalEventGroup(guids::kReadyToBoot);
  EXPECT_EQ(count(c), 1u);
}

TEST_F(NotifyTest, ASignalAtARaisedTplWaitsUntilTheTplComesDown) {
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountNotify"), c);
  // The event notifies at the callback TPL, which is below the notify TPL the guest has raised to.
  // The notification therefore stays pending and runs once when the level comes down, which leaves
  // the count at 1 and the TPL back at application level.
  EXPECT_EQ(machine.call(fn("SignalAtNotifyTpl"), {event, c}), 0u);
  EXPECT_EQ(count(c), 1u);
  EXPECT_EQ(services.tpl(), efi::kTplApplication);
}

TEST_F(NotifyTest, ClosingASignalledEventDropsItsPendingNotification) {
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountNotify"), c);
  // The signal leaves a notification pending because the TPL is raised. Closing the event must
  // remove it, or lowering the TPL would run a handler for a closed event.
  machine.call(fn("SignalThenCloseAtNotifyTpl"), {event});
  EXPECT_EQ(count(c), 0u);
  EXPECT_EQ(services.event(event)->notifyRuns, 0u);
  EXPECT_TRUE(machine.errors().empty());
}

// A notification for A installs B from inside; B's notification runs at the
// given TPL. At the same TPL it must wait for A's to return; above it, it
// preempts.
struct NestCase {
  // This is also the suffix of the test's name, so it may hold only letters and digits, and it
  // must differ between cases.
  const char* what;
  // A's notification runs at the callback TPL, the default of watch, so this value decides whether
  // B waits for A or interrupts it.
  std::uint64_t tplOfB;
  // The largest number of notifications in progress at one time.
  std::uint64_t deepest;
  // GoogleTest finds this function by argument-dependent lookup and prints the label instead of
  // the struct's raw bytes.
  friend void PrintTo(const NestCase& c, std::ostream* os) { *os << c.what; }
};

class NestingTest : public UefiProbe, public ::testing::WithParamInterface<NestCase> {};

TEST_P(NestingTest, NotificationsOfOneTplNeverNest) {
  const std::uint64_t active = counter(), deepest = counter();
  // NestProbe in the guest: active, deepest, runs, install.
  const std::uint64_t probeA = machine.allocateTable(32, 8);
  const std::uint64_t probeB = machine.allocateTable(32, 8);
  // Both probes point at the same two counters. With counters of their own, B running inside A
  // would go unnoticed.
  for (std::uint64_t p : {probeA, probeB}) {
    machine.write64(p, active);
    machine.write64(p + 8, deepest);
  }
  // probeB's install field stays zero, so B's notification installs nothing and the chain ends
  // there.
  machine.write64(probeA + 24, guid(kProtocolB));
  watch(kProtocolA, fn("NestNotify"), probeA);
  watch(kProtocolB, fn("NestNotify"), probeB, GetParam().tplOfB);

  services.installProtocol(kProtocolA, 0x111000);
  EXPECT_EQ(machine.read64(probeA + 16), 1u);
  EXPECT_EQ(machine.read64(probeB + 16), 1u);
  // With equal TPLs, A raises active to 1 and lowers it again before B does the same, so deepest
  // is 1. With B at the notify TPL, B enters while A is still active, active reaches 2, and so
  // does deepest.
  EXPECT_EQ(count(deepest), GetParam().deepest);
  // Back at zero, each notification that was entered has also returned.
  EXPECT_EQ(count(active), 0u);
  EXPECT_EQ(services.tpl(), efi::kTplApplication);
}

INSTANTIATE_TEST_SUITE_P(Tpls, NestingTest,
                         ::testing::Values(NestCase{"SameTpl", efi::kTplCallback, 1},
                                           NestCase{"HigherTpl", efi::kTplNotify, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(NotifyTest, CreateEventRefusesWhatTheFirmwareMustNotPass) {
  const std::uint64_t out = machine.allocateTable(8, 8);
  const std::uint64_t notify = fn("CountNotify");
  // The fields follow the argument order of CreateEvent, except that the context, always 0 here,
  // is put in at the call. The last field is the status expected.
  const struct {
    const char* what;
    std::uint64_t type, tpl, function, eventOut, status;
  } cases[] = {
      {"valid", efi::kEvtNotifySignal, efi::kTplCallback, notify, out, efi::kSuccess},
      {"upper bits of the type register are ignored", 0xFFFFFFFF00000000ull | efi::kEvtNotifySignal, efi::kTplCallback,
       notify, out, efi::kSuccess},
      {"no function", efi::kEvtNotifySignal, efi::kTplCallback, 0, out, efi::kInvalidParameter},
      {"TPL_APPLICATION", efi::kEvtNotifySignal, efi::kTplApplication, notify, out, efi::kInvalidParameter},
      {"TPL_HIGH_LEVEL", efi::kEvtNotifySignal, efi::kTplHighLevel, notify, out, efi::kInvalidParameter},
      {"wait and signal at once", efi::kEvtNotifySignal | efi::kEvtNotifyWait, efi::kTplCallback, notify, out,
       efi::kInvalidParameter},
      {"unknown type bit", 0x00000400, efi::kTplCallback, notify, out, efi::kInvalidParameter},
      {"NULL event pointer", efi::kEvtNotifySignal, efi::kTplCallback, notify, 0, efi::kInvalidParameter},
      {"a plain event needs no function", 0, 0, 0, out, efi::kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(service("CreateEvent", {c.type, c.tpl, c.function, 0, c.eventOut}), c.status);
  }
}

TEST_F(NotifyTest, AnInjectedCreateEventFailureLeavesNoEventBehind) {
  // The 1 picks the first CreateEvent call. The guest must then return 0 without registering
  // anything, and the second watch goes through because the fault hits one call.
  services.injectFault("CreateEvent", 1, efi::kOutOfResources);
  EXPECT_EQ(watch(kProtocolA, fn("CountNotify"), counter()), 0u);
  EXPECT_EQ(machine.callCount("RegisterProtocolNotify"), 0u);
  EXPECT_TRUE(services.events().empty());
  EXPECT_NE(watch(kProtocolA, fn("CountNotify"), counter()), 0u);
  EXPECT_EQ(services.events().size(), 1u);
}

TEST_F(NotifyTest, RaisingTheTplDownwardsIsAnError) {
  const std::uint64_t c = counter();
  const std::uint64_t event = watch(kProtocolA, fn("CountNotify"), c);
  EXPECT_EQ(service("RaiseTPL", {efi::kTplNotify}), efi::kTplApplication);
  // RaiseTPL returns the level that was in force before the call. Callback lies below notify, so
  // the request is recorded as an error and the TPL stays where it was.
  EXPECT_EQ(service("RaiseTPL", {efi::kTplCallback}), efi::kTplNotify);
  EXPECT_EQ(services.tpl(), efi::kTplNotify);
  EXPECT_EQ(machine.errors().size(), 1u);
  // The event's callback TPL is below the current notify TPL, so the signal stays pending. Had the
  // refused raise lowered the level to callback, the RestoreTPL below would not be what takes it
  // down from notify.
  services.signalEvent(event);
  EXPECT_EQ(count(c), 0u);
  // Going down to application level lets the pending notification run, which takes the count from
  // 0 to 1.
  service("RestoreTPL", {efi::kTplApplication});
  EXPECT_EQ(count(c), 1u);
}

}  // namespace
}  // namespace emu::test

// BoardDxeEntry and BoardDxeInit on the built image: what a successful start
// sets up, and what each failing service leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxe_core_support.hpp"
#include "emu/cpu/memory_map.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

constexpr std::uint32_t kEvtNotifySignal = 0x200;
constexpr std::uint64_t kTplCallback = 8;

// The driver's service calls as InitTest::calls() names them.
const std::string kInstall = "InstallProtocolInterface BoardHookProtocol";
const std::string kReadyToBootEvent = "CreateEventEx OnReadyToBoot in ReadyToBoot";
const std::string kSetupEvent = "CreateEvent OnSetupStringReady";
const std::string kSetupRegistration = "RegisterProtocolNotify SetupStringProtocol for OnSetupStringReady";
const std::string kFixupEvent = "CreateEvent OnFixupTrigger";
const std::string kFixupRegistration = "RegisterProtocolNotify FixupTriggerProtocol for OnFixupTrigger";
const std::string kUninstall = "UninstallProtocolInterface BoardHookProtocol";
const std::string kCloseReadyToBoot = "CloseEvent OnReadyToBoot";
const std::string kCloseSetup = "CloseEvent OnSetupStringReady";
const std::string kCloseFixup = "CloseEvent OnFixupTrigger";

// The order is part of the expectation. Warning cases reuse this list where the warning does not
// cut the sequence short, and so does the failed install.
const std::vector<std::string> kAllServicesSucceed = {kInstall,           kReadyToBootEvent, kSetupEvent,
                                                      kSetupRegistration, kFixupEvent,       kFixupRegistration};

class InitTest : public DxeFixture {
 protected:
  // Starts the driver on a stack filled with the image handle, so a handle
  // or event variable that the driver forgets to set reads as a real handle
  // instead of a convenient zero.
  std::uint64_t startOnDirtyStack() {
    // The failure tests build first and set their injections, then arrive here, so this second
    // build() has to keep the platform that already exists.
    build();
    std::vector<std::uint8_t> junk(memory_map::kStackSize);
    // Byte i of the stack gets byte i % 8 of the handle, lowest first. A handle of
    // 0x1122334455667788 repeats as 88 77 66 55 44 33 22 11, so each 8-byte slot aligned with the
    // stack base reads as the whole handle.
    for (std::size_t i = 0; i < junk.size(); ++i)
      junk[i] = static_cast<std::uint8_t>(dxe->imageHandle() >> (8 * (i % 8)));
    machine().write(memory_map::kStackBase, junk);
    return start();
  }

  // An address outside the three known functions comes back in hex, so a wrong callback shows up
  // in the list comparison instead of ending the test.
  std::string functionName(std::uint64_t address) {
    for (const char* name : {"OnReadyToBoot", "OnSetupStringReady", "OnFixupTrigger"})
      if (symbol(name) == address) return name;
    return fmt::format("0x{:X}", address);
  }
  // Names are resolved after the driver has returned, when some events are already closed. This
  // works because a closed event stays in the services' records with its open flag cleared. A
  // handle that is no event, such as junk from the stack, prints as a number and fails the
  // comparison.
  std::string eventName(std::uint64_t handle) {
    const std::optional<EventInfo> e = services().event(handle);
    return e ? functionName(e->function) : fmt::format("event 0x{:X}", handle);
  }
  // The null check keeps a missing event group or protocol pointer from being read as guest memory
  // at address 0.
  std::string guidAt(std::uint64_t address) { return address ? guidName(readGuid(machine(), address)) : "NULL"; }

  // The driver's service calls, each named by what it is about.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // The argument indexes follow the UEFI prototypes. InstallProtocolInterface and
    // UninstallProtocolInterface both take the GUID second, CreateEvent and CreateEventEx the
    // notify function third, and CreateEventEx the group fifth. RegisterProtocolNotify takes the
    // event by value, so its handle can be looked up. A call that was made to fail is listed too,
    // and a service not named here appears by its bare name, so an unexpected call breaks the
    // match.
    for (const ServiceCall& c : log.serviceCalls()) {
      const auto& a = c.args;
      if (c.name == "InstallProtocolInterface" || c.name == "UninstallProtocolInterface")
        out.push_back(c.name + " " + guidAt(a[1]));
      else if (c.name == "CreateEventEx")
        out.push_back(c.name + " " + functionName(a[2]) + " in " + guidAt(a[4]));
      else if (c.name == "CreateEvent")
        out.push_back(c.name + " " + functionName(a[2]));
      else if (c.name == "RegisterProtocolNotify")
        out.push_back(c.name + " " + guidAt(a[0]) + " for " + eventName(a[1]));
      else if (c.name == "CloseEvent")
        out.push_back(c.name + " " + eventName(a[0]));
      else
        out.push_back(c.name);
    }
    return out;
  }

  bool hookInstalled() { return services().locateProtocol(kBoardHookGuid).has_value(); }
  // Filters on the open flag because events() also returns the closed ones.
  std::vector<std::string> openEvents() {
    std::vector<std::string> out;
    for (const EventInfo& e : services().events())
      if (e.open) out.push_back(functionName(e.function));
    return out;
  }
  // Names come in order of registration. The driver makes no separate call to cancel a
  // registration: closing the event drops it, which is why the cases that close the Setup event
  // expect an empty list here.
  std::vector<std::string> registeredGuids() {
    std::vector<std::string> out;
    for (const NotifyRegistration& r : services().registrations()) out.push_back(guidName(r.guid));
    return out;
  }
  // The result points into the vector passed in, so the caller must keep that vector alive.
  // Passing the temporary from services().events() would leave a dangling pointer.
  const EventInfo* eventOf(const std::vector<EventInfo>& events, std::string_view function) {
    auto it = std::ranges::find(events, symbol(function), &EventInfo::function);
    return it == events.end() ? nullptr : &*it;
  }
};

TEST_F(InitTest, WhenEveryServiceSucceedsTheHookIsInstalledAndThreeEventsWait) {
  EXPECT_EQ(startOnDirtyStack(), efi64::kSuccess);
  EXPECT_EQ(machine().read64(symbol("BoardBootServices")), services().bootServicesTable());
  EXPECT_THAT(calls(), ElementsAreArray(kAllServicesSucceed));

  // The interface is the image's own table, on a handle of its own.
  std::vector<ProtocolInstance> hooks;
  for (const ProtocolInstance& p : services().protocols())
    if (p.guid == kBoardHookGuid) hooks.push_back(p);
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].interface, symbol("BoardHookProtocol"));
  // The dirty stack makes this check count: a handle variable left unset would hold the image
  // handle, and the interface would then be installed on that handle.
  EXPECT_NE(hooks[0].handle, dxe->imageHandle());
  EXPECT_EQ(services().protocols().size(), 1u);
  const ServiceCall install = log.serviceCalls().front();
  // The interface type is a 32-bit enum, so the upper half of its argument slot is undefined and
  // is cut off before comparing.
  EXPECT_EQ(static_cast<std::uint32_t>(install.args[2]), 0u) << "EFI_NATIVE_INTERFACE";
  EXPECT_EQ(install.args[3], symbol("BoardHookProtocol"));

  const std::vector<EventInfo> events = services().events();
  ASSERT_EQ(events.size(), 3u);
  for (const char* function : {"OnReadyToBoot", "OnSetupStringReady", "OnFixupTrigger"}) {
    SCOPED_TRACE(function);
    const EventInfo* e = eventOf(events, function);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, kEvtNotifySignal);
    EXPECT_EQ(e->tpl, kTplCallback);
    EXPECT_EQ(e->context, 0u);
    EXPECT_TRUE(e->open);
    // Only the event made with CreateEventEx belongs to a group; the two made with CreateEvent
    // have none.
    EXPECT_EQ(e->group.has_value(), std::string_view(function) == "OnReadyToBoot");
  }
  // The loop above has already asserted that each event exists, so the pointer is not null here.
  EXPECT_EQ(eventOf(events, "OnReadyToBoot")->group, guids::kReadyToBoot);

  const std::vector<NotifyRegistration> registrations = services().registrations();
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].guid, Guid::from(board::kSetupStringProtocolGuid));
  // Shows that the driver passed on the handle CreateEvent gave it, not stale stack contents.
  EXPECT_EQ(registrations[0].event, eventOf(events, "OnSetupStringReady")->handle);
  EXPECT_EQ(registrations[1].guid, Guid::from(board::kFixupTriggerProtocolGuid));
  EXPECT_EQ(registrations[1].event, eventOf(events, "OnFixupTrigger")->handle);

  EXPECT_FALSE(services().poolBalance().contains("BoardDxe"));
  EXPECT_THAT(machine().errors(), ElementsAre());
}

// The ordinal counts calls of one service from 1. CreateEvent 1 is the Setup event and CreateEvent
// 2 the fix-up event, while CreateEventEx has its own count.
struct Injection {
  const char* service;
  unsigned ordinal;
  std::uint64_t status;
  bool serviceRuns;  // a warning from a service that did its work; else a fault
};
// The service does not run, so nothing is created and the caller's out variable keeps its stack
// junk.
Injection fault(const char* service, unsigned ordinal, std::uint64_t status) {
  return {service, ordinal, status, false};
}
// A UEFI warning has the top bit clear, so it is neither an error nor success. That separates code
// that tests for an error from code that tests for success. The service must run so that the
// driver goes on with a real handle.
Injection warning(const char* service, unsigned ordinal) { return {service, ordinal, efi64::kWarnUnknownGlyph, true}; }

// The table below fills these fields by position, so their order must match its rows. The call
// list includes the failing call itself.
struct InitFailure {
  const char* name;
  std::vector<Injection> injections;
  std::uint64_t result;
  std::vector<std::string> calls;
  // What is left afterwards.
  bool hookInstalled;
  std::vector<std::string> openEvents;     // by notification function
  std::vector<std::string> registrations;  // by awaited interface
  friend void PrintTo(const InitFailure& c, std::ostream* os) { *os << c.name; }
};

class InitFailureTest : public InitTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(InitFailureTest, ReturnsTheStatusAndWithdrawsEverythingOnlyOnAnError) {
  const InitFailure& c = GetParam();
  // Injections are set on the built platform and must be in place before the driver starts.
  build();
  for (const Injection& f : c.injections) {
    if (f.serviceRuns)
      machine().injectStatus(f.service, f.ordinal, f.status);
    else
      services().injectFault(f.service, f.ordinal, f.status);
  }

  EXPECT_EQ(startOnDirtyStack(), c.result);
  EXPECT_THAT(calls(), ElementsAreArray(c.calls));
  EXPECT_EQ(hookInstalled(), c.hookInstalled);
  // Events are compared in any order, registrations and calls in exact order.
  EXPECT_THAT(openEvents(), UnorderedElementsAreArray(c.openEvents));
  EXPECT_THAT(registeredGuids(), ElementsAreArray(c.registrations));
  // Cases that expect no uninstall skip this loop; the call list above has already checked that
  // none was made.
  for (const ServiceCall& call : callsNamed(log, "UninstallProtocolInterface")) {
    EXPECT_EQ(call.args[2], symbol("BoardHookProtocol"));
    EXPECT_EQ(call.result, efi64::kSuccess) << "uninstalled from the handle it was installed on";
  }
  EXPECT_THAT(machine().errors(), ElementsAre());

  // The Setup label runs exactly when its registration survived.
  install(PlatformInterface::SetupStringProtocol);
  // The expected registrations decide the outcome, so a row cannot contradict itself. After a
  // withdrawal the count is 0, and installing the interface must not run a callback of a driver
  // that has failed.
  const bool registered = std::ranges::count(c.registrations, "SetupStringProtocol") == 1;
  EXPECT_EQ(services().notifyRuns(symbol("OnSetupStringReady")), registered ? 1u : 0u);
}

constexpr std::uint64_t kOutOfResources = efi64::kOutOfResources;
constexpr std::uint64_t kInvalidParameter = efi64::kInvalidParameter;
constexpr std::uint64_t kWarning = efi64::kWarnUnknownGlyph;

// Withdrawal runs in a fixed order: uninstall, then close the ReadyToBoot, Setup and fix-up
// events, leaving out whatever was never created. Ordinals count the calls really made, so an
// earlier fault shifts later ones. In SetupEventErrorThenFixupRegistrationError the Setup event
// fails and its registration is skipped, which makes the fix-up registration
// RegisterProtocolNotify call 1 instead of 2. Its cleanup then has no Setup event to close.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitFailureTest,
    ::testing::Values(
        // The Setup string event is optional: without it the rest goes on and succeeds.
        InitFailure{"SetupEventError",
                    {fault("CreateEvent", 1, kOutOfResources)},
                    efi64::kSuccess,
                    {kInstall, kReadyToBootEvent, kSetupEvent, kFixupEvent, kFixupRegistration},
                    true,
                    {"OnReadyToBoot", "OnFixupTrigger"},
                    {"FixupTriggerProtocol"}},
        // The Setup string registration follows anything but an error.
        InitFailure{"SetupEventWarning",
                    {warning("CreateEvent", 1)},
                    efi64::kSuccess,
                    kAllServicesSucceed,
                    true,
                    {"OnReadyToBoot", "OnSetupStringReady", "OnFixupTrigger"},
                    {"SetupStringProtocol", "FixupTriggerProtocol"}},
        InitFailure{"FixupEventError",
                    {fault("CreateEvent", 2, kOutOfResources)},
                    kOutOfResources,
                    {kInstall, kReadyToBootEvent, kSetupEvent, kSetupRegistration, kFixupEvent, kUninstall,
                     kCloseReadyToBoot, kCloseSetup},
                    false,
                    {},
                    {}},
        // A warning from the fix-up event is returned at once; the event it created stays.
        InitFailure{"FixupEventWarning",
                    {warning("CreateEvent", 2)},
                    kWarning,
                    {kInstall, kReadyToBootEvent, kSetupEvent, kSetupRegistration, kFixupEvent},
                    true,
                    {"OnReadyToBoot", "OnSetupStringReady", "OnFixupTrigger"},
                    {"SetupStringProtocol"}},
        InitFailure{"FixupRegistrationError",
                    {fault("RegisterProtocolNotify", 2, kInvalidParameter)},
                    kInvalidParameter,
                    {kInstall, kReadyToBootEvent, kSetupEvent, kSetupRegistration, kFixupEvent, kFixupRegistration,
                     kUninstall, kCloseReadyToBoot, kCloseSetup, kCloseFixup},
                    false,
                    {},
                    {}},
        InitFailure{"FixupRegistrationWarning",
                    {warning("RegisterProtocolNotify", 2)},
                    kWarning,
                    kAllServicesSucceed,
                    true,
                    {"OnReadyToBoot", "OnSetupStringReady", "OnFixupTrigger"},
                    {"SetupStringProtocol", "FixupTriggerProtocol"}},
        // The install's status is not examined.
        InitFailure{"InstallFailed",
                    {fault("InstallProtocolInterface", 1, kOutOfResources)},
                    efi64::kSuccess,
                    kAllServicesSucceed,
                    false,
                    {"OnReadyToBoot", "OnSetupStringReady", "OnFixupTrigger"},
                    {"SetupStringProtocol", "FixupTriggerProtocol"}},
        // Only what was really set up is withdrawn.
        InitFailure{"InstallFailedThenFixupRegistrationError",
                    {fault("InstallProtocolInterface", 1, kOutOfResources),
                     fault("RegisterProtocolNotify", 2, kOutOfResources)},
                    kOutOfResources,
                    {kInstall, kReadyToBootEvent, kSetupEvent, kSetupRegistration, kFixupEvent, kFixupRegistration,
                     kCloseReadyToBoot, kCloseSetup, kCloseFixup},
                    false,
                    {},
                    {}},
        InitFailure{
            "ReadyToBootEventFailedThenFixupEventError",
            {fault("CreateEventEx", 1, kOutOfResources), fault("CreateEvent", 2, kOutOfResources)},
            kOutOfResources,
            {kInstall, kReadyToBootEvent, kSetupEvent, kSetupRegistration, kFixupEvent, kUninstall, kCloseSetup},
            false,
            {},
            {}},
        InitFailure{"SetupEventErrorThenFixupRegistrationError",
                    {fault("CreateEvent", 1, kOutOfResources), fault("RegisterProtocolNotify", 1, kOutOfResources)},
                    kOutOfResources,
                    {kInstall, kReadyToBootEvent, kSetupEvent, kFixupEvent, kFixupRegistration, kUninstall,
                     kCloseReadyToBoot, kCloseFixup},
                    false,
                    {},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// In a boot, BoardPei's calls precede BoardDxe's in the one log. BoardDxeEntry
// reads SystemTable->BootServices before it calls anything, so with a NULL
// system table it faults before its first call: the report lists no call,
// although PEI calls are the log's last ones.
TEST_F(InitTest, AFaultBeforeTheDriversFirstCallListsNoPeiCall) {
  build();
  // Shares the log with the DXE platform, so the PEI calls are already in it when the driver is
  // entered.
  PeiPlatform pei(*hardware, log, imageDir() / "BoardPei.te");
  pei.start();
  // Without earlier calls in the log, the empty list expected below would prove nothing.
  ASSERT_THAT(log.serviceCalls(), Not(IsEmpty()));
  try {
    // Enters the driver directly so that the system table can be NULL. BootServices is at offset
    // 0x60 of the 64-bit table, so the read goes to address 0x60, which is not mapped.
    call("BoardDxeEntry", {dxe->imageHandle(), 0});
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::UnmappedRead) << fault.what();
    EXPECT_THAT(fault.report().recentCalls, IsEmpty()) << fault.what();
    // The message must also leave out the heading when there is no call to list.
    EXPECT_THAT(fault.what(), Not(HasSubstr("last service calls")));
  }
}

}  // namespace
}  // namespace emu::test

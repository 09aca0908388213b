// When the driver's notification functions run: only for installations made
// after its registrations, and the ReadyToBoot work only once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "dxe_core_support.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAre;

// `function` is the symbol whose address identifies the notification runs to count after `which`
// is installed; `name` only labels the case in test names and failure output.
struct AwaitedInterface {
  const char* name;
  PlatformInterface which;
  const char* function;
  friend void PrintTo(const AwaitedInterface& c, std::ostream* os) { *os << c.name; }
};

class AwaitedInterfaceTest : public DxeFixture, public ::testing::WithParamInterface<AwaitedInterface> {};

TEST_P(AwaitedInterfaceTest, OnlyAnInstallationAfterTheDriverStartedRunsItsFunction) {
  const AwaitedInterface& c = GetParam();
  build();
  // The driver has been built but not started, so this installation precedes its registration. It
  // must leave the count at 0, and the same installation repeated after the start must bring it to
  // 1.
  install(c.which);
  ASSERT_EQ(start(), efi64::kSuccess);
  const std::uint64_t function = symbol(c.function);
  EXPECT_EQ(services().notifyRuns(function), 0u) << "installed before the registration";

  install(c.which);
  EXPECT_EQ(services().notifyRuns(function), 1u) << "installed after the registration";
  EXPECT_THAT(machine().errors(), ElementsAre());
}

// The name generator's results must be unique and hold only letters, digits and underscores, as
// GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, AwaitedInterfaceTest,
    ::testing::Values(AwaitedInterface{"SetupString", PlatformInterface::SetupStringProtocol, "OnSetupStringReady"},
                      AwaitedInterface{"FixupTrigger", PlatformInterface::FixupTriggerProtocol, "OnFixupTrigger"}),
    [](const auto& info) { return std::string(info.param.name); });

using ReadyToBootTest = DxeFixture;

TEST_F(ReadyToBootTest, SignallingTheGroupTwiceRunsOnReadyToBootOnce) {
  ASSERT_EQ(start(), efi64::kSuccess);
  const std::uint64_t function = symbol("OnReadyToBoot");
  // Holds a copy of the entry, matched by function address, so the handle can still be compared
  // once the event is closed.
  std::optional<EventInfo> readyToBoot;
  for (const EventInfo& e : services().events())
    if (e.function == function) readyToBoot = e;
  ASSERT_TRUE(readyToBoot);

  // Marked after the start, so the driver's own start-up calls stay out of the counts below.
  const std::size_t from = mark();
  dxe->signalReadyToBoot();
  dxe->signalReadyToBoot();
  EXPECT_EQ(services().notifyRuns(function), 1u);
  EXPECT_FALSE(services().event(readyToBoot->handle)->open);
  // It closes its own event and does nothing else.
  const std::vector<ServiceCall> calls = callsSince(from);
  // Covers both signals: a second run would show up here as further calls.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "CloseEvent");
  EXPECT_EQ(calls[0].args[0], readyToBoot->handle);
  EXPECT_TRUE(accessesSince(from).empty());
  EXPECT_THAT(machine().errors(), ElementsAre());
}

}  // namespace
}  // namespace emu::test

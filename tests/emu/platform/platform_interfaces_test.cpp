// The registry of platform interfaces is the one list the emulator keeps:
// every row is a board step, installs its model under its GUID, and names
// exactly the traps its model registers and the firmware calls.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "emu/board/board.hpp"
#include "emu/boot/board_boot.hpp"
#include "emu/platform/platform_interfaces.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {
namespace {

TEST(PlatformInterfaces, EveryRowIsABoardStepAndOwnsTrapsNamedAfterIt) {
  ASSERT_FALSE(platformInterfaces().empty());
  for (const PlatformInterfaceRow& row : platformInterfaces()) {
    SCOPED_TRACE(std::string(row.name));
    const std::optional<BootStep> step = parseBootStep("install " + std::string(row.name));
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->kind, BootStepKind::Install);
    EXPECT_EQ(step->interface, row.id);
    EXPECT_EQ(platformInterfaceNamed(row.name), row.id);
    EXPECT_EQ(&platformInterface(row.id), &row);
    for (std::string_view trap : row.traps) {
      EXPECT_TRUE(trap.starts_with(std::string(row.name) + ".")) << trap;
      EXPECT_EQ(platformInterfaceOfTrap(trap), &row) << trap;
    }
  }
  EXPECT_FALSE(platformInterfaceNamed("BoardSettingsPpi").has_value()) << "PEI's, not a board step";
}

// The default board installs every interface: each in a step of its own,
// in the registry's order.
TEST(PlatformInterfaces, TheDefaultStepsInstallEveryRowInOrder) {
  std::vector<PlatformInterface> installed;
  for (const BootStep& s : defaultBootSteps())
    if (s.kind == BootStepKind::Install) installed.push_back(s.interface);
  std::vector<PlatformInterface> rows;
  for (const PlatformInterfaceRow& row : platformInterfaces()) rows.push_back(row.id);
  EXPECT_EQ(installed, rows);
}

class PlatformInterfaceInstallTest : public DxeFixture {};

TEST_F(PlatformInterfaceInstallTest, EachRowInstallsItsModelUnderItsGuid) {
  build();
  for (const PlatformInterfaceRow& row : platformInterfaces()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_FALSE(services().locateProtocol(row.guid).has_value());
    install(row.id);
    EXPECT_EQ(services().locateProtocol(row.guid), dxe->model(row.id).address());
  }
}

// A boot of the default board calls every trap the registry lists, and no
// trap of these interfaces that it does not list.
TEST(PlatformInterfaces, TheDefaultBootCallsExactlyTheRegisteredTraps) {
  const BootReport report = bootBoard(defaultBoard(), BootOptions{imageDir()});
  ASSERT_FALSE(report.failed());
  std::set<std::string> called;
  for (const ServiceCall& c : report.log.serviceCalls()) {
    const std::string interfaceName = c.name.substr(0, c.name.find('.'));
    if (c.name.find('.') != std::string::npos && platformInterfaceNamed(interfaceName)) called.insert(c.name);
  }
  std::set<std::string> listed;
  for (const PlatformInterfaceRow& row : platformInterfaces())
    for (std::string_view trap : row.traps) listed.emplace(trap);
  EXPECT_EQ(called, listed);
}

}  // namespace
}  // namespace emu::test

// The protocol database: installs from the guest and the host, look-ups,
// refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "uefi_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;

using ProtocolTest = UefiProbe;

TEST_F(ProtocolTest, AGuestInstallOnANullHandleMakesANewHandleThatLocateProtocolFinds) {
  const std::uint64_t interface = machine.allocateTable(16);
  // guestInstall passes a zeroed handle cell, which asks for a new handle, and returns what the
  // service wrote into that cell.
  const std::uint64_t handle = guestInstall(kProtocolA, interface);
  EXPECT_NE(handle, 0u);

  const std::uint64_t out = machine.allocateTable(8, 8);
  EXPECT_EQ(machine.call(fn("LocateInterface"), {guid(kProtocolA), out}), efi::kSuccess);
  EXPECT_EQ(machine.read64(out), interface);
  // The host's look-up must give the same answer as the guest's, since both read one database.
  EXPECT_EQ(services.locateProtocol(kProtocolA), interface);
  ASSERT_EQ(services.protocols().size(), 1u);
  EXPECT_EQ(services.protocols()[0].handle, handle);

  // Index 0 is the installation because starting the probe logs no service call before it. The
  // arguments are the handle cell, GUID, interface type and interface.
  const ServiceCall install = log.serviceCalls().at(0);
  EXPECT_EQ(install.name, "InstallProtocolInterface");
  EXPECT_EQ(install.args[2], 0u);  // EFI_NATIVE_INTERFACE
  EXPECT_EQ(install.args[3], interface);
}

TEST_F(ProtocolTest, LocateProtocolGivesTheFirstInstanceAndNotFoundWithoutOne) {
  const std::uint64_t out = machine.allocateTable(8, 8);
  // A value other than zero goes in first, so that the 0 read below proves the failed look-up
  // cleared the cell.
  machine.write64(out, 0x1234);
  EXPECT_EQ(machine.call(fn("LocateInterface"), {guid(kProtocolA), out}), efi::kNotFound);
  EXPECT_EQ(machine.read64(out), 0u);

  services.installProtocol(kProtocolA, 0x111000);
  // No handle is given, so each installation gets a handle of its own; one handle could not hold
  // the same GUID twice. The look-up then returns the earlier one, 0x111000.
  services.installProtocol(kProtocolA, 0x222000);
  EXPECT_EQ(machine.call(fn("LocateInterface"), {guid(kProtocolA), out}), efi::kSuccess);
  EXPECT_EQ(machine.read64(out), 0x111000u);
}

TEST_F(ProtocolTest, TwoInterfacesOfOneGuidOnOneHandleAreRefused) {
  const std::uint64_t handle = services.installProtocol(kProtocolA, 0x111000);
  // A refusal on the host side is an exception. The same mistake made through the guest's service
  // gives a status and a recorded error instead. A different GUID on this handle is allowed.
  EXPECT_THROW(services.installProtocol(kProtocolA, 0x222000, handle), std::invalid_argument);
  EXPECT_NO_THROW(services.installProtocol(kProtocolB, 0x333000, handle));

  const std::uint64_t handleCell = machine.allocateTable(8, 8);
  // A cell that already holds a handle asks the service to add the interface to it rather than
  // make a new one.
  machine.write64(handleCell, handle);
  EXPECT_EQ(service("InstallProtocolInterface", {handleCell, guid(kProtocolA), 0, 0x444000}), efi::kInvalidParameter);
  // Only the guest's attempt is recorded here; the host's exception above adds no error.
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("already installed"));
}

TEST_F(ProtocolTest, InstallRefusesWhatTheFirmwareMustNotPass) {
  // This cell holds 0, a valid request for a new handle, so the rows that use it fail for their
  // GUID or interface type alone.
  const std::uint64_t nullCell = machine.allocateTable(8, 8);
  const std::uint64_t bogusCell = machine.allocateTable(8, 8);
  machine.write64(bogusCell, 0xDEAD0);
  const struct {
    const char* what;
    std::vector<std::uint64_t> args;
  } cases[] = {
      {"NULL handle pointer", {0, guid(kProtocolA), 0, 0x1000}},
      {"NULL GUID", {nullCell, 0, 0, 0x1000}},
      {"interface type other than native", {nullCell, guid(kProtocolA), 1, 0x1000}},
      {"a handle that was never handed out", {bogusCell, guid(kProtocolA), 0, 0x1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(service("InstallProtocolInterface", c.args), efi::kInvalidParameter);
  }
  // Each refused row records one error, so the count must equal the number of rows.
  EXPECT_EQ(machine.errors().size(), std::size(cases));
  EXPECT_TRUE(services.protocols().empty());
  // A refused installation must not have written a new handle back into the caller's cell.
  EXPECT_EQ(machine.read64(nullCell), 0u);
}

TEST_F(ProtocolTest, UninstallRemovesOnlyTheMatchingInterface) {
  const std::uint64_t handle = guestInstall(kProtocolA, 0x111000);
  // The handle and GUID are right but the interface is not, so nothing is removed and the guest
  // gets a not-found status. The next call differs only in the interface and succeeds.
  EXPECT_EQ(machine.call(fn("UninstallInterface"), {handle, guid(kProtocolA), 0x999000}), efi::kNotFound);
  EXPECT_TRUE(services.locateProtocol(kProtocolA).has_value());
  EXPECT_EQ(machine.call(fn("UninstallInterface"), {handle, guid(kProtocolA), 0x111000}), efi::kSuccess);
  EXPECT_FALSE(services.locateProtocol(kProtocolA).has_value());
  // The interface is already gone, and the host reports that with an exception where the guest
  // would get a status.
  EXPECT_THROW(services.uninstallProtocol(handle, kProtocolA, 0x111000), std::invalid_argument);
}

TEST_F(ProtocolTest, TheLogNamesTheBoardsGuids) {
  const Guid fixup = Guid::from(board::kFixupTriggerProtocolGuid);
  guestInstall(fixup, 0x1000);
  // The log's detail gives a readable name in place of the GUID, which the model can do for GUIDs
  // of the board.
  EXPECT_EQ(log.serviceCalls().at(0).detail, "FixupTriggerProtocol");
}

TEST_F(ProtocolTest, AnInjectedStatusReplacesTheNthLocateProtocol) {
  services.installProtocol(kProtocolA, 0x111000);
  // The 2 picks the second LocateProtocol call: the first succeeds, the second returns the
  // injected status, and the third works again.
  services.injectFault("LocateProtocol", 2, efi::kOutOfResources);
  const std::uint64_t out = machine.allocateTable(8, 8);
  EXPECT_EQ(machine.call(fn("LocateInterface"), {guid(kProtocolA), out}), efi::kSuccess);
  // The first call left 0x111000 here. Without this reset, the check after the injected failure
  // could not tell whether the service had run.
  machine.write64(out, 0);
  EXPECT_EQ(machine.call(fn("LocateInterface"), {guid(kProtocolA), out}), efi::kOutOfResources);
  EXPECT_EQ(machine.read64(out), 0u);  // the service did not run
  EXPECT_EQ(machine.call(fn("LocateInterface"), {guid(kProtocolA), out}), efi::kSuccess);
}

}  // namespace
}  // namespace emu::test

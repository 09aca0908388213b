// InstallPpi walks a descriptor list to its terminator and refuses what is
// not a PPI descriptor; LocatePpi finds by GUID and instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pei_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;
namespace L = pei_layout;

constexpr std::uint32_t kPpi = L::kDescriptorPpi;
// The flags of a list's final entry: the terminator bit is combined with the PPI bit, because the
// last entry is itself a PPI to install.
constexpr std::uint32_t kLast = L::kDescriptorPpi | L::kDescriptorTerminateList;

using PpiTest = PeiProbe;

// The model records both the descriptor's own guest address and the fields read from it, so a test
// can tell which descriptor a PPI came from.
TEST_F(PpiTest, AOneEntryListIsInstalledAsItStands) {
  const std::uint64_t g = guid(kPpiA);
  const std::uint64_t descriptor = list({{kLast, g, 0x00123400}});
  EXPECT_EQ(machine.call(fn("InstallList"), {descriptor}), efi::kSuccess);
  const std::vector<InstalledPpi> ppis = pei.ppis();
  ASSERT_EQ(ppis.size(), 1u);
  EXPECT_EQ(ppis[0].descriptor, descriptor);
  EXPECT_EQ(ppis[0].flags, 0x80000010u);
  EXPECT_EQ(ppis[0].guidAddress, g);
  EXPECT_EQ(ppis[0].guid, kPpiA);
  EXPECT_EQ(ppis[0].ppi, 0x00123400u);

  const ServiceCall call = log.serviceCalls().back();
  EXPECT_EQ(call.name, "InstallPpi");
  // The guest passes the services pointer first, as PEI services expect, and the list second.
  EXPECT_EQ(call.args, (std::vector<std::uint64_t>{pei.servicesPointer(), descriptor}));
}

TEST_F(PpiTest, AListIsWalkedToItsTerminatingEntry) {
  const std::uint64_t a = guid(kPpiA), b = guid(kPpiB);
  // The fourth entry lies past the terminator and must be ignored.
  const std::uint64_t descriptors =
      list({{kPpi, a, 0x1000}, {kPpi, b, 0x2000}, {kLast, a, 0x3000}, {kLast, b, 0x4000}});
  EXPECT_EQ(machine.call(fn("InstallList"), {descriptors}), efi::kSuccess);
  const std::vector<InstalledPpi> ppis = pei.ppis();
  ASSERT_EQ(ppis.size(), 3u);
  EXPECT_EQ(ppis[0].ppi, 0x1000u);
  EXPECT_EQ(ppis[1].ppi, 0x2000u);
  EXPECT_EQ(ppis[2].ppi, 0x3000u);
  // Descriptors are 12 bytes each, so the third one starts at 24. It repeats GUID A and is still
  // installed as a separate entry.
  EXPECT_EQ(ppis[2].descriptor, descriptors + 24);
}

// One list that InstallPpi must refuse, with a fragment of the error it must record. The name in
// what becomes part of the test name, so it may hold only letters, digits and underscores.
struct RefusedList {
  const char* what;
  std::vector<std::uint32_t> flags;  // one descriptor each, GUID A unless nullGuid
  bool nullGuid;
  const char* error;
  friend void PrintTo(const RefusedList& c, std::ostream* os) { *os << c.what; }
};

class RefusedListTest : public PeiProbe, public ::testing::WithParamInterface<RefusedList> {};

// Refusal covers the whole list. In the case SecondWithoutPpiFlag the first entry is valid on its
// own, yet no PPI may be left installed, so entries cannot take effect before the rest of the list
// has been checked. Descriptors are counted from 0, hence "descriptor 1" for the second entry.
TEST_P(RefusedListTest, NothingOfARefusedListIsInstalled) {
  const std::uint64_t g = GetParam().nullGuid ? 0 : guid(kPpiA);
  std::vector<Descriptor> entries;
  for (std::uint32_t f : GetParam().flags) entries.push_back({f, g, 0x1000});
  EXPECT_EQ(machine.call(fn("InstallList"), {list(entries)}), kInvalidParameter32);
  EXPECT_TRUE(pei.ppis().empty());
  // Exactly one error is expected: the walk stops at the first fault instead of reporting each
  // entry.
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedListTest,
    ::testing::Values(RefusedList{"WithoutPpiFlag", {L::kDescriptorTerminateList}, false, "not a PPI descriptor"},
                      RefusedList{"NotifyDescriptor",
                                  {L::kDescriptorNotifyCallback | L::kDescriptorTerminateList},
                                  false,
                                  "not a PPI descriptor"},
                      RefusedList{"SecondWithoutPpiFlag", {kPpi, L::kDescriptorTerminateList}, false, "descriptor 1"},
                      RefusedList{"NullGuid", {kLast}, true, "NULL GUID"},
                      RefusedList{"NoTerminator", std::vector<std::uint32_t>(64, kPpi), false, "no terminating"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PpiTest, ANullListIsRefused) {
  EXPECT_EQ(machine.call(fn("InstallList"), {0}), kInvalidParameter32);
  EXPECT_EQ(machine.errors().size(), 1u);
}

// Instances count from 0 among the PPIs with the same GUID, in the order of installation. The B
// installed between the two A entries does not count, so A's instance 1 is the third PPI, 0x3000.
TEST_F(PpiTest, LocatePpiFindsEachInstanceByGuidWithItsDescriptor) {
  const std::uint64_t first = pei.installPpi(kPpiA, 0x1000);
  const std::uint64_t other = pei.installPpi(kPpiB, 0x2000);
  const std::uint64_t second = pei.installPpi(kPpiA, 0x3000);

  const struct {
    Guid guid;
    std::uint64_t instance;
    std::uint64_t status, descriptor, ppi;
  } cases[] = {
      {kPpiA, 0, efi::kSuccess, first, 0x1000},
      {kPpiA, 1, efi::kSuccess, second, 0x3000},
      {kPpiA, 2, kNotFound32, 0xAAAA, 0xBBBB},  // outputs untouched
      {kPpiB, 0, efi::kSuccess, other, 0x2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    const std::uint64_t descriptorOut = cell(), ppiOut = cell();
    // Both cells are filled with markers first, so the not-found case can prove that neither
    // output was written.
    machine.write32(descriptorOut, 0xAAAA);
    machine.write32(ppiOut, 0xBBBB);
    EXPECT_EQ(machine.call(fn("FindPpi"), {guid(c.guid), c.instance, descriptorOut, ppiOut}), c.status);
    EXPECT_EQ(machine.read32(descriptorOut), c.descriptor);
    EXPECT_EQ(machine.read32(ppiOut), c.ppi);
  }
}

// The descriptor output is optional: a zero pointer is skipped, not refused, and the PPI is still
// returned. The log detail gives the GUID in its text form and the instance, so a lookup can be
// read without following guest pointers.
TEST_F(PpiTest, LocatePpiWithoutADescriptorOutArgumentStillGivesThePpi) {
  pei.installPpi(kPpiB, 0x2000);
  const std::uint64_t ppiOut = cell();
  EXPECT_EQ(machine.call(fn("FindPpi"), {guid(kPpiB), 0, 0, ppiOut}), efi::kSuccess);
  EXPECT_EQ(machine.read32(ppiOut), 0x2000u);
  EXPECT_EQ(log.serviceCalls().back().detail, "0B0B0B0B-3333-4444-0102-030405060708, instance 0");
}

// A bad list passed by host code throws instead of returning a status, because the mistake is then
// in the test or the host and not in the guest.
TEST_F(PpiTest, TheHostRefusesABadListWithAClearError) {
  EXPECT_THROW(pei.installPpiList(list({{L::kDescriptorTerminateList, guid(kPpiA), 0}})), std::invalid_argument);
  EXPECT_TRUE(pei.ppis().empty());
}

// The fault counts calls of the named service and strikes the first one only. The same list
// installs on the second call, which shows that the failed call left nothing behind.
TEST_F(PpiTest, AnInjectedStatusReplacesTheNthInstallPpi) {
  pei.injectFault("InstallPpi", 1, efi::kOutOfResources);
  const std::uint64_t descriptor = list({{kLast, guid(kPpiA), 0x1000}});
  EXPECT_EQ(machine.call(fn("InstallList"), {descriptor}), kOutOfResources32);
  EXPECT_TRUE(pei.ppis().empty());
  EXPECT_EQ(machine.call(fn("InstallList"), {descriptor}), efi::kSuccess);
  EXPECT_EQ(pei.ppis().size(), 1u);
}

}  // namespace
}  // namespace emu::test

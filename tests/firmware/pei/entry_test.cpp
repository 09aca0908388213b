// BoardPeiEntry: the pool descriptor, the installation of BoardHookPpi, and
// the two set-up steps that follow only a successful installation. A status
// counts as an error only by its top bit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "board_pei_fixture.hpp"

namespace emu::test::boardpei {
namespace {

using ::testing::IsEmpty;

// How far the entry point gets.
enum class Reach { PoolOnly, Installation, Everything };

struct EntryCase {
  const char* name;
  std::uint64_t poolStatus;
  bool poolNull;  // the pool answers poolStatus but hands back no buffer
  std::uint64_t installStatus;
  std::uint64_t result;  // as the 32-bit guest returns it
  Reach reach;
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

constexpr EntryCase kEntryCases[] = {
    {"BothSucceed", efi::kSuccess, false, efi::kSuccess, efi32::kSuccess, Reach::Everything},
    {"PoolWarning", efi64::kWarnUnknownGlyph, false, efi::kSuccess, efi32::kSuccess, Reach::Everything},
    {"PoolOtherWarning", kWarnBufferTooSmall, false, efi::kSuccess, efi32::kSuccess, Reach::Everything},
    {"PoolOutOfResources", efi::kOutOfResources, false, efi::kSuccess, efi32::kOutOfResources, Reach::PoolOnly},
    {"PoolInvalidParameter", efi::kInvalidParameter, false, efi::kSuccess, efi32::kInvalidParameter, Reach::PoolOnly},
    {"PoolSuccessWithoutBuffer", efi::kSuccess, true, efi::kSuccess, efi32::kOutOfResources, Reach::PoolOnly},
    {"InstallWarning", efi::kSuccess, false, efi64::kWarnUnknownGlyph, efi32::kSuccess, Reach::Everything},
    {"InstallInvalidParameter", efi::kSuccess, false, efi::kInvalidParameter, efi32::kInvalidParameter,
     Reach::Installation},
    {"InstallNotFound", efi::kSuccess, false, efi::kNotFound, efi32::kNotFound, Reach::Installation},
};

std::vector<std::string> expectedCalls(Reach reach) {
  std::vector<std::string> calls{"AllocatePool"};
  if (reach == Reach::PoolOnly) return calls;
  calls.push_back("InstallPpi");
  if (reach == Reach::Installation) return calls;
  for (unsigned row = 0; row < kSettingRows; ++row) {
    calls.push_back("LocatePpi");
    calls.emplace_back(kSetBoardSetting);
  }
  return calls;
}

class EntryOutcomeTest : public BoardPeiFixture, public ::testing::WithParamInterface<EntryCase> {
 protected:
  // Errors are injected (the service does nothing); a warning or a missing
  // buffer comes from a service that has done its work.
  void arrange(const EntryCase& c) {
    build();
    if (efi::isError(c.poolStatus, 8))
      services().injectFault("AllocatePool", 1, c.poolStatus);
    else if (c.poolStatus != efi::kSuccess || c.poolNull)
      allocatePoolAnswering(c.poolStatus, c.poolNull);
    if (efi::isError(c.installStatus, 8))
      services().injectFault("InstallPpi", 1, c.installStatus);
    else if (c.installStatus != efi::kSuccess)
      machine().injectStatus("InstallPpi", 1, c.installStatus);
  }
};

TEST_P(EntryOutcomeTest, ResultAndLaterStepsFollowTheServiceOutcomes) {
  const EntryCase c = GetParam();
  arrange(c);
  EXPECT_EQ(start(), c.result);

  EXPECT_EQ(callNames(log), expectedCalls(c.reach));
  const std::vector<ServiceCall> calls = log.serviceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].args.at(0), services().servicesPointer());
  EXPECT_EQ(calls[0].args.at(1), 12u) << "one IA-32 PPI descriptor";

  const bool everything = c.reach == Reach::Everything;
  EXPECT_EQ(hardware->lanes().writes().size(), everything ? board::kLaneRegisterRows : 0u);
  EXPECT_EQ(log.deviceAccesses().size(), everything ? board::kLaneRegisterRows : 0u);

  // A descriptor once obtained is never given back, whatever follows.
  const bool hasBuffer = c.reach != Reach::PoolOnly;
  EXPECT_EQ(modulePool().size(), hasBuffer ? 1u : 0u);
  EXPECT_EQ(services().locatePpi(kBoardHookPpiGuid).has_value(), everything);
  EXPECT_THAT(machine().errors(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, EntryOutcomeTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

using EntryTest = BoardPeiFixture;

// The settings are handed over before the first lane register is written.
TEST_F(EntryTest, SettingsComeBeforeTheLaneWrites) {
  ASSERT_EQ(start(), efi32::kSuccess);
  const std::vector<LogEntry>& entries = log.entries();
  std::size_t lastCall = 0, firstAccess = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (std::holds_alternative<ServiceCall>(entries[i])) lastCall = i;
    if (std::holds_alternative<DeviceAccess>(entries[i]) && firstAccess == entries.size()) firstAccess = i;
  }
  ASSERT_LT(firstAccess, entries.size());
  EXPECT_EQ(std::get<ServiceCall>(entries[lastCall]).name, kSetBoardSetting);
  EXPECT_GT(firstAccess, lastCall);
}

// The descriptor is the 12-byte pool buffer, a one-entry list whose GUID and
// interface pointers are the module's own constants, not copies of them.
TEST_F(EntryTest, DescriptorIsAPoolBufferPointingAtTheImageConstants) {
  ASSERT_EQ(start(), efi32::kSuccess);

  const std::vector<PoolBuffer> pool = modulePool();
  ASSERT_EQ(pool.size(), 1u);
  const std::uint64_t descriptor = pool[0].address;
  EXPECT_EQ(pool[0].size, 12u);

  const ServiceCall install = log.serviceCalls().at(1);
  ASSERT_EQ(install.name, "InstallPpi");
  EXPECT_EQ(install.args, (std::vector<std::uint64_t>{services().servicesPointer(), descriptor}));

  EXPECT_EQ(machine().read32(descriptor), kDescriptorFlags);
  EXPECT_EQ(machine().read32(descriptor + 4), symbol("BoardHookPpiGuid"));
  EXPECT_EQ(machine().read32(descriptor + 8), symbol("BoardHookPpi"));
  EXPECT_EQ(machine().ownerOf(symbol("BoardHookPpiGuid")), "BoardPei");
  EXPECT_EQ(readGuid(machine(), symbol("BoardHookPpiGuid")), kBoardHookPpiGuid);

  const std::vector<InstalledPpi> ppis = services().ppis();
  ASSERT_EQ(ppis.size(), 2u) << "the platform's settings PPI and BoardHookPpi";
  EXPECT_EQ(ppis[1].descriptor, descriptor);
  EXPECT_EQ(ppis[1].flags, kDescriptorFlags);
  EXPECT_EQ(ppis[1].guid, kBoardHookPpiGuid);
}

}  // namespace
}  // namespace emu::test::boardpei

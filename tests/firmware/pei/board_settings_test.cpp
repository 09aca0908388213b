// The fourteen board settings handed to BoardSettingsPpi: one lookup per row
// through a services pointer read afresh below the IDT, SetBoardSetting with
// exactly two stack words, and every outcome of a lookup or a call ignored
// except for skipping the row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "board_pei_fixture.hpp"

namespace emu::test::boardpei {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Setting {
  std::uint32_t number;
  std::uint32_t record;
  friend bool operator==(const Setting&, const Setting&) = default;
  friend void PrintTo(const Setting& s, std::ostream* os) {
    *os << "{" << s.number << ", 0x" << std::hex << s.record << std::dec << "}";
  }
};

constexpr std::array<Setting, kSettingRows> kSettings = [] {
  std::array<Setting, kSettingRows> rows{};
  for (unsigned i = 0; i < kSettingRows; ++i) rows[i] = {expected::kFirstSettingNumber + i, expected::kSettingWords[i]};
  return rows;
}();

class BoardSettingsTest : public BoardPeiFixture {
 protected:
  BoardSettingsPpi& settingsPpi() { return *pei->settingsPpi(); }
  std::vector<Setting> settingsReceived() {
    std::vector<Setting> out;
    for (const BoardSettingCall& c : settingsPpi().calls()) out.push_back({c.number, c.record});
    return out;
  }
  std::vector<ServiceCall> calls(std::string_view name) { return callsNamed(log, name); }
};

// Each row: its own lookup (instance 0, no descriptor, the module's GUID),
// then the call with the setting number and the record word, nothing more.
TEST_F(BoardSettingsTest, FourteenSettingsInOrderEachAfterItsOwnLookup) {
  ASSERT_EQ(start(), efi32::kSuccess);

  const std::vector<ServiceCall> all = log.serviceCalls();
  ASSERT_EQ(all.size(), 2 + 2 * kSettingRows);
  for (unsigned row = 0; row < kSettingRows; ++row) {
    SCOPED_TRACE(::testing::Message() << "setting " << kSettings[row].number);
    const ServiceCall& lookup = all[2 + 2 * row];
    const ServiceCall& set = all[3 + 2 * row];
    ASSERT_EQ(lookup.name, "LocatePpi");
    EXPECT_EQ(lookup.args.at(0), services().servicesPointer());
    EXPECT_EQ(lookup.args.at(1), symbol("BoardSettingsPpiGuid"));
    EXPECT_EQ(lookup.args.at(2), 0u) << "instance";
    EXPECT_EQ(lookup.args.at(3), 0u) << "no descriptor wanted";
    EXPECT_NE(lookup.args.at(4), 0u);
    EXPECT_EQ(lookup.result, efi32::kSuccess);
    ASSERT_EQ(set.name, kSetBoardSetting);
    EXPECT_EQ(set.args, (std::vector<std::uint64_t>{kSettings[row].number, kSettings[row].record}));
  }
  EXPECT_THAT(settingsReceived(), ElementsAreArray(kSettings));
  for (const BoardSettingCall& c : settingsPpi().calls()) EXPECT_EQ(c.stackWords, 2u) << "setting " << c.number;
  EXPECT_EQ(readGuid(machine(), symbol("BoardSettingsPpiGuid")), kBoardSettingsPpiGuid);
  EXPECT_THAT(machine().errors(), IsEmpty());
}

// The record is four bytes zero-extended into their places, the number one
// byte zero-extended: bytes with the top bit set show a sign extension.
TEST_F(BoardSettingsTest, RowsAreReadFromTheTableAtRunTime) {
  build();
  const std::uint64_t row = symbol("BoardSettingTable") + 5 * 3;
  const std::uint8_t rewritten[] = {0xFF, 0x81, 0xC2, 0x93, 0xF4};
  machine().write(row, rewritten);
  ASSERT_EQ(start(), efi32::kSuccess);

  std::vector<Setting> expected(std::begin(kSettings), std::end(kSettings));
  expected[3] = {0xFF, 0xF493C281};
  EXPECT_EQ(settingsReceived(), expected);
}

// No PPI: every row is still looked up, nothing is called, and the lanes are
// written all the same.
TEST_F(BoardSettingsTest, AbsentPpiMeansFourteenLookupsAndNoCall) {
  board.settingsPpi = false;
  ASSERT_EQ(start(), efi32::kSuccess);

  const std::vector<ServiceCall> lookups = calls("LocatePpi");
  ASSERT_EQ(lookups.size(), kSettingRows);
  for (const ServiceCall& l : lookups) EXPECT_EQ(l.result, efi32::kNotFound);
  EXPECT_THAT(calls(kSetBoardSetting), IsEmpty());
  EXPECT_EQ(hardware->lanes().writes().size(), board::kLaneRegisterRows);
  EXPECT_THAT(machine().errors(), IsEmpty());
}

TEST_F(BoardSettingsTest, AnErrorFromOneSettingDoesNotStopTheOthers) {
  build();
  settingsPpi().failCall(5, efi32::kInvalidParameter);
  ASSERT_EQ(start(), efi32::kSuccess);

  EXPECT_THAT(settingsReceived(), ElementsAreArray(kSettings));
  EXPECT_EQ(calls(kSetBoardSetting).at(4).result, efi32::kInvalidParameter);
  EXPECT_EQ(hardware->lanes().writes().size(), board::kLaneRegisterRows);
}

// What one lookup answers: the status, and what it leaves in the out pointer.
enum class Lookup {
  Found,             // success, the PPI
  NotFound,          // an error, the out pointer untouched
  ErrorWithPointer,  // an error, yet a pointer left behind: still not found
  WarningWithPpi,    // a warning counts as success
  WarningWithNull,   // success of a kind, but no PPI to call
};

TEST_F(BoardSettingsTest, OnlyRowsWhoseLookupFoundThePpiReachIt) {
  constexpr Lookup F = Lookup::Found, N = Lookup::NotFound, E = Lookup::ErrorWithPointer, W = Lookup::WarningWithPpi,
                   Z = Lookup::WarningWithNull;
  constexpr Lookup kLookups[kSettingRows] = {N, F, E, F, W, Z, N, N, F, E, Z, W, F, N};

  unsigned ordinal = 0;
  replaceService("LocatePpi", 5, [&](TrapCall& call) -> std::uint64_t {
    const std::uint64_t ppi = databasePpi(call);
    switch (kLookups[ordinal++ % kSettingRows]) {
      case Lookup::Found: machine().write32(call.args[4], ppi); return efi32::kSuccess;
      case Lookup::NotFound: return efi32::kNotFound;
      case Lookup::ErrorWithPointer: machine().write32(call.args[4], ppi); return efi32::kNotFound;
      case Lookup::WarningWithPpi: machine().write32(call.args[4], ppi); return efi64::kWarnUnknownGlyph;
      case Lookup::WarningWithNull: machine().write32(call.args[4], 0); return efi64::kWarnUnknownGlyph;
    }
    return efi32::kNotFound;
  });
  ASSERT_EQ(start(), efi32::kSuccess);

  EXPECT_EQ(ordinal, kSettingRows);
  std::vector<Setting> expected;
  for (unsigned row = 0; row < kSettingRows; ++row)
    if (kLookups[row] == Lookup::Found || kLookups[row] == Lookup::WarningWithPpi) expected.push_back(kSettings[row]);
  EXPECT_EQ(settingsReceived(), expected);
  EXPECT_EQ(hardware->lanes().writes().size(), board::kLaneRegisterRows);
  EXPECT_THAT(machine().errors(), IsEmpty());
}

// One lookup as the services saw it: the EFI_PEI_SERVICES ** passed, and
// which table's slot was called.
struct Seen {
  std::uint64_t pointer;
  bool throughMovedTable;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{0x" << std::hex << s.pointer << std::dec << (s.throughMovedTable ? ", moved table}" : ", first table}");
  }
};

// The lookup of each row goes through the EFI_PEI_SERVICES ** that lies below
// the IDT base at that moment, and through the table it points at then.
class ServicesPointerTest : public BoardSettingsTest, public ::testing::WithParamInterface<ServicesMove> {};

TEST_P(ServicesPointerTest, EachLookupReadsThePointerAfresh) {
  constexpr unsigned kMoveAfter = 5;  // lookups through the first place
  build();
  // A copy of the services table, reached only through the moved pointer.
  const std::uint64_t movedTable = machine().allocateTable(pei_layout::kPeiServicesSize, 16);
  machine().write(movedTable, machine().read(services().servicesTable(), pei_layout::kPeiServicesSize));

  std::vector<Seen> seen;
  std::uint64_t moved = 0;
  auto lookup = [&](bool throughMovedTable) {
    return [&, throughMovedTable](TrapCall& call) -> std::uint64_t {
      seen.push_back({call.args[0], throughMovedTable});
      machine().write32(call.args[4], databasePpi(call));
      if (seen.size() == kMoveAfter) moved = moveServicesPointer(machine(), GetParam(), movedTable);
      return efi32::kSuccess;
    };
  };
  const std::uint64_t movedTrap = machine().addTrap("LocatePpi", 5, lookup(true));
  machine().write32(movedTable + pei_layout::peiServiceOffset("LocatePpi"), static_cast<std::uint32_t>(movedTrap));
  replaceService("LocatePpi", 5, lookup(false));

  ASSERT_EQ(start(), efi32::kSuccess);

  ASSERT_NE(moved, 0u);
  std::vector<Seen> expected(kMoveAfter, Seen{services().servicesPointer(), false});
  expected.resize(kSettingRows, Seen{moved, true});
  EXPECT_EQ(seen, expected);
  EXPECT_THAT(settingsReceived(), ElementsAreArray(kSettings));
}

// GetPeiServices itself: the word below the current IDT base, every call.
TEST_P(ServicesPointerTest, GetPeiServicesReturnsTheWordBelowTheCurrentIdtBase) {
  build();
  EXPECT_EQ(call("GetPeiServices"), services().servicesPointer());
  const std::uint64_t moved = moveServicesPointer(machine(), GetParam(), services().servicesTable());
  EXPECT_EQ(call("GetPeiServices"), moved);
}

INSTANTIATE_TEST_SUITE_P(Moves, ServicesPointerTest,
                         ::testing::Values(ServicesMove::NewIdtBase, ServicesMove::RewrittenWord),
                         [](const auto& info) { return std::string(moveName(info.param)); });

}  // namespace
}  // namespace emu::test::boardpei

// OnSetupStringReady on the built image, run by an installation of
// SetupStringProtocol: the interface looked up, the event closed, the riser
// code read, and the Setup option named after the card by two calls of
// ReplaceSetupString, or left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixup_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint64_t kOptionName = 0x19F2;
constexpr std::uint64_t kOptionHelp = 0x19F3;

struct Label {
  const char* name;
  const char* help;
};
constexpr Label kTamberlin = {"Tamberlin OPROM", "Enable or Disable Tamberlin OPROM option."};
constexpr Label kQuessock = {"Quessock OPROM", "Enable or Disable Quessock OPROM option."};

struct LabelCase {
  std::uint8_t code;
  const Label* label;  // null: nothing replaced
};

constexpr LabelCase kLabelCases[] = {
    {0x00, nullptr},    {0x01, nullptr},    {0x02, nullptr},     {0x03, nullptr}, {0x04, nullptr}, {0x05, nullptr},
    {0x06, nullptr},    {0x07, nullptr},    {0x08, nullptr},     {0x09, nullptr}, {0x0A, nullptr}, {0x0B, nullptr},
    {0x0C, &kQuessock}, {0x0D, &kQuessock}, {0x0E, &kTamberlin}, {0x0F, nullptr},
};

std::vector<SetupStringReplacement> replacementsFor(const Label* label) {
  if (!label) return {};
  return {{"Setup", kOptionName, label->name, std::nullopt}, {"Setup", kOptionHelp, label->help, std::nullopt}};
}

MATCHER_P(IsReplacement, expected, "") {
  *result_listener << "\"" << arg.name << "\" 0x" << std::hex << arg.id << " \"" << arg.text << "\"";
  return arg.name == expected.name && arg.id == expected.id && arg.text == expected.text;
}

std::vector<::testing::Matcher<SetupStringReplacement>> matchReplacements(const Label* label) {
  std::vector<::testing::Matcher<SetupStringReplacement>> out;
  for (const SetupStringReplacement& r : replacementsFor(label)) out.push_back(IsReplacement(r));
  return out;
}

class SetupLabelTest : public FixupFixture {
 protected:
  void startDriver() {
    ASSERT_EQ(start(), efi64::kSuccess);
    event_ = eventOf("OnSetupStringReady");
  }
  void installStrings() {
    from_ = mark();
    install(PlatformInterface::SetupStringProtocol);
  }
  const std::vector<SetupStringReplacement>& replacements() { return dxe->setupStrings().replacements(); }

  // One full run from from_: lookup, CloseEvent, then the pads (after it,
  // each read once), then the replacements for `label`.
  void expectFullRun(const Label* label) {
    std::vector<std::string> expected = {"LocateProtocol", "CloseEvent"};
    if (label) expected.insert(expected.end(), 2, std::string(kReplaceSetupString));
    EXPECT_THAT(callNames(log, from_), ElementsAreArray(expected));
    ASSERT_FALSE(callsSince(from_).empty());
    const ServiceCall lookup = callsSince(from_)[0];
    EXPECT_EQ(interfaceLookedUp(lookup), "SetupStringProtocol");
    EXPECT_EQ(lookup.args[1], 0u);
    const std::vector<std::size_t> closes = callPositions("CloseEvent", from_);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(std::get<ServiceCall>(log.entries()[closes[0]]).args[0], event_);
    EXPECT_FALSE(isOpen(event_));

    EXPECT_EQ(padReads(from_), riserPadReads());
    const std::vector<std::size_t> pads = padAccessPositions(from_);
    ASSERT_FALSE(pads.empty());
    EXPECT_GT(pads.front(), closes[0]) << "a pad read before CloseEvent";
    const std::vector<std::size_t> replaces = callPositions(kReplaceSetupString, from_);
    if (!replaces.empty()) EXPECT_LT(pads.back(), replaces.front());

    // The identifier travels zero-extended: the whole register holds it.
    std::vector<std::uint64_t> ids;
    for (const ServiceCall& c : callsOf(kReplaceSetupString, from_)) ids.push_back(c.args[1]);
    const std::vector<std::uint64_t> expectedIds =
        label ? std::vector<std::uint64_t>{kOptionName, kOptionHelp} : std::vector<std::uint64_t>{};
    EXPECT_EQ(ids, expectedIds);
    EXPECT_THAT(replacements(), ElementsAreArray(matchReplacements(label)));
    EXPECT_THAT(machine().errors(), ElementsAre());
  }

  std::uint64_t event_ = 0;
  std::size_t from_ = 0;
};

class RiserLabelTest : public SetupLabelTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(RiserLabelTest, CodeChoosesTheLabel) {
  setRiserCode(board, GetParam().code);
  startDriver();
  installStrings();
  expectFullRun(GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(RiserCodes, RiserLabelTest, ::testing::ValuesIn(kLabelCases), [](const auto& info) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("Code0") + kHex[info.param.code & 0xF];
});

// The LP series reads code 0x00 whatever the pins carry: no label, the
// event closed, no pad register read.
TEST_F(SetupLabelTest, LpSeriesLeavesTheLabel) {
  board.chipsetDeviceId = 0x9D84;
  setRiserCode(board, 0x0E);
  startDriver();
  installStrings();

  EXPECT_THAT(callNames(log, from_), ElementsAre("LocateProtocol", "CloseEvent"));
  EXPECT_TRUE(padAccessPositions(from_).empty());
  EXPECT_TRUE(replacements().empty());
  EXPECT_FALSE(isOpen(event_));
  EXPECT_THAT(machine().errors(), ElementsAre());
}

// A warning from the lookup is a success: the interface it gave is used.
TEST_F(SetupLabelTest, LookupWarningCountsAsFound) {
  startDriver();
  machine().injectStatus("LocateProtocol", machine().callCount("LocateProtocol") + 1, efi64::kWarnUnknownGlyph);
  installStrings();
  expectFullRun(&kTamberlin);
}

// A signal on which the interface cannot be found leaves the event open and
// reads nothing; the next installation runs the function in full.
enum class Miss { SignalledBeforeAnyInstallation, LookupFails, SuccessWithoutAnInterface };

class InterfaceMissingTest : public SetupLabelTest, public ::testing::WithParamInterface<Miss> {};

TEST_P(InterfaceMissingTest, EventStaysOpenUntilTheInterfaceIsFound) {
  startDriver();
  from_ = mark();
  switch (GetParam()) {
    case Miss::SignalledBeforeAnyInstallation: services().signalEvent(event_); break;
    case Miss::LookupFails:
      failNext("LocateProtocol", efi64::kNotFound);
      install(PlatformInterface::SetupStringProtocol);
      break;
    case Miss::SuccessWithoutAnInterface:
      failNext("LocateProtocol", efi64::kSuccess);
      install(PlatformInterface::SetupStringProtocol);
      break;
  }
  EXPECT_THAT(callNames(log, from_), ElementsAre("LocateProtocol"));
  EXPECT_TRUE(accessesSince(from_).empty());
  EXPECT_TRUE(isOpen(event_));
  EXPECT_TRUE(replacements().empty());

  installStrings();
  expectFullRun(&kTamberlin);  // the default board's card
  EXPECT_EQ(services().notifyRuns(symbol("OnSetupStringReady")), 2u);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterfaceMissingTest,
                         ::testing::Values(Miss::SignalledBeforeAnyInstallation, Miss::LookupFails,
                                           Miss::SuccessWithoutAnInterface),
                         [](const auto& info) {
                           switch (info.param) {
                             case Miss::SignalledBeforeAnyInstallation: return "SignalledBeforeAnyInstallation";
                             case Miss::LookupFails: return "LookupFails";
                             case Miss::SuccessWithoutAnInterface: return "SuccessWithoutAnInterface";
                           }
                           return "";
                         });

}  // namespace
}  // namespace emu::test::fixup

// OnFixupTrigger on the built image, run by an installation of
// FixupTriggerProtocol: its event closed first, then the memory records,
// then the riser code, then two of the three System Slots records deleted
// by the code, the higher instance first. And DeleteSlotRecord on its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixup_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint16_t kSlot1 = 0x20, kSlot2 = 0x21, kSlot3 = 0x22;  // instances 1 to 3 on the default board
constexpr std::uint16_t kLpDeviceId = 0x9D84;

class FixupHandlerTest : public FixupFixture {
 protected:
  void startDriver(bool withSmbiosEdit = true) {
    if (withSmbiosEdit) {
      startWithSmbiosEdit();
    } else {
      ASSERT_EQ(start(), efi64::kSuccess);
    }
    event_ = eventOf("OnFixupTrigger");
  }
  void trigger() {
    from_ = mark();
    install(PlatformInterface::FixupTriggerProtocol);
  }

  // (type, instance) of every ReadRecordByType, in order.
  std::vector<std::pair<unsigned, unsigned>> slotReads() const {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const ServiceCall& c : callsOf(kReadByType, from_))
      out.emplace_back(static_cast<std::uint8_t>(c.args[0]), static_cast<std::uint8_t>(c.args[1]));
    return out;
  }
  // Log position where the slot deletions begin: the first lookup after
  // the memory walk.
  std::size_t slotPhase() const {
    const std::vector<std::size_t> walk = callPositions(kReadByIndex, from_);
    const std::vector<std::size_t> lookups = callPositions("LocateProtocol", walk.empty() ? from_ : walk.back());
    return lookups.empty() ? log.size() : lookups.front();
  }

  std::uint64_t event_ = 0;
  std::size_t from_ = 0;
};

struct SlotCase {
  const char* name;
  std::uint16_t deviceId;
  std::uint8_t pins;  // levels of pads 0 to 3, bit i for pad i
  std::vector<unsigned> instances;
  std::vector<std::uint16_t> deleted;
  std::uint16_t stays;
  friend void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }
};

const SlotCase kSlotCases[] = {
    {"Code0C", 0xA305, 0x0C, {2, 1}, {kSlot2, kSlot1}, kSlot3},
    {"Code0E", 0xA305, 0x0E, {3, 1}, {kSlot3, kSlot1}, kSlot2},
    {"Code00", 0xA305, 0x00, {3, 2}, {kSlot3, kSlot2}, kSlot1},
    {"Code0D", 0xA305, 0x0D, {3, 2}, {kSlot3, kSlot2}, kSlot1},
    {"Code0F", 0xA305, 0x0F, {3, 2}, {kSlot3, kSlot2}, kSlot1},
    {"LpSeriesReadsCode00", kLpDeviceId, 0x0E, {3, 2}, {kSlot3, kSlot2}, kSlot1},
};

class SlotRecordTest : public FixupHandlerTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotRecordTest, CodeChoosesTheSlotThatStays) {
  const SlotCase& c = GetParam();
  board.chipsetDeviceId = c.deviceId;
  setRiserCode(board, c.pins);
  startDriver();
  trigger();

  std::vector<std::pair<unsigned, unsigned>> reads;
  for (unsigned instance : c.instances) reads.emplace_back(kTypeSlots, instance);
  EXPECT_EQ(slotReads(), reads);
  // The code is read between the memory walk and the deletions; on the LP
  // series no riser pad passes validation, so no pad register is read.
  EXPECT_EQ(padReads(from_), c.deviceId == kLpDeviceId ? std::vector<std::uint64_t>{} : riserPadReads());
  for (std::size_t pad : padAccessPositions(from_)) EXPECT_LT(pad, slotPhase());
  // Each deletion: the interface looked up anew, the copy read, deleted by
  // its handle and released.
  EXPECT_THAT(callNames(log, slotPhase()), ElementsAre("LocateProtocol", kReadByType, kDeleteRecord, "FreePool",  //
                                                       "LocateProtocol", kReadByType, kDeleteRecord, "FreePool"));
  EXPECT_THAT(firstArgs16(kDeleteRecord, slotPhase()), ElementsAreArray(c.deleted));
  for (const ServiceCall& lookup : callsOf("LocateProtocol", slotPhase())) {
    EXPECT_EQ(interfaceLookedUp(lookup), "SmbiosEditProtocol");
    EXPECT_EQ(lookup.args[1], 0u);
  }
  EXPECT_THAT(handlesOfType(table(), kTypeSlots), ElementsAre(c.stays));
  EXPECT_FALSE(isOpen(event_));
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(RiserCodes, SlotRecordTest, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The default board (code 0x0E): the event closed before anything else, the
// whole memory walk done before the first pad read, then the deletions.
TEST_F(FixupHandlerTest, EventClosedThenMemoryThenPadsThenSlots) {
  startDriver();
  trigger();

  const std::vector<ServiceCall> calls = callsSince(from_);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "CloseEvent");
  EXPECT_EQ(calls[0].args[0], event_);
  EXPECT_EQ(calls[1].name, "LocateProtocol");
  EXPECT_EQ(interfaceLookedUp(calls[1]), "SmbiosEditProtocol");

  const std::vector<std::size_t> pads = padAccessPositions(from_);
  ASSERT_FALSE(pads.empty());
  const std::vector<std::size_t> walk = callPositions(kReadByIndex, from_);
  ASSERT_FALSE(walk.empty());
  EXPECT_LT(walk.back(), pads.front());
  const std::vector<std::string> lastOfTheWalk = callNames(log, walk.back());
  ASSERT_GE(lastOfTheWalk.size(), 2u);
  EXPECT_EQ(lastOfTheWalk[1], "FreePool") << "the End-of-Table copy is released next";
  EXPECT_LT(callPositions("FreePool", walk.back()).front(), pads.front());
  EXPECT_THAT(callsOf(kReadByIndex, from_).back().detail, ::testing::HasSubstr("type 127"));
  EXPECT_EQ(padReads(from_), riserPadReads());

  // What the memory walk did, then the two slots.
  std::vector<std::pair<SmbiosChangeKind, std::uint16_t>> changes;
  for (const SmbiosChange& ch : table().changes()) changes.emplace_back(ch.kind, ch.handle);
  EXPECT_THAT(changes,
              ElementsAre(std::pair{SmbiosChangeKind::Write, 0x10}, std::pair{SmbiosChangeKind::Delete, 0x12},
                          std::pair{SmbiosChangeKind::Delete, 0x14}, std::pair{SmbiosChangeKind::Delete, kSlot3},
                          std::pair{SmbiosChangeKind::Delete, kSlot1}));
  expectPoolBalanced();
}

// Without the interface the event is closed all the same; three lookups
// fail, and nothing changes or faults.
TEST_F(FixupHandlerTest, InterfaceAbsentChangesNothing) {
  startDriver(false);
  trigger();

  EXPECT_THAT(callNames(log, from_), ElementsAre("CloseEvent", "LocateProtocol", "LocateProtocol", "LocateProtocol"));
  for (const ServiceCall& lookup : callsOf("LocateProtocol", from_)) {
    EXPECT_EQ(interfaceLookedUp(lookup), "SmbiosEditProtocol");
    EXPECT_EQ(lookup.result, efi64::kNotFound);
  }
  EXPECT_EQ(padReads(from_), riserPadReads()) << "the riser code is read between the first and second lookup";
  const std::vector<std::size_t> lookups = callPositions("LocateProtocol", from_);
  const std::vector<std::size_t> pads = padAccessPositions(from_);
  ASSERT_EQ(lookups.size(), 3u);
  ASSERT_FALSE(pads.empty());
  EXPECT_LT(lookups[0], pads.front());
  EXPECT_GT(lookups[1], pads.back());
  EXPECT_TRUE(table().changes().empty());
  EXPECT_FALSE(isOpen(event_));
  expectPoolBalanced();
}

TEST_F(FixupHandlerTest, MissingInstanceThreeLeavesOnlyInstanceOneToDelete) {
  SmbiosTable withoutSlot3;
  for (const SmbiosBytes& r : board.smbios.records())
    if (smbios::handle(r) != kSlot3) withoutSlot3.append(r);
  board.smbios = std::move(withoutSlot3);
  setRiserCode(board, 0x0E);
  startDriver();
  trigger();

  EXPECT_EQ(slotReads(), (std::vector<std::pair<unsigned, unsigned>>{{kTypeSlots, 3}, {kTypeSlots, 1}}));
  EXPECT_THAT(callNames(log, slotPhase()),
              ElementsAre("LocateProtocol", kReadByType,  // no instance 3: nothing to release
                          "LocateProtocol", kReadByType, kDeleteRecord, "FreePool"));
  EXPECT_THAT(firstArgs16(kDeleteRecord, slotPhase()), ElementsAre(kSlot1));
  EXPECT_THAT(handlesOfType(table(), kTypeSlots), ElementsAre(kSlot2));
  expectPoolBalanced();
}

// The first installation closes the event: a later one runs nothing, also
// when the first fix-up failed for want of the interface.
class SecondTriggerTest : public FixupHandlerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondTriggerTest, RunsNothing) {
  const bool smbiosAtFirst = GetParam();
  startDriver(smbiosAtFirst);
  trigger();
  if (!smbiosAtFirst) install(PlatformInterface::SmbiosEditProtocol);
  const std::size_t changes = table().changes().size();

  const std::size_t from = mark();
  install(PlatformInterface::FixupTriggerProtocol);
  EXPECT_EQ(log.size(), from) << "the second installation made the driver do something";
  EXPECT_EQ(services().notifyRuns(symbol("OnFixupTrigger")), 1u);
  EXPECT_EQ(table().changes().size(), changes);
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(FirstRun, SecondTriggerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAFullFixup" : "AfterAFailedFixup"; });

// DeleteSlotRecord called by name, where the interface or its copy fails it.
enum class SlotFault { NullInterface, NullCopy, CopyShorterThanTheHeader, DeletionFails };

struct DeleteCase {
  const char* name;
  SlotFault fault;
  std::vector<std::string_view> calls;
  friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }
};

const DeleteCase kDeleteCases[] = {
    {"SuccessWithoutAnInterface", SlotFault::NullInterface, {"LocateProtocol"}},
    {"SuccessWithoutACopy", SlotFault::NullCopy, {"LocateProtocol", kReadByType}},
    {"CopyShorterThanTheHeader", SlotFault::CopyShorterThanTheHeader, {"LocateProtocol", kReadByType, "FreePool"}},
    {"DeletionFails", SlotFault::DeletionFails, {"LocateProtocol", kReadByType, kDeleteRecord, "FreePool"}},
};

class DeleteSlotRecordTest : public FixupHandlerTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteSlotRecordTest, NothingIsDeletedAndNothingFaults) {
  const DeleteCase& c = GetParam();
  if (c.fault == SlotFault::CopyShorterThanTheHeader) {
    board.smbios = SmbiosTable{};
    board.smbios.appendRaw({kTypeSlots, 0x11, static_cast<std::uint8_t>(kSlot1)});
  }
  startDriver();
  switch (c.fault) {
    case SlotFault::NullInterface: failNext("LocateProtocol", efi64::kSuccess); break;
    case SlotFault::NullCopy: failNext(kReadByType, efi64::kSuccess); break;
    case SlotFault::DeletionFails: failNext(kDeleteRecord, efi64::kNotFound); break;
    case SlotFault::CopyShorterThanTheHeader: break;
  }
  const std::size_t records = table().size();
  from_ = mark();
  call("DeleteSlotRecord", {1});

  EXPECT_THAT(callNames(log, from_), ElementsAreArray(c.calls));
  EXPECT_EQ(table().size(), records);
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(Faults, DeleteSlotRecordTest, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Warnings are successes: the lookup's interface and the copy are used.
TEST_F(FixupHandlerTest, DeleteSlotRecordTakesWarningsAsSuccess) {
  startDriver();
  machine().injectStatus("LocateProtocol", machine().callCount("LocateProtocol") + 1, efi64::kWarnUnknownGlyph);
  machine().injectStatus(std::string(kReadByType), 1, efi64::kWarnUnknownGlyph);
  from_ = mark();
  call("DeleteSlotRecord", {1});

  EXPECT_THAT(callNames(log, from_), ElementsAre("LocateProtocol", kReadByType, kDeleteRecord, "FreePool"));
  EXPECT_THAT(handlesOfType(table(), kTypeSlots), ElementsAre(kSlot2, kSlot3));
  expectPoolBalanced();
}

}  // namespace
}  // namespace emu::test::fixup

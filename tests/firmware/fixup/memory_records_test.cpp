// FixMemoryRecords on the built image: the walk over the SMBIOS table from
// index 0 to the End-of-Table record, every Physical Memory Array written
// back with 2 devices, the Memory Devices of "DIMMA2" and "DIMMB2" deleted,
// and every record copy and name buffer released once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "memory_records_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The board's inventory: one array, the four slots, the End-of-Table record.
// Handles with both bytes set, so that a handle taken from one byte shows.
TEST_F(MemoryRecordsTest, ArrayReportsTwoDevicesAndTheSecondSlotsGo) {
  const SmbiosBytes array = memoryArray(0x1610, 4);
  startWith({array, memoryDevice(0x1711, "DIMMA1"), memoryDevice(0x1712, "DIMMA2"), memoryDevice(0x1713, "DIMMB1"),
             memoryDevice(0x1714, "DIMMB2"), endOfTable(0x7F30)});
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(calls(), ElementsAre(kLocate,                               // the interface
                                   kRead, kWrite, kFree,                  // array
                                   kRead, kAlloc, kFree, kFree,           // DIMMA1
                                   kRead, kAlloc, kDelete, kFree, kFree,  // DIMMA2
                                   kRead, kAlloc, kFree, kFree,           // DIMMB1
                                   kRead, kAlloc, kDelete, kFree, kFree,  // DIMMB2
                                   kRead, kFree));                        // End-of-Table
  EXPECT_THAT(readIndexes(), ElementsAre(0, 1, 2, 3, 4, 5));
  const std::vector<ServiceCall> lookups = callsOf(kLocate, from_);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(interfaceLookedUp(lookups[0]), "SmbiosEditProtocol");
  EXPECT_EQ(lookups[0].args[1], 0u) << "no registration key";

  // Written back under its own handle, with its size as read, holding 2.
  const std::vector<ServiceCall> writes = callsOf(kWriteRecord, from_);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].args[0] & 0xFFFF, 0x1610u);
  EXPECT_EQ(writes[0].args[2] & 0xFFFF, array.size());
  ASSERT_FALSE(callsOf(kFree, from_).empty());
  EXPECT_EQ(callsOf(kFree, from_)[0].args[0], writes[0].args[1]) << "the copy written is the copy released";
  SmbiosBytes fixed = array;
  fixed[kDeviceCountOffset] = 2;
  fixed[kDeviceCountOffset + 1] = 0;
  EXPECT_EQ(table().findHandle(0x1610), fixed);

  EXPECT_THAT(deleteHandles(), ElementsAre(0x1712, 0x1714));
  EXPECT_THAT(handlesOfType(table(), kTypeMemoryDevice), ElementsAre(0x1711, 0x1713));

  const std::vector<ServiceCall> buffers = callsOf(kAlloc, from_);
  ASSERT_EQ(buffers.size(), 4u);
  for (const ServiceCall& c : buffers) {
    EXPECT_EQ(c.args[0] & 0xFFFFFFFF, kBootServicesData);
    EXPECT_EQ(c.args[1], kNameBufferSize);
  }
  EXPECT_EQ(dxe->smbiosEdit().copiesHandedOut(), 6u);
  expectPoolBalanced();
}

// Which string is the Device Locator, and what counts as a removed slot:
// the whole name, unit by unit, no case folding, no trimming.
struct LocatorCase {
  const char* name;
  std::vector<std::string> strings;
  std::uint8_t number;  // the string number at 0x10
  bool nameBuffer;      // a locator string exists, so a name buffer is obtained
  bool deleted;
  friend void PrintTo(const LocatorCase& c, std::ostream* os) { *os << c.name; }
};

const LocatorCase kLocatorCases[] = {
    {"DIMMA2", {"DIMMA2"}, 1, true, true},
    {"DIMMB2", {"DIMMB2"}, 1, true, true},
    {"LowerCase", {"dimma2"}, 1, true, false},
    {"TrailingBlank", {"DIMMA2 "}, 1, true, false},
    {"TrailingDigit", {"DIMMA21"}, 1, true, false},
    {"LeadingBlank", {" DIMMB2"}, 1, true, false},
    {"Prefix", {"DIMMB"}, 1, true, false},
    {"StringTwo", {"P0_Node0_Channel1_Dimm1", "DIMMB2"}, 2, true, true},
    {"StringTwoNotOne", {"DIMMA2", "P0_Node0_Channel0_Dimm1"}, 2, true, false},
    {"NumberZero", {"DIMMA2"}, 0, false, false},
    {"NumberBeyondTheLast", {"DIMMA2", "P0_Node0_Channel0_Dimm1"}, 3, false, false},
    {"NoStrings", {}, 1, false, false},
};

class LocatorTest : public MemoryRecordsTest, public ::testing::WithParamInterface<LocatorCase> {};

TEST_P(LocatorTest, RecordGoesOnlyForARemovedName) {
  const LocatorCase& c = GetParam();
  startWith({memoryDevice(0x12, c.number, c.strings), endOfTable(0x30)});
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  std::vector<std::string_view> expected = {kLocate, kRead};
  if (c.nameBuffer) expected.push_back(kAlloc);
  if (c.deleted) expected.push_back(kDelete);
  if (c.nameBuffer) expected.push_back(kFree);
  expected.insert(expected.end(), {kFree, kRead, kFree});
  EXPECT_THAT(calls(), ElementsAreArray(expected));
  if (c.deleted) EXPECT_THAT(deleteHandles(), ElementsAre(0x12));
  EXPECT_EQ(table().findHandle(0x12).has_value(), !c.deleted);
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(Locators, LocatorTest, ::testing::ValuesIn(kLocatorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryRecordsTest, EveryArrayIsWrittenBackWhateverItsCount) {
  const std::vector<SmbiosBytes> arrays = {memoryArray(0x10, 0x1234), memoryArray(0x11, 2)};
  startWith({arrays[0], arrays[1], endOfTable(0x30)});
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  const std::vector<ServiceCall> writes = callsOf(kWriteRecord, from_);
  ASSERT_EQ(writes.size(), 2u);
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "array " << i);
    EXPECT_EQ(writes[i].args[0] & 0xFFFF, smbios::handle(arrays[i]));
    EXPECT_EQ(writes[i].args[2] & 0xFFFF, arrays[i].size());
    const auto record = table().findHandle(smbios::handle(arrays[i]));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[kDeviceCountOffset] | ((*record)[kDeviceCountOffset + 1] << 8), 2);
  }
  expectPoolBalanced();
}

// An index that cannot be read is passed over: nothing was obtained, so
// nothing is released, and the next index is read at once.
TEST_F(MemoryRecordsTest, ReadErrorAtIndexThreeGoesOnWithIndexFour) {
  startWith({memoryArray(0x10, 4), memoryDevice(0x11, "DIMMA1"), memoryDevice(0x13, "DIMMB1"),
             memoryDevice(0x12, "DIMMA2"), memoryDevice(0x14, "DIMMB2"), endOfTable(0x30)});
  machine().injectFault(std::string(kReadByIndex), 4, efi64::kOutOfResources);
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(readIndexes(), ElementsAre(0, 1, 2, 3, 4, 5));
  const std::vector<std::string> names = calls();
  std::vector<std::size_t> reads;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == kRead) reads.push_back(i);
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[4], reads[3] + 1) << "a call between the failed read and the next";
  EXPECT_THAT(deleteHandles(), ElementsAre(0x14)) << "DIMMA2 was never read";
  EXPECT_EQ(callsOf(kAlloc, from_).size(), 3u);
  expectPoolBalanced();
}

// A read that reports success but hands out no copy has found nothing.
TEST_F(MemoryRecordsTest, SuccessWithoutACopyIsPassedOver) {
  startWith(
      {memoryDevice(0x11, "DIMMA1"), memoryDevice(0x12, "DIMMA2"), memoryDevice(0x14, "DIMMB2"), endOfTable(0x30)});
  machine().injectFault(std::string(kReadByIndex), 2, efi64::kSuccess);
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(calls(), ElementsAre(kLocate, kRead, kAlloc, kFree, kFree,  // DIMMA1
                                   kRead,                                 // no copy
                                   kRead, kAlloc, kDelete, kFree, kFree,  // DIMMB2
                                   kRead, kFree));
  EXPECT_THAT(readIndexes(), ElementsAre(0, 1, 2, 3));
  EXPECT_TRUE(table().findHandle(0x12));
  expectPoolBalanced();
}

TEST_F(MemoryRecordsTest, NothingIsReadAfterTheEndOfTable) {
  startWith({memoryArray(0x10, 4), memoryDevice(0x12, "DIMMA2"), endOfTable(0x30), memoryDevice(0x14, "DIMMB2"),
             memoryArray(0x11, 4)});
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(readIndexes(), ElementsAre(0, 1, 2));
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().back(), kFree) << "the End-of-Table copy is released last";
  EXPECT_THAT(firstArgs16(kWriteRecord, from_), ElementsAre(0x10));
  EXPECT_THAT(deleteHandles(), ElementsAre(0x12));
  expectPoolBalanced();
}

// Without a table that ends, the walk stops once index 0xFFFF has been
// tried; the 16-bit index never wraps back to 0.
TEST_F(MemoryRecordsTest, WalkWithoutEndOfTableStopsAfterTheLastIndex) {
  startWith({memoryArray(0x10, 4), memoryDevice(0x12, "DIMMA2")});
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  const std::vector<std::uint16_t> indexes = readIndexes();
  ASSERT_EQ(indexes.size(), 0x10000u);
  for (std::size_t i = 0; i < indexes.size(); ++i)
    if (indexes[i] != i) FAIL() << "read " << i << " asked for index " << indexes[i];
  EXPECT_EQ(callsOf(kWriteRecord, from_).size(), 1u);
  EXPECT_THAT(deleteHandles(), ElementsAre(0x12));
  expectPoolBalanced();
}

// No name buffer, by an error or by a success that hands out none: the
// record stays without a comparison and the walk goes on.
class NameBufferUnavailableTest : public MemoryRecordsTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(NameBufferUnavailableTest, RecordStays) {
  startWith({memoryDevice(0x12, "DIMMA2"), memoryDevice(0x14, "DIMMB2"), endOfTable(0x30)});
  failNext(kAlloc, GetParam());
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(calls(), ElementsAre(kLocate, kRead, kAlloc, kFree,         // DIMMA2, no buffer
                                   kRead, kAlloc, kDelete, kFree, kFree,  // DIMMB2
                                   kRead, kFree));
  EXPECT_THAT(deleteHandles(), ElementsAre(0x14));
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(Allocations, NameBufferUnavailableTest,
                         ::testing::Values(efi64::kOutOfResources, efi64::kSuccess), [](const auto& info) {
                           return info.param == efi64::kSuccess ? "SuccessWithoutABuffer" : "OutOfResources";
                         });

// A warning is a success: the service did its work.
TEST_F(MemoryRecordsTest, WarningsCountAsSuccess) {
  startWith({memoryArray(0x10, 4), memoryDevice(0x12, "DIMMA2"), endOfTable(0x30)});
  machine().injectStatus("LocateProtocol", machine().callCount("LocateProtocol") + 1, efi64::kWarnUnknownGlyph);
  machine().injectStatus(std::string(kReadByIndex), 2, efi64::kWarnUnknownGlyph);
  machine().injectStatus(std::string(kAlloc), machine().callCount(kAlloc) + 1, efi64::kWarnUnknownGlyph);
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(readIndexes(), ElementsAre(0, 1, 2));
  EXPECT_THAT(firstArgs16(kWriteRecord, from_), ElementsAre(0x10));
  EXPECT_THAT(deleteHandles(), ElementsAre(0x12));
  expectPoolBalanced();
}

// Failed writes and deletions are not examined; the walk goes on and a
// record whose deletion failed stays.
TEST_F(MemoryRecordsTest, FailedEditsAreIgnored) {
  const SmbiosBytes array = memoryArray(0x10, 4);
  startWith({array, memoryDevice(0x12, "DIMMA2"), memoryDevice(0x14, "DIMMB2"), endOfTable(0x30)});
  failNext(kWriteRecord, efi64::kInvalidParameter);
  failNext(kDeleteRecord, efi64::kNotFound);
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(readIndexes(), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(deleteHandles(), ElementsAre(0x12, 0x14));
  EXPECT_EQ(table().findHandle(0x10), array);
  EXPECT_THAT(handlesOfType(table(), kTypeMemoryDevice), ElementsAre(0x12));
  expectPoolBalanced();
}

// No usable interface: the lookup's status comes back and nothing is read.
struct LookupCase {
  const char* name;
  bool installed;
  std::optional<std::uint64_t> injected;  // status of the lookup, made to return without running
  std::uint64_t status;                   // what FixMemoryRecords returns
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

const LookupCase kLookupCases[] = {
    {"NotInstalled", false, std::nullopt, efi64::kNotFound},
    {"LookupFails", true, efi64::kOutOfResources, efi64::kOutOfResources},
    {"SuccessWithoutAnInterface", true, efi64::kSuccess, efi64::kSuccess},
};

class NoInterfaceTest : public MemoryRecordsTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(NoInterfaceTest, LookupStatusIsReturnedAndTheTableIsUntouched) {
  const LookupCase& c = GetParam();
  ASSERT_EQ(start(), efi64::kSuccess);
  if (c.installed) install(PlatformInterface::SmbiosEditProtocol);
  if (c.injected) failNext(kLocate, *c.injected);
  from_ = mark();
  EXPECT_EQ(fixMemoryRecords(), c.status);

  EXPECT_THAT(calls(), ElementsAre(kLocate));
  EXPECT_TRUE(table().changes().empty());
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(Lookups, NoInterfaceTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emu::test::fixup

// The walk over a table nobody here wrote: QEMU's q35 SMBIOS table as OVMF
// publishes it. Every record is read once, the one Physical Memory Array
// goes back with 2 devices, and nothing else changes ("DIMM 0" is no
// removed slot).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "memory_records_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAre;

TEST_F(MemoryRecordsTest, QemuTableChangesOnlyTheMemoryArray) {
  const SmbiosTable dump = SmbiosTable::load(FIXUP_QEMU_SMBIOS_DUMP);
  const std::vector<SmbiosBytes> before = dump.records();
  ASSERT_EQ(smbios::type(before.back()), kTypeEndOfTable);
  startWith(dump);
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  std::vector<std::uint16_t> everyIndex;
  for (std::size_t i = 0; i < before.size(); ++i) everyIndex.push_back(static_cast<std::uint16_t>(i));
  EXPECT_EQ(readIndexes(), everyIndex);
  EXPECT_EQ(callsOf(kAlloc, from_).size(), 1u) << "one Memory Device";
  EXPECT_TRUE(callsOf(kDeleteRecord, from_).empty());

  // The array record differs in its device count, to 2, and in nothing else.
  const std::vector<SmbiosBytes> after = table().records();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "record " << i << ", type " << int(smbios::type(before[i])));
    SmbiosBytes expected = before[i];
    if (smbios::type(expected) == kTypeMemoryArray) {
      ASSERT_NE(expected[kDeviceCountOffset], 2) << "the dump's array already reports 2";
      expected[kDeviceCountOffset] = 2;
      expected[kDeviceCountOffset + 1] = 0;
    }
    EXPECT_EQ(after[i], expected);
  }
  ASSERT_EQ(table().changes().size(), 1u);
  EXPECT_EQ(table().changes()[0].type, kTypeMemoryArray);
  expectPoolBalanced();
}

}  // namespace
}  // namespace emu::test::fixup

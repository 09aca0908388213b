// What the name buffer of a Memory Device holds: the Device Locator widened
// by sign extension, at most 126 characters and a 0 unit, the rest of the
// 255 bytes cleared. The buffer's release is made to return without
// running, so the buffer stays for the test to read; the pool hands out
// junk, so a byte the driver failed to clear shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_records_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAreArray;

// Characters that differ from their neighbours, so a lost or repeated one shows.
std::string varied(std::size_t length) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('!' + i % 94));
  return s;
}

std::string bytesFrom(unsigned first, unsigned last) {
  std::string s;
  for (unsigned b = first; b <= last; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// The 255 bytes: units of the first 126 characters, each byte sign-extended,
// then zeros.
std::vector<std::uint8_t> expectedNameBuffer(const std::string& locator) {
  std::vector<std::uint8_t> out(kNameBufferSize, 0);
  for (std::size_t i = 0; i < locator.size() && i < 126; ++i) {
    const auto unit = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(locator[i])));
    out[2 * i] = static_cast<std::uint8_t>(unit);
    out[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  return out;
}

struct NameCase {
  const char* name;
  std::string locator;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

const NameCase kNameCases[] = {
    {"Short", "DIMMA1"},
    {"Exactly126", varied(126)},
    {"CutAt126From127", varied(127)},
    {"CutAt126From255", varied(255)},
    {"LongerThanTheWorkingBuffer", varied(300)},
    {"Bytes80To8F", bytesFrom(0x80, 0x8F) + "DIMMA2"},
    {"BytesF0ToFF", "DIMMA2" + bytesFrom(0xF0, 0xFF)},
    {"Bytes80ToFF", bytesFrom(0x80, 0xFF)},
    {"Bytes01To7F", bytesFrom(0x01, 0x7F)},
};

class NameBufferTest : public MemoryRecordsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameBufferTest, HoldsTheWidenedLocator) {
  const NameCase& c = GetParam();
  startWith({memoryDevice(0x12, c.locator), endOfTable(0x30)});
  // The name buffer comes from pool as firmware hands it out, uncleared
  // (kUnclearedPoolByte): a byte the fix-up does not write shows below.
  failNext(kFree, efi64::kSuccess);  // the first release is the name buffer's
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  EXPECT_THAT(machine().errors(), ::testing::ElementsAre());
  const auto outstanding = machine().outstandingPoolByOwner();
  ASSERT_TRUE(outstanding.contains(std::string(kDriver)));
  const std::vector<PoolBuffer>& kept = outstanding.at(std::string(kDriver));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size, kNameBufferSize);
  EXPECT_EQ(kept[0].memoryType, kBootServicesData);
  ASSERT_FALSE(callsOf(kFree, from_).empty());
  EXPECT_EQ(callsOf(kFree, from_)[0].args[0], kept[0].address);
  EXPECT_THAT(machine().read(kept[0].address, kNameBufferSize), ElementsAreArray(expectedNameBuffer(c.locator)));
  EXPECT_TRUE(callsOf(kDeleteRecord, from_).empty()) << "no such name is a removed slot";
}

INSTANTIATE_TEST_SUITE_P(Locators, NameBufferTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emu::test::fixup

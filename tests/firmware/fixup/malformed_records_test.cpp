// Record copies that the platform hands out malformed. Every copy ends at a
// guard page, so a read or write past its Size bytes faults; the driver
// handles each copy within its bounds, releases it and goes on with the
// next index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "memory_records_fixture.hpp"

namespace emu::test::fixup {
namespace {

using ::testing::ElementsAreArray;

// `size` bytes: as much of the header (type, length, handle) as fits, then zeros.
SmbiosBytes raw(std::uint8_t type, std::uint8_t length, std::uint16_t handle, std::size_t size) {
  const SmbiosBytes header = {type, length, static_cast<std::uint8_t>(handle), static_cast<std::uint8_t>(handle >> 8)};
  SmbiosBytes out(size, 0);
  std::copy_n(header.begin(), std::min(size, header.size()), out.begin());
  return out;
}

// A Memory Device whose formatted area (Length 0x28) holds `locator` at
// 0x10 and is followed by exactly `tail`, whatever it is.
SmbiosBytes device(std::uint8_t locator, std::string_view tail) {
  SmbiosBytes out = raw(kTypeMemoryDevice, 0x28, 0x12, 0x28);
  out[kLocatorOffset] = locator;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

SmbiosBytes withLocator(SmbiosBytes bytes, std::uint8_t locator) {
  bytes[kLocatorOffset] = locator;
  return bytes;
}

struct MalformedCase {
  const char* name;
  SmbiosBytes copy;
  std::vector<std::string_view> handling;  // the calls between its read and the next
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

using namespace std::string_view_literals;

const MalformedCase kMalformedCases[] = {
    {"OneByte", raw(kTypeMemoryArray, 0, 0, 1), {kFree}},
    {"ShorterThanTheHeader", raw(kTypeMemoryDevice, 0x28, 0x12, 3), {kFree}},
    {"ShortEndOfTableDoesNotEndTheWalk", raw(kTypeEndOfTable, 4, 0x31, 3), {kFree}},
    {"ArrayWithoutTheCount", raw(kTypeMemoryArray, 0x17, 0x10, 0x0D), {kFree}},
    {"ArrayWithHalfTheCount", raw(kTypeMemoryArray, 0x17, 0x10, 0x0E), {kFree}},
    {"ArrayJustHoldingTheCount", raw(kTypeMemoryArray, 0x17, 0x10, 0x0F), {kWrite, kFree}},
    {"DeviceWithoutTheLocator", raw(kTypeMemoryDevice, 0x28, 0x12, 0x10), {kFree}},
    {"DeviceLengthPastItsSize", withLocator(raw(kTypeMemoryDevice, 0x28, 0x12, 0x20), 1), {kFree}},
    {"DeviceWithoutAStringSet", device(1, ""), {kFree}},
    {"UnterminatedLocator", device(1, "DIMMA2"), {kFree}},
    {"LocatorBeyondAnUnendedSet", device(3, "Bank\0DIMMA2\0"sv), {kFree}},
    {"LocatorBeforeAnUnterminatedString", device(1, "DIMMA2\0Bank"sv), {kAlloc, kDelete, kFree, kFree}},
};

class MalformedRecordTest : public MemoryRecordsTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRecordTest, HandledWithinItsSizeAndReleased) {
  const MalformedCase& c = GetParam();
  SmbiosTable records;
  records.appendRaw(c.copy);
  records.append(endOfTable(0x30));
  startWith(std::move(records));
  EXPECT_EQ(fixMemoryRecords(), efi64::kSuccess);

  std::vector<std::string_view> expected = {kLocate, kRead};
  expected.insert(expected.end(), c.handling.begin(), c.handling.end());
  expected.insert(expected.end(), {kRead, kFree});
  EXPECT_THAT(calls(), ElementsAreArray(expected));
  for (const ServiceCall& w : callsOf(kWriteRecord, from_)) EXPECT_EQ(w.args[2] & 0xFFFF, c.copy.size());
  expectPoolBalanced();
}

INSTANTIATE_TEST_SUITE_P(Copies, MalformedRecordTest, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emu::test::fixup

// BoardHookPpi as another PEI module finds and calls it after BoardPei ran:
// ten slots, three operations, the rest null.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_pei_fixture.hpp"

namespace emu::test::boardpei {
namespace {

class BoardHookPpiTest : public BoardPeiFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(start(), efi32::kSuccess);
    // Looked up through the LocatePpi service, as a consumer does.
    const std::uint64_t guid = placeGuid(machine(), kBoardHookPpiGuid);
    const std::uint64_t out = machine().allocateTable(8, 4);
    ASSERT_EQ(
        machine().call(services().serviceAddress("LocatePpi"), {services().servicesPointer(), guid, 0, out, out + 4}),
        efi32::kSuccess);
    descriptor = machine().read32(out);
    table = machine().read32(out + 4);
  }
  std::uint64_t slot(unsigned n) { return machine().read32(table + board::kBoardHookPpiSlotSize * n); }

  std::uint64_t descriptor = 0;
  std::uint64_t table = 0;
};

TEST_F(BoardHookPpiTest, LookupYieldsTheImageTableThroughTheModuleDescriptor) {
  EXPECT_EQ(table, symbol("BoardHookPpi"));
  ASSERT_EQ(modulePool().size(), 1u);
  EXPECT_EQ(descriptor, modulePool()[0].address);
}

TEST_F(BoardHookPpiTest, OnlySlotsZeroThreeAndFourHoldOperations) {
  EXPECT_EQ(slot(0), symbol("PeiHookReturnFalse"));
  EXPECT_EQ(slot(3), symbol("PeiHookGetRecord"));
  EXPECT_EQ(slot(4), symbol("PeiHookReturnTrue"));
  for (unsigned n : {1u, 2u, 5u, 6u, 7u, 8u, 9u}) {
    SCOPED_TRACE(::testing::Message() << "slot " << n);
    EXPECT_EQ(slot(n), 0u);
  }
}

// The predicates read no argument, so any argument list will do; only the
// low byte of the result is defined.
TEST_F(BoardHookPpiTest, PredicatesAnswerFalseAndTrueWithAnyArguments) {
  const std::vector<std::vector<std::uint64_t>> argumentLists = {{}, {0xFFFFFFFF}, {1, 2, 3, 4, 5, 6}};
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(::testing::Message() << args.size() << " arguments");
    EXPECT_EQ(machine().call(slot(0), args) & 0xFF, 0u);
    EXPECT_EQ(machine().call(slot(4), args) & 0xFF, 1u);
  }
}

// Four record bytes and the flag, and not one byte around them.
TEST_F(BoardHookPpiTest, GetRecordWritesExactlyTheRecordAndTheFlag) {
  constexpr std::uint8_t kFill = 0xA5;
  constexpr std::size_t kSize = 32, kRecordAt = 8, kFlagAt = 20;
  const std::uint64_t buffer = machine().allocateTable(kSize, 16);
  const std::vector<std::uint8_t> before(kSize, kFill);
  machine().write(buffer, before);

  EXPECT_EQ(machine().call(slot(3), {0xDEADBEEF, 0x12345678, buffer + kRecordAt, buffer + kFlagAt}), efi32::kSuccess);

  std::vector<std::uint8_t> expected = before;
  for (std::size_t i = 0; const std::uint8_t b : {0x0E, 0x1B, 0x01, 0x01}) expected[kRecordAt + i++] = b;
  expected[kFlagAt] = 1;
  EXPECT_EQ(machine().read(buffer, kSize), expected);
  EXPECT_THAT(machine().errors(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace emu::test::boardpei

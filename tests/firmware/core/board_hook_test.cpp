// The BoardHookProtocol table as consumers find it, and its fixed-answer
// slots called with junk in every argument and in the result register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "dxe_core_support.hpp"

namespace emu::test {
namespace {

using ::testing::ElementsAre;

// SetUp starts the driver first because boardHookSlot throws std::logic_error when no table is
// installed. slot() looks the table up again on each use, so it reads what a consumer would get at
// that moment.
class BoardHookTest : public DxeFixture {
 protected:
  void SetUp() override { ASSERT_EQ(start(), efi64::kSuccess); }
  std::uint64_t slot(unsigned i) { return boardHookSlot(*dxe, i); }
};

TEST_F(BoardHookTest, TheInstalledTableIsTheImagesWithSlots3And7Empty) {
  EXPECT_EQ(services().locateProtocol(kBoardHookGuid), symbol("BoardHookProtocol"));
  EXPECT_EQ(slot(3), 0u);
  EXPECT_EQ(slot(7), 0u);
  // Slot 4 is only identified here. It writes through two buffer pointers, so it cannot join the
  // junk-argument cases below.
  EXPECT_EQ(slot(4), symbol("GetOnboardNicAddresses"));
}

struct FixedAnswer {
  unsigned slot;
  const char* function;
  bool boolean;  // only the low byte of the result is defined
  std::uint64_t value;
  friend void PrintTo(const FixedAnswer& c, std::ostream* os) { *os << "slot " << c.slot; }
};

class FixedAnswerTest : public BoardHookTest, public ::testing::WithParamInterface<FixedAnswer> {};

TEST_P(FixedAnswerTest, AnswersTheSameWhateverItIsGiven) {
  const FixedAnswer& c = GetParam();
  // Stops the test before a wrong pointer is called with junk.
  ASSERT_EQ(slot(c.slot), symbol(c.function));
  JunkResultCaller caller(machine());

  // Registers and stack arguments a consumer might pass: none is read, so
  // pointers into unmapped memory must not matter.
  const struct {
    // The low bytes of the three RAX values differ on purpose: 0xFF and 0x0D expose a false that
    // was never written, 0x00 a true that was never written. Six arguments fill the four registers
    // and two stack places.
    std::uint64_t rax;
    std::vector<std::uint64_t> args;
  } junk[] = {
      {0xFFFFFFFFFFFFFFFFull,
       {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
        0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull}},
      {0xDEADBEEFCAFEF00Dull, {0xDEAD0001, 0xDEAD0002ull << 32, 0x8, 0x18C, 0xBAD0000000000005ull}},
      {0x0123456789ABCD00ull, {}},
  };
  for (const auto& j : junk) {
    SCOPED_TRACE(::testing::Message() << "RAX 0x" << std::hex << j.rax << ", " << std::dec << j.args.size()
                                      << " arguments");
    const std::size_t from = mark();
    const std::uint64_t result = caller.call(slot(c.slot), j.rax, j.args);
    // Slot 5 may leave junk above its low byte, so 0xFFFFFFFFFFFFFF01 passes as true. For slots 0
    // and 2 both checks run, and a result of 0xFFFFFFFFFFFFFF00 fails the second.
    if (c.boolean) EXPECT_EQ(result & 0xFF, c.value);
    if (c.value == 0 || !c.boolean) EXPECT_EQ(result, c.value) << "a zero result clears the whole register";
    EXPECT_EQ(log.size(), from) << "no service call, no device access";
  }
  EXPECT_THAT(machine().errors(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(Slots, FixedAnswerTest,
                         ::testing::Values(FixedAnswer{0, "DxeHookReturnFalse", true, 0},
                                           FixedAnswer{1, "DxeHookReturnZero", false, 0},
                                           FixedAnswer{2, "DxeHookReturnFalse", true, 0},
                                           FixedAnswer{5, "DxeHookReturnTrue", true, 1},
                                           FixedAnswer{6, "DxeHookReturnZero", false, 0}),
                         [](const auto& info) { return "Slot" + std::to_string(info.param.slot); });

}  // namespace
}  // namespace emu::test

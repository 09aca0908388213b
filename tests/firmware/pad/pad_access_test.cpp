// Pad validation, ownership and input state on the built image: which pad
// registers each PadId reaches (from the device log), what is taken from
// them, and that out arguments keep their contents on every failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pad_fixture.hpp"

namespace emu::test::pad {
namespace {

// A PadId with its register addresses, or none when it is invalid.
struct PadCase {
  std::uint32_t padId;
  Chipset chipset;
  bool valid;
  std::uint64_t ownership = 0;  // its ownership register
  unsigned shift = 0;           // where its 4-bit field starts
  std::uint64_t config = 0;     // its DW0
};

constexpr PadCase kWorkedExamples[] = {
    {0x030A0000, Chipset::H, true, 0xFD6B0020, 0, 0xFD6B0600},
    {0x030A0001, Chipset::H, true, 0xFD6B0020, 4, 0xFD6B0610},
    {0x030A0002, Chipset::H, true, 0xFD6B0020, 8, 0xFD6B0620},
    {0x030A0003, Chipset::H, true, 0xFD6B0020, 12, 0xFD6B0630},
    {0x030A0007, Chipset::H, true, 0xFD6B0020, 28, 0xFD6B0670},  // last pad of the first register
    {0x030A0008, Chipset::H, true, 0xFD6B0024, 0, 0xFD6B0680},   // first pad of the second
    {0x030A0013, Chipset::H, true, 0xFD6B0028, 12, 0xFD6B0730},
    {0x030A0017, Chipset::H, true, 0xFD6B0028, 28, 0xFD6B0770},   // last pad of GPP_K
    {0x030A0018, Chipset::H, false},                              // pad number = PadCount 24
    {0x030A0100, Chipset::H, false},                              // pad number 0x100: all 16 bits count
    {0x030D0008, Chipset::H, true, 0xFD6B0050, 0, 0xFD6B0BD0},    // SPI
    {0x030F000B, Chipset::H, false},                              // CPU has 11 pads
    {0x03110000, Chipset::H, false},                              // group index = count 17
    {0x03FF0000, Chipset::H, false},                              // group index: all 8 bits count
    {0x040A0000, Chipset::H, false},                              // LP chipset code on H
    {0x130A0000, Chipset::H, false},                              // chipset code: all 8 bits count
    {0x04010019, Chipset::LP, true, 0xFD6E003C, 4, 0xFD6E0920},   // GPP_B pad 25
    {0x040A0000, Chipset::LP, true, 0xFD6E0044, 0, 0xFD6E09B0},   // SPI
    {0x040E0005, Chipset::LP, true, 0xFD6A0040, 20, 0xFD6A09E0},  // last pad of HVMOS
    {0x040F0000, Chipset::LP, false},                             // group index = count 15
    {0x030A0002, Chipset::LP, false},                             // H chipset code on LP
};

// An unrecognised chipset is handled with the H table throughout: every H
// case holds unchanged, and an LP PadId is invalid.
std::vector<PadCase> allCases() {
  std::vector<PadCase> cases(std::begin(kWorkedExamples), std::end(kWorkedExamples));
  for (const PadCase& c : kWorkedExamples) {
    if (c.chipset != Chipset::H) continue;
    PadCase u = c;
    u.chipset = Chipset::Unrecognised;
    cases.push_back(u);
  }
  cases.push_back({0x04010019, Chipset::Unrecognised, false});
  return cases;
}

std::vector<PadCase> validCases() {
  std::vector<PadCase> cases;
  for (const PadCase& c : allCases())
    if (c.valid) cases.push_back(c);
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<PadCase>& info) {
  char name[32];
  std::snprintf(name, sizeof name, "%s_%08X", std::string(nameOf(info.param.chipset)).c_str(), info.param.padId);
  return name;
}

constexpr std::uint32_t kDw0WithInput = 0x44000102;

class PadAccessTest : public PadFixture, public ::testing::WithParamInterface<PadCase> {
 protected:
  void SetUp() override { buildFor(GetParam().chipset); }

  // Pad register accesses only (an unrecognised chipset also reads the
  // device ID at every detection; those reads must be the only others).
  std::vector<Access> padAccesses(const std::vector<Access>& all) {
    std::size_t deviceIdReads = 0;
    std::vector<Access> out = withoutDeviceIdReads(all, &deviceIdReads);
    if (GetParam().chipset != Chipset::Unrecognised) EXPECT_EQ(deviceIdReads, 0u) << "the series is cached";
    return out;
  }

  // The pad's field holds `field`, every other field of its register 0xF.
  void setOwnershipField(std::uint8_t field) {
    const unsigned s = GetParam().shift;
    hardware->gpio().setRegister(GetParam().ownership, (0xFFFFFFFFu & ~(0xFu << s)) | (std::uint32_t{field} << s));
  }
};

TEST_P(PadAccessTest, ValidatePad) {
  const std::uint64_t result = call("ValidatePad", {GetParam().padId});
  if (GetParam().valid)
    EXPECT_EQ(result & 0xFF, 1u);
  else
    EXPECT_EQ(result, 0u) << "FALSE clears the whole result";
  // A UINT32 argument: the upper half of its register is not part of it.
  EXPECT_EQ(call("ValidatePad", {0xFFFFFFFF00000000ull | GetParam().padId}) & 0xFF, result & 0xFF);
}

TEST_P(PadAccessTest, HostOwnedPadIsReadFromItsTwoRegisters) {
  const PadCase& c = GetParam();
  if (c.valid) {
    setOwnershipField(0);
    hardware->gpio().setRegister(c.config, kDw0WithInput);
  }
  const OutCall r = callWithOut("ReadPadInput", c.padId);
  if (c.valid) {
    EXPECT_EQ(r.status, efi64::kSuccess);
    EXPECT_EQ(r.out, 1u);
    EXPECT_EQ(padAccesses(r.accesses), padReads({c.ownership, c.config}));
  } else {
    EXPECT_EQ(r.status, efi64::kInvalidParameter);
    EXPECT_EQ(r.out, kSentinel);
    EXPECT_EQ(padAccesses(r.accesses), std::vector<Access>{});
  }
}

TEST_P(PadAccessTest, ReadPadOwner) {
  const PadCase& c = GetParam();
  if (c.valid) setOwnershipField(2);
  const OutCall r = callWithOut("ReadPadOwner", c.padId);
  if (c.valid) {
    EXPECT_EQ(r.status, efi64::kSuccess);
    EXPECT_EQ(r.out, 2u);
    EXPECT_EQ(padAccesses(r.accesses), padReads({c.ownership}));
  } else {
    EXPECT_EQ(r.status, efi64::kInvalidParameter);
    EXPECT_EQ(r.out, kSentinel);
    EXPECT_EQ(padAccesses(r.accesses), std::vector<Access>{});
  }
}

INSTANTIATE_TEST_SUITE_P(PadIds, PadAccessTest, ::testing::ValuesIn(allCases()), caseName);

// The same, for the PadIds that pass validation.
class ValidPadTest : public PadAccessTest {};

TEST_P(ValidPadTest, PadNotOwnedIsNotReadFurther) {
  const PadCase& c = GetParam();
  hardware->gpio().setRegister(c.ownership, 1u << c.shift);
  hardware->gpio().setRegister(c.config, kDw0WithInput);

  const OutCall r = callWithOut("ReadPadInput", c.padId);
  EXPECT_EQ(r.status, efi64::kUnsupported);
  EXPECT_EQ(r.out, kSentinel);
  EXPECT_EQ(padAccesses(r.accesses), padReads({c.ownership}));
}

TEST_P(ValidPadTest, ReadPadDw0ReturnsTheWholeRegister) {
  const PadCase& c = GetParam();
  hardware->gpio().setRegister(c.config, 0x8765432Eu);
  std::vector<Access> accesses;
  EXPECT_EQ(callLogged("ReadPadDw0", {c.padId}, accesses) & 0xFFFFFFFFu, 0x8765432Eu);
  EXPECT_EQ(padAccesses(accesses), padReads({c.config}));
}

INSTANTIATE_TEST_SUITE_P(PadIds, ValidPadTest, ::testing::ValuesIn(validCases()), caseName);

// Pad 2 of GPP_K on the H series: its field is bits 11:8 of 0xFD6B0020.
constexpr std::uint32_t kPad2 = 0x030A0002;
constexpr std::uint64_t kPad2Ownership = 0xFD6B0020;
constexpr std::uint64_t kPad2Config = 0xFD6B0620;

class Pad2Test : public PadFixture {
 protected:
  void SetUp() override { buildFor(Chipset::H); }
};

// Only the low two bits of the pad's 4-bit field are its ownership code.
TEST_F(Pad2Test, OwnershipCodeIsTheLowTwoBitsOfThePadsField) {
  struct Case {
    std::uint32_t reg;
    std::uint32_t code;
  };
  constexpr Case kCases[] = {
      {0x00000000, 0}, {0x00000100, 1}, {0x00000200, 2},
      {0x00000300, 3}, {0x00000400, 0},  // bit 10: in the field, above its low two bits
      {0x00000800, 0}, {0x00000C00, 0}, {0x00000F00, 3},
      {0x00000D00, 1}, {0xFFFFF0FF, 0},  // every other pad's field set
      {0xFFFFFEFF, 2}, {0x000000FF, 0}, {0x0000F000, 0},
  };
  hardware->gpio().setRegister(kPad2Config, kDw0WithInput);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "ownership register 0x" << std::hex << c.reg);
    hardware->gpio().setRegister(kPad2Ownership, c.reg);

    const OutCall owner = callWithOut("ReadPadOwner", kPad2);
    EXPECT_EQ(owner.status, efi64::kSuccess);
    EXPECT_EQ(owner.out, c.code) << "the whole UINT32 is written";

    const OutCall input = callWithOut("ReadPadInput", kPad2);
    if (c.code == 0) {
      EXPECT_EQ(input.status, efi64::kSuccess);
      EXPECT_EQ(input.out, 1u);
      EXPECT_EQ(input.accesses, padReads({kPad2Ownership, kPad2Config}));
    } else {
      EXPECT_EQ(input.status, efi64::kUnsupported);
      EXPECT_EQ(input.out, kSentinel);
      EXPECT_EQ(input.accesses, padReads({kPad2Ownership}));
    }
  }
}

// The input state is bit 1 of DW0, written as a whole UINT32 0 or 1.
TEST_F(Pad2Test, InputStateIsBitOneOfDw0) {
  struct Case {
    std::uint32_t dw0;
    std::uint32_t input;
  };
  constexpr Case kCases[] = {
      {0x00000002, 1}, {0xFFFFFFFD, 0}, {0xFFFFFFFF, 1}, {0x00000001, 0}, {0x00000004, 0}, {0x00000000, 0},
  };
  hardware->gpio().setRegister(kPad2Ownership, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "DW0 0x" << std::hex << c.dw0);
    hardware->gpio().setRegister(kPad2Config, c.dw0);
    const OutCall r = callWithOut("ReadPadInput", kPad2);
    EXPECT_EQ(r.status, efi64::kSuccess);
    EXPECT_EQ(r.out, c.input);
  }
}

// The validation steps run in order and stop at the first that fails. On
// an unrecognised chipset each detection reads the device ID, so the reads
// show how far ValidatePad got: step 1 detects, step 2 detects again through
// SelectPadGroupTable, step 3 only reads the table.
using PadValidationOrderTest = PadFixture;

TEST_F(PadValidationOrderTest, StopsAtTheFirstFailedStep) {
  struct Case {
    std::uint32_t padId;
    bool valid;
    std::size_t deviceIdReads;
  };
  constexpr Case kCases[] = {
      {0x04FF0000, false, 1},  // wrong chipset code: the table is never consulted
      {0x03110000, false, 2},  // group index out of range
      {0x030A0018, false, 2},  // pad number out of range
      {0x030A0017, true, 2},
  };
  buildFor(Chipset::Unrecognised);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "PadId 0x" << std::hex << c.padId);
    std::vector<Access> accesses;
    const std::uint64_t result = callLogged("ValidatePad", {c.padId}, accesses);
    EXPECT_EQ(result & 0xFF, c.valid ? 1u : 0u);
    EXPECT_EQ(accesses, std::vector<Access>(c.deviceIdReads, deviceIdRead()));
  }
}

// The code reads the group record from the image at every call, takes the
// low 8 bits of PortId and forms each offset modulo 0x10000, so a record
// whose offsets run past 0xFFFF wraps within its own port. The patched
// PortId 0x026A shows both faults: a carry out of the offset would change
// port 0x6A (bit 0 clear), and its bit 9 lands on a clear bit of the window
// base if the PortId is not cut to 8 bits.
class PatchedGroupRecordTest : public PadFixture {
 protected:
  void SetUp() override {
    buildFor(Chipset::H);
    const std::uint64_t gppK = symbol("HPadGroupTable") + 10 * board::kPadGroupRecordSize;
    machine().write16(gppK + 0, 0x026A);   // PortId
    machine().write16(gppK + 2, 0xFFFC);   // OwnershipOffset
    machine().write16(gppK + 26, 0xFFF0);  // ConfigBaseOffset
    machine().write16(gppK + 28, 9);       // PadCount
  }
};

TEST_F(PatchedGroupRecordTest, OffsetsWrapWithinThePort) {
  struct Case {
    std::uint32_t padId;
    std::uint64_t ownership, config;
  };
  constexpr Case kCases[] = {
      {0x030A0000, 0xFD6AFFFC, 0xFD6AFFF0},
      {0x030A0001, 0xFD6AFFFC, 0xFD6A0000},  // 0xFFF0 + 0x10 wraps
      {0x030A0008, 0xFD6A0000, 0xFD6A0070},  // 0xFFFC + 4 and 0xFFF0 + 0x80 wrap
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "PadId 0x" << std::hex << c.padId);
    hardware->gpio().setRegister(c.ownership, 0);
    hardware->gpio().setRegister(c.config, 2);
    const OutCall r = callWithOut("ReadPadInput", c.padId);
    EXPECT_EQ(r.status, efi64::kSuccess);
    EXPECT_EQ(r.out, 1u);
    EXPECT_EQ(r.accesses, padReads({c.ownership, c.config}));
  }
}

TEST_F(PatchedGroupRecordTest, ValidationFollowsThePadCount) {
  EXPECT_EQ(call("ValidatePad", {0x030A0008}) & 0xFF, 1u);
  EXPECT_EQ(call("ValidatePad", {0x030A0009}), 0u);
  const OutCall r = callWithOut("ReadPadInput", 0x030A0009);
  EXPECT_EQ(r.status, efi64::kInvalidParameter);
  EXPECT_EQ(r.out, kSentinel);
  EXPECT_TRUE(r.accesses.empty());
}

// A platform tool patching a row may write offsets that are not multiples
// of 4: every bit of each offset reaches the address, also after a wrap
// past 0xFFFF. The register reads are 32 bits wide at those exact
// addresses, unaligned as they are.
TEST_F(PadFixture, OddOffsetsOfAPatchedRecordReachTheAddressBitForBit) {
  struct Case {
    std::uint16_t ownershipOffset, configBaseOffset;
    std::uint32_t padId;
    std::uint64_t ownership, config;
  };
  constexpr Case kCases[] = {
      {0x0021, 0x0603, 0x030A0000, 0xFD6A0021, 0xFD6A0603},
      {0x0021, 0x0603, 0x030A0009, 0xFD6A0025, 0xFD6A0693},
      {0x0102, 0x0A0E, 0x030A0001, 0xFD6A0102, 0xFD6A0A1E},
      {0xFFFF, 0xFFF1, 0x030A0008, 0xFD6A0003, 0xFD6A0071},  // 0xFFFF + 4 and 0xFFF1 + 0x80 wrap
  };
  buildFor(Chipset::H);
  const std::uint64_t gppK = symbol("HPadGroupTable") + 10 * board::kPadGroupRecordSize;
  machine().write16(gppK + 0, 0x006A);  // PortId
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "offsets 0x" << std::hex << c.ownershipOffset << ", 0x" << c.configBaseOffset
                                      << ", PadId 0x" << c.padId);
    machine().write16(gppK + 2, c.ownershipOffset);
    machine().write16(gppK + 26, c.configBaseOffset);
    // The host owns the pad and its input is 1: the bytes each read takes,
    // from the dword that holds the first of them and the next.
    const auto dword = [](std::uint64_t address) { return address & ~std::uint64_t{3}; };
    const auto shift = [](std::uint64_t address) { return 8 * static_cast<unsigned>(address & 3); };
    hardware->gpio().setRegister(dword(c.ownership), 0);
    hardware->gpio().setRegister(dword(c.ownership) + 4, 0);
    hardware->gpio().setRegister(dword(c.config), 2u << shift(c.config));
    hardware->gpio().setRegister(dword(c.config) + 4, 0);
    const OutCall r = callWithOut("ReadPadInput", c.padId);
    EXPECT_EQ(r.status, efi64::kSuccess);
    EXPECT_EQ(r.out, 1u);
    EXPECT_EQ(r.accesses, padReads({c.ownership, c.config}));
  }
}

}  // namespace
}  // namespace emu::test::pad

// The system table and the boot services table in guest memory: layout,
// headers, and a trap behind every slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "emu/uefi/boot_services_layout.hpp"
#include "emu/uefi/crc32.hpp"
#include "table_header_check.hpp"
#include "uefi_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;
namespace L = uefi_layout;

using TablesTest = UefiProbe;

TEST_F(TablesTest, TheSystemTablePointsAtTheBootServices) {
  const std::uint64_t st = services.systemTable();
  EXPECT_EQ(machine.read64(st), L::kSystemTableSignature);
  // The offsets and sizes are written out as numbers, so a wrong layout constant in the model
  // cannot hide itself. Offset 12 is the header's size field.
  EXPECT_EQ(machine.read32(st + 12), 0x78u);
  EXPECT_EQ(machine.read64(st + 0x60), services.bootServicesTable());
  EXPECT_EQ(machine.read64(st + 0x58), services.runtimeServicesTable());
  // The vendor field at 0x18 holds a pointer, so it takes a second read to reach the UCS-2 string.
  EXPECT_EQ(machine.readUcs2(machine.read64(st + 0x18)), u"boardemu");
}

// The header CRCs are checked with this CRC-32, so it must be the IEEE one.
TEST(Crc32, GivesTheStandardCheckValue) {
  // Single characters are listed because a string literal would add a terminating zero, a tenth
  // byte that changes the CRC.
  const std::uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32(kCheckInput), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

TEST_F(TablesTest, EachHeaderCarriesItsSizeAndAValidCrc) {
  // The major version is in the upper half and the minor in the lower: 2 and 0x46, which is 70.
  constexpr std::uint32_t kUefi270 = 0x00020046;
  expectTableHeader(machine, services.systemTable(), "IBI SYST", kUefi270, 0x78);
  // 0x178 is 376 bytes: the 24-byte header and 44 slots of 8 bytes.
  expectTableHeader(machine, services.bootServicesTable(), "BOOTSERV", kUefi270, 0x178);
  expectTableHeader(machine, services.runtimeServicesTable(), "RUNTSERV", kUefi270, 0x88);
}

TEST_F(TablesTest, EverySlotHoldsItsOwnTrap) {
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < L::kBootServices.size(); ++i) {
    const std::uint64_t slot = machine.read64(services.bootServicesTable() + 24 + 8 * i);
    EXPECT_EQ(machine.trapName(slot), L::kBootServices[i].name) << "slot " << i;
    seen.insert(slot);
  }
  // A set drops duplicates, so equal sizes mean that no two slots share a trap.
  EXPECT_EQ(seen.size(), L::kBootServices.size());
}

TEST_F(TablesTest, ASlotTheDriverMustNotCallIsAnErrorAndUnsupported) {
  EXPECT_EQ(machine.call(fn("CallStall"), {}), efi::kUnsupported);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("Stall"));
  EXPECT_EQ(log.serviceCalls().back().name, "Stall");
  // The argument is logged even though the service is refused.
  EXPECT_EQ(log.serviceCalls().back().args, std::vector<std::uint64_t>{10});
}

TEST_F(TablesTest, ARuntimeServiceIsAnErrorToo) {
  // GetVariable is slot 6 counted from 0, so its pointer lies at 24 + 8 * 6 = 72. The test calls
  // the trap's address directly, without a guest function in between.
  const std::uint64_t getVariable = machine.read64(services.runtimeServicesTable() + 24 + 8 * 6);
  EXPECT_EQ(machine.call(getVariable, {0, 0, 0, 0, 0}), efi::kUnsupported);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("GetVariable"));
}

}  // namespace
}  // namespace emu::test

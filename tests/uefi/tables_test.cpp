// The system table and the boot services table in guest memory: layout,
// headers, and a trap behind every slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "emu/uefi/boot_services_layout.hpp"
#include "emu/uefi/crc32.hpp"
#include "uefi_fixture.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;
namespace L = uefi_layout;

using TablesTest = UefiProbe;

// Reads the UEFI tables back from guest memory and checks them as a guest driver would find them.
// The fixture supplies the machine, the services whose tables lie in its memory and the call log.
// The tests follow the pointers in the system table, recompute the header checksums, name the trap
// behind each boot service slot, and call refused services to see the returned status and the
// recorded error.
TEST_F(TablesTest, TheSystemTablePointsAtTheBootServices) {
  const std::uint64_t st = services.systemTable();
  EXPECT_EQ(machine.read64(st), L::kSystemTableSignature);
  EXPECT_EQ(machine.read32(st + 12), 0x78u);
  EXPECT_EQ(machine.read64(st + 0x60), services.bootServicesTable());
  EXPECT_EQ(machine.read64(st + 0x58), services.runtimeServicesTable());
  EXPECT_EQ(machine.readUcs2(machine.read64(st + 0x18)), u"boardemu");
}

TEST_F(TablesTest, EachHeaderCarriesItsSizeAndAValidCrc) {
  const struct {
    std::uint64_t table;
    std::uint64_t signature;
    std::uint32_t size;
  } tables[] = {
      {services.systemTable(), L::kSystemTableSignature, 0x78},
      {services.bootServicesTable(), L::kBootServicesSignature, 0x178},
      {services.runtimeServicesTable(), L::kRuntimeServicesSignature, 0x88},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.size);
    EXPECT_EQ(machine.read64(t.table), t.signature);
    EXPECT_EQ(machine.read32(t.table + 12), t.size);
    std::vector<std::uint8_t> bytes = machine.read(t.table, t.size);
    const std::uint32_t stored = machine.read32(t.table + 16);
    // The checksum is defined with its own field, bytes 16 to 19, taken as zero. Only the local
    // copy is cleared.
    for (int i = 16; i < 20; ++i) bytes[i] = 0;
    EXPECT_EQ(crc32(bytes), stored);
  }
}

TEST_F(TablesTest, EverySlotHoldsItsOwnTrap) {
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < L::kBootServices.size(); ++i) {
    // Slots follow the 24-byte header, 8 bytes each, so slot 2 is at offset 40.
    const std::uint64_t slot = machine.read64(services.bootServicesTable() + 24 + 8 * i);
    EXPECT_EQ(machine.trapName(slot), L::kBootServices[i].name) << "slot " << i;
    seen.insert(slot);
  }
  // The set drops repeats, so two slots sharing one trap address would make it smaller.
  EXPECT_EQ(seen.size(), L::kBootServices.size());
}

TEST_F(TablesTest, ASlotTheDriverMustNotCallIsAnErrorAndUnsupported) {
  EXPECT_EQ(machine.call(fn("CallStall"), {}), efi::kUnsupported);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("Stall"));
  EXPECT_EQ(log.serviceCalls().back().name, "Stall");
  // The refused call is still logged with its argument.
  EXPECT_EQ(log.serviceCalls().back().args, std::vector<std::uint64_t>{10});
}

TEST_F(TablesTest, ARuntimeServiceIsAnErrorToo) {
  // Slot 6 lies at 24 + 48 = 72 bytes into the table.
  const std::uint64_t getVariable = machine.read64(services.runtimeServicesTable() + 24 + 8 * 6);
  EXPECT_EQ(machine.call(getVariable, {0, 0, 0, 0, 0}), efi::kUnsupported);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("GetVariable"));
}

}  // namespace
}  // namespace emu::test

// The PEI services table and the IDT convention that leads a module to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pei_fixture.hpp"
#include "table_header_check.hpp"

namespace emu::test {
namespace {

using ::testing::HasSubstr;
namespace L = pei_layout;

using ServicesTableTest = PeiProbe;

// Two steps lead from the IDT to the table: the 32-bit word at idtBase - 4 holds the services
// pointer, and the word at that address holds the table's address.
TEST_F(ServicesTableTest, TheWordBelowTheIdtBaseLeadsToTheServicesTable) {
  EXPECT_EQ(machine.idtBase(), pei.idtBase());
  EXPECT_EQ(machine.read32(pei.idtBase() - 4), pei.servicesPointer());
  EXPECT_EQ(machine.read32(pei.servicesPointer()), pei.servicesTable());
  // The guest reads the IDTR itself and finds the same pointer.
  EXPECT_EQ(machine.call(fn("ServicesFromIdt"), {}), pei.servicesPointer());
  EXPECT_EQ(machine.call(fn("PeiProbeEntry"), {0, pei.servicesPointer()}), efi::kSuccess);
  // A pointer 4 bytes off no longer equals the one found through the IDT, and the entry point must
  // refuse it.
  EXPECT_EQ(machine.call(fn("PeiProbeEntry"), {0, pei.servicesPointer() + 4}), kInvalidParameter32);
}

TEST_F(ServicesTableTest, TheHeaderCarriesSignatureSizeAndCrc) {
  // 0x88 is 136 bytes: the 24-byte header and 28 slots of 4 bytes each.
  expectTableHeader(machine, pei.servicesTable(), "PEI SERV", 0x00010046 /* PI 1.70 */, 0x88);
}

TEST_F(ServicesTableTest, EveryServiceSlotHoldsItsOwnTrapAndTheInterfaceSlotsAreNull) {
  for (std::size_t i = 0; i < L::kPeiServices.size(); ++i) {
    const L::Slot& slot = L::kPeiServices[i];
    SCOPED_TRACE(slot.name);
    const std::uint64_t value = machine.read32(pei.servicesTable() + L::kTableHeaderSize + L::kSlotSize * i);
    if (slot.function)
      EXPECT_EQ(machine.trapName(value), slot.name);
    else
      EXPECT_EQ(value, 0u);
  }
}

TEST_F(ServicesTableTest, AServiceTheModuleMustNotCallIsAnErrorAndUnsupported) {
  // The trap lets the guest go on with an unsupported status, so the recorded error is what
  // exposes the forbidden call.
  EXPECT_EQ(machine.call(fn("CallServiceSlot"), {L::peiServiceOffset("GetBootMode")}), kUnsupported32);
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("GetBootMode"));
}

TEST_F(ServicesTableTest, CallingThroughTheNullCpuIoSlotFaults) {
  try {
    // The CpuIo slot holds 0, so the guest jumps to address 0 and the fetch there faults. No trap
    // is involved, unlike a forbidden service.
    machine.call(fn("CallServiceSlot"), {L::peiServiceOffset("CpuIo")});
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::UnmappedFetch);
    EXPECT_EQ(fault.address(), 0u);
  }
}

TEST_F(ServicesTableTest, AServiceCalledWithAnotherServicesPointerIsAnError) {
  const std::uint64_t out = cell();
  // A service expects the address of the cell that holds the table's address. This passes the
  // table itself, one indirection too few.
  machine.call(pei.serviceAddress("AllocatePool"), {pei.servicesTable(), 8, out});
  ASSERT_EQ(machine.errors().size(), 1u);
  EXPECT_THAT(machine.errors()[0], HasSubstr("services pointer"));
}

}  // namespace
}  // namespace emu::test

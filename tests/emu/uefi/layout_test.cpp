// The emulator's own slot offsets against the firmware's EFI_BOOT_SERVICES
// and EFI_SYSTEM_TABLE: both sides of every call must agree. The firmware
// header is freestanding, so this one translation unit can include it.
#include <gtest/gtest.h>

#include <cstddef>

#include "emu/uefi/boot_services_layout.hpp"
#include "uefi_fixture.hpp"
// After the host headers: the firmware header defines UEFI's own type names.
#include "uefi/boot_services.h"

namespace emu::test {
namespace {

namespace L = uefi_layout;

static_assert(sizeof(EFI_BOOT_SERVICES) == L::kBootServicesSize);
static_assert(sizeof(EFI_SYSTEM_TABLE) == L::kSystemTableSize);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == L::kStBootServices);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == L::kStRuntimeServices);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == L::kStFirmwareVendor);

struct FirmwareSlot {
  std::size_t offset;  // in the firmware's EFI_BOOT_SERVICES
  const char* name;
};

#define SLOT(field) \
  FirmwareSlot { offsetof(EFI_BOOT_SERVICES, field), #field }
constexpr FirmwareSlot kFirmwareSlots[] = {
    SLOT(RaiseTPL),
    SLOT(RestoreTPL),
    SLOT(AllocatePool),
    SLOT(FreePool),
    SLOT(CreateEvent),
    SLOT(SignalEvent),
    SLOT(CloseEvent),
    SLOT(InstallProtocolInterface),
    SLOT(UninstallProtocolInterface),
    SLOT(HandleProtocol),
    SLOT(RegisterProtocolNotify),
    SLOT(LoadImage),
    SLOT(StartImage),
    SLOT(Stall),
    SLOT(LocateHandleBuffer),
    SLOT(LocateProtocol),
    SLOT(CopyMem),
    SLOT(SetMem),
    SLOT(CreateEventEx),
};
#undef SLOT

using LayoutTest = UefiProbe;

TEST_F(LayoutTest, EachSlotTheFirmwareNamesHoldsTheTrapOfThatName) {
  for (const FirmwareSlot& slot : kFirmwareSlots) {
    SCOPED_TRACE(slot.name);
    EXPECT_EQ(L::bootServiceOffset(slot.name), slot.offset);
    EXPECT_EQ(machine.trapName(machine.read64(services.bootServicesTable() + slot.offset)), slot.name);
  }
}

}  // namespace
}  // namespace emu::test

// MAC addresses of the two onboard I210 controllers, found below the bridges
// that the platform's port locator names.
#include "board_dxe.h"
#include "hw/mmio.h"

BOARD_EXPORT PORT_LOCATOR_PROTOCOL* PortLocatorCache = nullptr;

namespace {

constexpr UINT32 kI210VendorDevice = 0x15338086;  // vendor 0x8086, device 0x1533
constexpr UINT32 kRegVendorDevice = 0x00;
constexpr UINT32 kRegCommand = 0x04;
constexpr UINT32 kRegBar0 = 0x10;
constexpr UINT32 kRegSubordinateBus = 0x1A;
constexpr UINT8 kCommandIoMemBusMaster = 0x07;
constexpr UINT32 kReceiveAddress0 = 0x5400;  // RAL0, then RAH0
constexpr UINTN kMacBytes = 6;

// Appends the controller below the bridge that `selector` names, if any.
VOID AppendBehindSelector(UINTN selector, UINT8* list) {
  PORT_LOCATOR_PROTOCOL* locator = GetPortLocator();
  if (locator == nullptr) return;
  UINT16 bridge = static_cast<UINT16>(locator->LocatePort(selector));
  UINT8 bus = hw::Read8(PciConfigAddress(bridge, kRegSubordinateBus));
  AppendNicAddress(static_cast<UINT16>(bus << 8), list);
}

}  // namespace

BOARD_EXPORT PORT_LOCATOR_PROTOCOL* GetPortLocator() {
  if (PortLocatorCache != nullptr) return PortLocatorCache;
  VOID* iface = nullptr;
  if (EFI_ERROR(BoardBootServices->LocateProtocol(&PortLocatorProtocolGuid, nullptr, &iface))) return nullptr;
  PortLocatorCache = static_cast<PORT_LOCATOR_PROTOCOL*>(iface);
  return PortLocatorCache;
}

BOARD_EXPORT EFI_STATUS AppendNicAddress(UINT16 Address, UINT8* List) {
  if (hw::Read32(PciConfigAddress(Address, kRegVendorDevice)) != kI210VendorDevice) return 0;

  UINT8 count = static_cast<UINT8>(List[0] + 1);
  List[0] = count;
  UINT8* entry = List + 1 + kMacBytes * (count - 1);

  // Memory decode must be on while the receive address registers are read;
  // the controller's former command byte is put back afterwards.
  UINTN command = PciConfigAddress(Address, kRegCommand);
  UINT8 saved = hw::Read8(command);
  hw::Write8(command, kCommandIoMemBusMaster);
  UINT32 bar = hw::Read32(PciConfigAddress(Address, kRegBar0)) & ~0xFu;
  UINT32 source = bar + kReceiveAddress0;  // modulo 2^32: only the low BAR dword is used
  BoardBootServices->CopyMem(entry, reinterpret_cast<const VOID*>(static_cast<UINTN>(source)), kMacBytes);
  hw::Write8(command, saved);
  return 0;
}

BOARD_EXPORT EFI_STATUS EFIAPI GetOnboardNicAddresses(UINT8* FirstBuffer, UINT8* SecondBuffer) {
  // The first list lies at byte 3 of the first buffer; bytes 0 to 2 belong
  // to the caller.
  UINT8* first = FirstBuffer + 3;
  first[0] = 0;
  AppendBehindSelector(board::kNicSelectorFirst, first);
  SecondBuffer[0] = 0;
  AppendBehindSelector(board::kNicSelectorSecond, SecondBuffer);
  return EFI_SUCCESS;
}

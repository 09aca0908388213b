// A PEI guest that drives the PEI services model the way a PEI module does:
// the services pointer found below the IDT, InstallPpi, LocatePpi, pool.
#include "hw/mmio.h"
#include "probe.h"
#include "uefi/pei_services.h"

PROBE const EFI_PEI_SERVICES** ServicesFromIdt() {
  return *reinterpret_cast<const EFI_PEI_SERVICES***>(hw::ReadIdtrBase() - sizeof(UINTN));
}

// Returns whether the services pointer handed in is the one below the IDT.
PROBE EFI_STATUS PeiProbeEntry(VOID*, const EFI_PEI_SERVICES** peiServices) {
  return peiServices == ServicesFromIdt() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

PROBE EFI_STATUS InstallList(const EFI_PEI_PPI_DESCRIPTOR* list) {
  const EFI_PEI_SERVICES** services = ServicesFromIdt();
  return (*services)->InstallPpi(services, list);
}

PROBE EFI_STATUS FindPpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  const EFI_PEI_SERVICES** services = ServicesFromIdt();
  return (*services)->LocatePpi(services, guid, instance, descriptor, ppi);
}

PROBE EFI_STATUS AllocateFromPei(UINTN size, VOID** buffer) {
  const EFI_PEI_SERVICES** services = ServicesFromIdt();
  return (*services)->AllocatePool(services, size, buffer);
}

// Reads `size + extra` bytes of a fresh PEI pool buffer of `size` bytes.
PROBE UINTN ReadPastPeiPool(UINTN size, UINTN extra) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(AllocateFromPei(size, &buffer))) return 0;
  UINTN sum = 0;
  for (UINTN i = 0; i < size + extra; ++i) sum += static_cast<const volatile UINT8*>(buffer)[i];
  return sum;
}

// Calls the services slot at byte `offset` with the services pointer alone.
PROBE EFI_STATUS CallServiceSlot(UINTN offset) {
  const EFI_PEI_SERVICES** services = ServicesFromIdt();
  typedef EFI_STATUS (*OneArgService)(const EFI_PEI_SERVICES**);
  OneArgService slot = *reinterpret_cast<OneArgService const*>(reinterpret_cast<const UINT8*>(*services) + offset);
  return slot(services);
}

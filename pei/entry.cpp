// PEI entry: publish BoardHookPpi, then the board settings and lane writes.
#include "board_pei.h"

namespace {
constexpr UINTN kDescriptorFlags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
}

BOARD_EXPORT EFI_STATUS EFIAPI BoardPeiEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
  // The descriptor comes from pool and lives for the rest of the PEI phase;
  // the GUID and the table it points to are constants of this image.
  VOID* memory = nullptr;
  EFI_STATUS status = (*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &memory);
  if (EFI_ERROR(status)) return status;
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_PEI_PPI_DESCRIPTOR* descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(memory);
  descriptor->Flags = kDescriptorFlags;
  descriptor->Guid = &BoardHookPpiGuid;
  descriptor->Ppi = &BoardHookPpi;
  status = (*PeiServices)->InstallPpi(PeiServices, descriptor);
  if (EFI_ERROR(status)) return status;

  ApplyBoardSettings();
  ProgramLaneRegisters();
  return EFI_SUCCESS;
}

// Finds BoardPei's TE image where it lies in a firmware volume, by the file
// name the firmware file tool gives it.
#include "check_peim.h"
#include "module_guids.h"

namespace {

constexpr UINT8 kSectionTe = 0x12;

constexpr EFI_GUID kBoardPeiFileGuid = board::ToEfiGuid(boardfiles::kBoardPeiFile);

}  // namespace

bool FindBoardPeiInVolume(const EFI_PEI_SERVICES** services, VolumeImage* image) {
  for (UINTN instance = 0; instance < 16; ++instance) {
    EFI_PEI_FV_HANDLE volume = nullptr;
    if (EFI_ERROR(FfsFindNextVolume(services, instance, &volume))) break;
    EFI_PEI_FILE_HANDLE file = nullptr;
    if (EFI_ERROR(FfsFindFileByName(services, &kBoardPeiFileGuid, volume, &file))) continue;
    VOID* data = nullptr;
    if (EFI_ERROR(FfsFindSectionData(services, kSectionTe, file, &data))) return false;
    // The 24-bit section size stands in the four bytes before the data.
    const UINT8* header = static_cast<const UINT8*>(data) - 4;
    image->Start = static_cast<const UINT8*>(data);
    image->Size = (header[0] | header[1] << 8 | header[2] << 16) - 4u;
    return true;
  }
  return false;
}

// BoardPeiCheck's parts: the settings interface it installs for BoardPei and
// records calls to, the checks it runs once BoardPei has installed
// BoardHookPpi, and the PEI services beyond those the shared header types.
#pragma once
#include "board/efi_guids.h"
#include "board/layout.h"
#include "expected_firmware_facts.h"
#include "uefi/pei_services.h"

#define CHECK_EXPORT extern "C" __attribute__((used))

typedef VOID* EFI_PEI_FILE_HANDLE;
typedef VOID* EFI_PEI_FV_HANDLE;

// ---- PEI services used here that the shared header leaves untyped ----------

struct EFI_PEI_NOTIFY_DESCRIPTOR;
typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(const EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

EFI_STATUS ReInstallPpi(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* oldPpi,
                        const EFI_PEI_PPI_DESCRIPTOR* newPpi);
EFI_STATUS NotifyPpi(const EFI_PEI_SERVICES** services, const EFI_PEI_NOTIFY_DESCRIPTOR* list);
EFI_STATUS FfsFindNextVolume(const EFI_PEI_SERVICES** services, UINTN instance, EFI_PEI_FV_HANDLE* volume);
EFI_STATUS FfsFindFileByName(const EFI_PEI_SERVICES** services, const EFI_GUID* name, EFI_PEI_FV_HANDLE volume,
                             EFI_PEI_FILE_HANDLE* file);
EFI_STATUS FfsFindSectionData(const EFI_PEI_SERVICES** services, UINT8 type, EFI_PEI_FILE_HANDLE file, VOID** data);

// The services pointer as the PEI Foundation keeps it: in the word below the
// interrupt descriptor table.
const EFI_PEI_SERVICES** ServicesFromIdt();

// ---- the settings interface ------------------------------------------------

constexpr UINT32 kExpectedSettings = expected::kSettingCount;
constexpr UINT32 kRecordedCalls = 32;

// BoardSettingsPpi as this platform stand-in implements it: SetBoardSetting
// at byte 68, then the calls it has received (number, record word), its own
// descriptor and the one whose place it took.
struct RECORDING_SETTINGS_PPI {
  UINT32 Unused[board::kBoardSettingsSetOffset / 4];
  UINTN(EFIAPI* SetBoardSetting)(UINT32 SettingNumber, UINT32 Record);
  UINT32 Count;
  UINT32 Calls[kRecordedCalls][2];
  EFI_PEI_PPI_DESCRIPTOR Own;
  EFI_PEI_PPI_DESCRIPTOR* Displaced;
};
static_assert(__builtin_offsetof(RECORDING_SETTINGS_PPI, SetBoardSetting) == board::kBoardSettingsSetOffset,
              "SetBoardSetting at byte 68");

constexpr EFI_GUID kBoardSettingsPpiGuid = board::ToEfiGuid(board::kBoardSettingsPpiGuid);
constexpr EFI_GUID kBoardHookPpiGuid = board::ToEfiGuid(board::kBoardHookPpiGuid);

// Installs the recording settings interface as the first instance of its
// GUID, which is the one BoardPei takes: when the platform already has an
// interface under that GUID, the recording one takes its place in the PPI
// database until GiveBackSettingsPpi. Returns false (after saying why) when
// it cannot.
bool InstallRecordingSettingsPpi(const EFI_PEI_SERVICES** services);
// The recording interface, while it is the first instance.
RECORDING_SETTINGS_PPI* FindRecordingSettingsPpi(const EFI_PEI_SERVICES** services);
// Puts the platform's interface back in its place.
bool GiveBackSettingsPpi(const EFI_PEI_SERVICES** services, RECORDING_SETTINGS_PPI* ppi);

// ---- the checks ------------------------------------------------------------

// Registered for the installation of BoardHookPpi, run once BoardPei's entry
// point has returned: checks everything and prints the verdict.
CHECK_EXPORT EFI_STATUS EFIAPI OnBoardHookPpi(const EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* notify,
                                              VOID* ppi);

// BoardPei's TE image as it lies in its firmware volume.
struct VolumeImage {
  const UINT8* Start;  // the TE header
  UINT32 Size;         // the TE section's data
};
bool FindBoardPeiInVolume(const EFI_PEI_SERVICES** services, VolumeImage* image);

// ---- output on the debug console -------------------------------------------

// Lines on the debug console port, each starting "BoardPeiCheck: ".
struct DebugLine {
  DebugLine();   // writes the prefix
  ~DebugLine();  // writes the newline
  DebugLine& Text(const char* s);
  DebugLine& Hex(UINT32 value, UINT32 digits);  // "0x" and exactly `digits` digits
  DebugLine& Byte(UINT8 value);                 // two digits
  DebugLine& Decimal(UINT32 value);
  DebugLine(const DebugLine&) = delete;
  DebugLine& operator=(const DebugLine&) = delete;
};

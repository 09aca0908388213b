// The Setup option of the riser card's option ROM, named after the card.
#include "board_dxe.h"

// The texts keep the alignment of their characters (1): without it the
// compiler places every array of 16 bytes or more on 16 bytes, and the gaps
// cost the image a 32-byte block of its file.
BOARD_EXPORT __attribute__((aligned(1))) const CHAR8 SetupStringName[] = "Setup";
BOARD_EXPORT __attribute__((aligned(1))) const CHAR8 TamberlinOptionName[] = "Tamberlin OPROM";
BOARD_EXPORT __attribute__((aligned(1))) const CHAR8 TamberlinOptionHelp[] =
    "Enable or Disable Tamberlin OPROM option.";
BOARD_EXPORT __attribute__((aligned(1))) const CHAR8 QuessockOptionName[] = "Quessock OPROM";
BOARD_EXPORT __attribute__((aligned(1))) const CHAR8 QuessockOptionHelp[] = "Enable or Disable Quessock OPROM option.";

BOARD_EXPORT VOID EFIAPI OnSetupStringReady(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = BoardBootServices;
  VOID* iface = nullptr;
  // Not there yet: the event stays open for the next installation.
  if (EFI_ERROR(bs->LocateProtocol(&SetupStringProtocolGuid, nullptr, &iface)) || iface == nullptr) return;
  bs->CloseEvent(Event);

  // Mask tests, in this order.
  UINT8 code = ReadRiserCode();
  const CHAR8* name;
  const CHAR8* help;
  if ((code & kRiserNoCard) == kRiserNoCard) return;
  if ((code & kRiserTamberlin) == kRiserTamberlin) {
    name = board::Opaque(TamberlinOptionName);
    help = board::Opaque(TamberlinOptionHelp);
  } else if ((code & kRiserQuessock) == kRiserQuessock) {
    name = board::Opaque(QuessockOptionName);
    help = board::Opaque(QuessockOptionHelp);
  } else {
    return;
  }
  SETUP_STRING_PROTOCOL* strings = static_cast<SETUP_STRING_PROTOCOL*>(iface);
  strings->ReplaceSetupString(SetupStringName, board::kSetupStringOptionName, name);
  strings->ReplaceSetupString(SetupStringName, board::kSetupStringOptionHelp, help);
}

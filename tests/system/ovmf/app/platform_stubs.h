// The platform's small interfaces: the port locator that names the bridges
// above the onboard controllers, the Setup string store and the fix-up
// trigger. Each records how the driver used it.
#pragma once
#include "platform_interfaces.h"

namespace port_locator {

// Bridges returned for the selectors 8 and 0x18C.
void Map(UINT16 firstBridge, UINT16 secondBridge);
PORT_LOCATOR_PROTOCOL* Interface();

// The locator answers with bits above the PciAddress set; the driver must
// take the low 16 bits only.
inline constexpr UINT64 kResultNoise = 0x5A5A5A5A00000000ull;
inline constexpr UINT64 kUnknownSelector = 0xFFFF;

struct LocateCall {
  UINT64 Selector;  // the whole register as passed
  EFI_TPL Tpl;
};
UINT32 CallCount();
const LocateCall& Call(UINT32 index);

}  // namespace port_locator

namespace setup_strings {

SETUP_STRING_PROTOCOL* Interface();

struct ReplaceCall {
  char Name[16];
  UINT64 StringId;  // the whole register as passed
  char Text[64];
  bool Cut;  // a string did not fit and was cut
  EFI_TPL Tpl;
};
UINT32 CallCount();
const ReplaceCall& Call(UINT32 index);

}  // namespace setup_strings

namespace fixup_trigger {
// Two distinct instances, one per installation.
FIXUP_TRIGGER_PROTOCOL* Instance(UINT32 which);
}  // namespace fixup_trigger

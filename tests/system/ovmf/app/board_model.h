// What the board's rules make of the hardware that the driver reads: the
// chipset series, the riser code and its consequences, and the controller
// below each bridge that the port locator names. Computed here from the
// registers themselves, read at the driver's own addresses, so that the
// expected outcome follows from the machine and not from the driver's run.
#pragma once
#include "riser_pads.h"
#include "uefi/base.h"

namespace model {

struct Riser {
  UINT16 DeviceId;  // of the LPC bridge, PciAddress 0x00F8
  UINT8 Series;     // 1 H, 2 LP, 0xFF not recognised
  riser::PadRegisters Pads;
  UINT8 Code;
};

// Reads through the board's configuration window, which must be open.
Riser ReadRiser();

enum class Label { None, Tamberlin, Quessock };
Label LabelFor(UINT8 code);
const char* LabelOptionName(Label label);  // nullptr for None
const char* LabelOptionHelp(Label label);

// Instances of the System Slots records that the fix-up deletes, in order.
struct SlotDeletions {
  UINT8 First;
  UINT8 Second;
};
SlotDeletions SlotDeletionsFor(UINT8 code);

struct Nic {
  UINT16 Bridge;
  UINT8 SubordinateBus;
  UINT32 Ids;  // vendor and device of function 0 there
  UINT8 Command;
  bool IsI210() const { return Ids == 0x15338086; }
};

// Reads through the board's configuration window, which must be open.
Nic ReadNic(UINT16 bridge);

}  // namespace model

/*
 * Provides static instances of three small protocols whose functions log their arguments and the
 * caller's TPL for later checks. Calls arrive through the interface tables, and the accessors read
 * the logs back. The counters run on past the end of the arrays, so surplus calls still show in
 * CallCount. Until Map is called, both known selectors answer 0xFFFF.
 */
#include "platform_stubs.h"

#include "board/layout.h"
#include "service_trace.h"
#include "wrong_member.h"

namespace port_locator {
namespace {

constexpr UINT32 kMaxCalls = 16;
constinit UINT16 gFirst = 0xFFFF;
constinit UINT16 gSecond = 0xFFFF;
constinit LocateCall gCalls[kMaxCalls] = {};
constinit UINT32 gCount = 0;

// With the first bridge mapped to 0x00E0, its selector returns 0x5A5A5A5A000000E0.
UINTN EFIAPI LocatePort(UINTN selector) {
  if (gCount < kMaxCalls) gCalls[gCount] = LocateCall{selector, trace::CurrentTpl()};
  ++gCount;
  UINT64 bridge = kUnknownSelector;
  if (selector == board::kNicSelectorFirst) bridge = gFirst;
  if (selector == board::kNicSelectorSecond) bridge = gSecond;
  return kResultNoise | bridge;
}

// Each trap number is the interface's number times 16 plus the member's index, which tells the
// slots apart.
constinit PORT_LOCATOR_PROTOCOL gInterface = {
    {wrong_member::Trap<wrong_member::kPortLocator * 16 + 0>, wrong_member::Trap<wrong_member::kPortLocator * 16 + 1>,
     wrong_member::Trap<wrong_member::kPortLocator * 16 + 2>},
    LocatePort,
};

}  // namespace

void Map(UINT16 firstBridge, UINT16 secondBridge) {
  gFirst = firstBridge;
  gSecond = secondBridge;
}
PORT_LOCATOR_PROTOCOL* Interface() { return &gInterface; }
UINT32 CallCount() { return gCount; }
// An index past the array yields the last slot instead of reading outside it.
const LocateCall& Call(UINT32 index) { return gCalls[index < kMaxCalls ? index : kMaxCalls - 1]; }

}  // namespace port_locator

namespace setup_strings {
namespace {

constexpr UINT32 kMaxCalls = 8;
constinit ReplaceCall gCalls[kMaxCalls] = {};
constinit UINT32 gCount = 0;

// Returns true when the text was cut. A capacity of 16 keeps 15 characters and the terminator; a
// null source gives an empty string that does not count as cut.
bool CopyText(char* to, UINTN capacity, const CHAR8* from) {
  UINTN n = 0;
  for (; from != nullptr && from[n] != 0 && n + 1 < capacity; ++n) to[n] = from[n];
  to[n] = 0;
  return from != nullptr && from[n] != 0;
}

EFI_STATUS EFIAPI ReplaceSetupString(const CHAR8* name, UINTN stringId, const CHAR8* text) {
  if (gCount < kMaxCalls) {
    // The strings are copied during the call, so the log does not depend on how long the caller
    // keeps them.
    ReplaceCall& c = gCalls[gCount];
    bool cutName = CopyText(c.Name, sizeof(c.Name), name);
    bool cutText = CopyText(c.Text, sizeof(c.Text), text);
    c.Cut = cutName || cutText;
    c.StringId = stringId;
    c.Tpl = trace::CurrentTpl();
  }
  ++gCount;
  return EFI_SUCCESS;
}

constinit SETUP_STRING_PROTOCOL gInterface = {
    wrong_member::Trap<wrong_member::kSetupString * 16 + 0>,
    ReplaceSetupString,
};

}  // namespace

SETUP_STRING_PROTOCOL* Interface() { return &gInterface; }
UINT32 CallCount() { return gCount; }
const ReplaceCall& Call(UINT32 index) { return gCalls[index < kMaxCalls ? index : kMaxCalls - 1]; }

}  // namespace setup_strings

namespace fixup_trigger {
namespace {
constinit FIXUP_TRIGGER_PROTOCOL gInstances[2] = {{1}, {2}};
}
// Only the low bit counts, so 2 selects the first instance again.
FIXUP_TRIGGER_PROTOCOL* Instance(UINT32 which) { return &gInstances[which & 1]; }
}  // namespace fixup_trigger

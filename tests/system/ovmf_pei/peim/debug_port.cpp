// Line output on the debug console I/O port (QEMU's isa-debugcon at 0x402).
#include "check_peim.h"

namespace {

constexpr UINT16 kDebugPort = 0x402;

void Out(char c) { __asm__ __volatile__("outb %0, %1" : : "a"(c), "Nd"(kDebugPort)); }

void OutHexDigit(UINT32 v) { Out(static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10)); }

}  // namespace

DebugLine::DebugLine() { Text("BoardPeiCheck: "); }
// A temporary DebugLine ends its line with the statement; a named one ends it at the end of its
// scope.
DebugLine::~DebugLine() { Out('\n'); }

DebugLine& DebugLine::Text(const char* s) {
  while (*s != 0) Out(*s++);
  return *this;
}

DebugLine& DebugLine::Hex(UINT32 value, UINT32 digits) {
  Text("0x");
  // Goes from the highest digit down and drops what lies above: Hex(0x1234, 2) prints 0x34. digits
  // must not exceed 8, the width of value.
  for (UINT32 i = digits; i-- > 0;) OutHexDigit((value >> (4 * i)) & 0xF);
  return *this;
}

DebugLine& DebugLine::Byte(UINT8 value) {
  OutHexDigit(value >> 4);
  OutHexDigit(value & 0xF);
  return *this;
}

DebugLine& DebugLine::Decimal(UINT32 value) {
  // Ten digits hold the largest value, 4294967295.
  char digits[10];
  UINT32 n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) Out(digits[--n]);
  return *this;
}

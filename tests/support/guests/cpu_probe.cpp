// A guest that exercises the CPU binding alone: calls in both directions,
// access widths, faults of every kind and a loop that never ends. Built for
// both IA-32 and x64.
#include "hw/mmio.h"
#include "probe.h"

typedef UINTN (*SixArgFunction)(UINTN, UINTN, UINTN, UINTN, UINTN, UINTN);

PROBE EFI_STATUS ProbeEntry(VOID*, VOID*) { return EFI_SUCCESS; }

// Seven arguments in (a frame with stack arguments in both ABIs), six out in
// reverse order; the +1 shows that the callee's result came back.
PROBE UINTN ForwardSix(SixArgFunction function, UINTN a, UINTN b, UINTN c, UINTN d, UINTN e, UINTN f) {
  return function(f, e, d, c, b, a) + 1;
}

PROBE UINTN AddOne(UINTN x) { return x + 1; }

typedef UINTN (*ThreeArgFunction)(UINTN, UINTN, UINTN);

// `count` calls of `function`, one after the other, each with three
// arguments: a loop whose own work is a few instructions per call.
PROBE UINTN CallRepeatedly(ThreeArgFunction function, UINTN count) {
  UINTN sum = 0;
  for (UINTN i = 0; i < count; ++i) sum += function(i, count, sum);
  return sum;
}

// Calls a function of no arguments through a pointer.
PROBE UINTN CallPointer(UINTN (*function)()) { return function(); }

struct WidthResults {
  UINT32 read8;
  UINT32 read16;
  UINT32 read32;
  UINT32 read32Unaligned;
  UINT64 read64;
  UINT64 read64Unaligned;
};

// One load of each width, in this order, at fixed offsets from `base`.
PROBE void ReadWidths(UINTN base, WidthResults* out) {
  out->read8 = hw::Read8(base + 0x01);
  out->read16 = hw::Read16(base + 0x02);
  out->read32 = hw::Read32(base + 0x04);
  out->read32Unaligned = hw::Read32(base + 0x11);
#if defined(__x86_64__)
  out->read64 = *reinterpret_cast<volatile UINT64*>(base + 0x08);
  out->read64Unaligned = *reinterpret_cast<volatile UINT64*>(base + 0x23);
#endif
}

// One store of each width, in this order, at the same offsets.
PROBE void WriteWidths(UINTN base) {
  hw::Write8(base + 0x01, 0xA1);
  hw::Write16(base + 0x02, 0xB2B3);
  hw::Write32(base + 0x04, 0xC4C5C6C7u);
  hw::Write32(base + 0x11, 0xD8D9DADBu);
#if defined(__x86_64__)
  *reinterpret_cast<volatile UINT64*>(base + 0x08) = 0xE0E1E2E3E4E5E6E7ull;
  *reinterpret_cast<volatile UINT64*>(base + 0x23) = 0xF0F1F2F3F4F5F6F7ull;
#endif
}

// Byte loads from p[0] to p[count - 1].
PROBE UINTN SumBytes(const UINT8* p, UINTN count) {
  UINTN sum = 0;
  for (UINTN i = 0; i < count; ++i) sum += reinterpret_cast<const volatile UINT8*>(p)[i];
  return sum;
}

PROBE void StoreByte(UINTN address, UINT8 value) { *reinterpret_cast<volatile UINT8*>(address) = value; }

// A loop of `count` rounds that the optimizer cannot drop.
PROBE UINTN CountDown(UINTN count) {
  while (count) {
    __asm__ __volatile__("" : "+r"(count));
    --count;
  }
  return count;
}

PROBE void Spin() {
  for (;;) __asm__ __volatile__("");
}

PROBE void Undefined() { __builtin_trap(); }

PROBE void Breakpoint() { __asm__ __volatile__("int3"); }

// The base of the IDT as the processor holds it.
PROBE UINTN IdtBase() { return hw::ReadIdtrBase(); }

// Read-only data, and writable data that starts with a ret.
PROBE const UINT8 ProbeConstant[16] = {0x10, 0x11, 0x12, 0x13};
PROBE UINT8 ProbeData[16] = {0xC3};

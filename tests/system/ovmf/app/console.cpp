/*
 * Builds lines of text in fixed buffers, sends each to the debug console port and keeps the tally
 * of passed and failed checks. A Check collects its detail in a Line, Finish prints the verdict
 * and counts it, and EndRun turns the totals into the exit value, so each check has to be finished
 * before EndRun.
 */
#include "console.h"

#include "port_io.h"
#include "uefi_protocols.h"

namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINT16 kDebugExitPort = 0xF4;
// QEMU exits with (value << 1) | 1: 65 for a run that passed, 67 otherwise.
constexpr UINT32 kExitPassed = 0x20;
constexpr UINT32 kExitFailed = 0x21;

constinit UINT32 gPassed = 0;
constinit UINT32 gFailed = 0;

// A line goes out in one piece with interrupts off, so that nothing another
// handler prints can land inside it.
void WriteConsole(const char* text, UINTN count) {
  UINT64 flags;
  __asm__ __volatile__("pushfq; popq %0; cli" : "=r"(flags) : : "memory");
  __asm__ __volatile__("rep outsb" : "+S"(text), "+c"(count) : "d"(kDebugConsolePort) : "memory");
  __asm__ __volatile__("pushq %0; popfq" : : "r"(flags) : "memory", "cc");
}

}  // namespace

Line& Line::Char(char c) {
  // Stops at 239 characters, which keeps the last byte free for the newline that Emit adds
  // unchecked.
  if (length_ < kCapacity - 1) text_[length_++] = c;
  return *this;
}

Line& Line::Str(const char* text) {
  if (text == nullptr) return Str("(null)");
  while (*text != 0) Char(*text++);
  return *this;
}

Line& Line::Append(const Line& other) {
  for (UINT32 i = 0; i < other.length_; ++i) Char(other.text_[i]);
  return *this;
}

Line& Line::Hex(UINT64 value, UINT32 digits) {
  Str("0x");
  // Counts the significant digits; the limit of 16 also keeps the shift below 64 bits. A larger
  // `digits` pads with zeros, a smaller one never truncates: Hex(5, 4) gives 0x0005 and
  // Hex(0x1234, 2) gives 0x1234.
  UINT32 needed = 1;
  while (needed < 16 && (value >> (needed * 4)) != 0) ++needed;
  if (digits < needed) digits = needed;
  for (UINT32 i = digits; i-- > 0;) Char("0123456789ABCDEF"[(value >> (i * 4)) & 0xF]);
  return *this;
}

Line& Line::HexBytes(const UINT8* bytes, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    Char("0123456789abcdef"[bytes[i] >> 4]);
    Char("0123456789abcdef"[bytes[i] & 0xF]);
  }
  return *this;
}

Line& Line::Dec(UINT64 value) {
  // The largest 64-bit value has 20 decimal digits. They are produced lowest first and printed in
  // reverse.
  char digits[20];
  UINT32 n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) Char(digits[--n]);
  return *this;
}

Line& Line::Guid(const EFI_GUID& g) {
  Hex(g.Data1, 8).Char('-').Hex(g.Data2, 4).Char('-').Hex(g.Data3, 4).Char('-');
  return HexBytes(g.Data4, 8);
}

void Line::Emit() {
  text_[length_++] = '\n';
  WriteConsole(text_, length_);
  length_ = 0;
}

Line& Check::Fail() {
  // Later failures write into a line that is never printed, so callers can chain text without
  // testing for an earlier failure.
  if (failed_) return dropped_;
  failed_ = true;
  return detail_;
}

bool Check::Finish() {
  Line line;
  if (failed_) {
    ++gFailed;
    line.Str("FAIL ").Str(name_).Str(": ").Append(detail_);
    if (detail_.Empty()) line.Str("failed");
    line.Emit();
    return false;
  }
  ++gPassed;
  line.Str("PASS ").Str(name_).Emit();
  return true;
}

Line& Info(Line& line, const char* key) { return line.Str("INFO ").Str(key).Str(": "); }

UINT32 FailedChecks() { return gFailed; }

[[noreturn]] void EndRun(EFI_SYSTEM_TABLE* systemTable) {
  Line().Str("DONE passed=").Dec(gPassed).Str(" failed=").Dec(gFailed).Emit();
  io::Out32(kDebugExitPort, gFailed == 0 ? kExitPassed : kExitFailed);
  auto* runtime = static_cast<EFI_RUNTIME_SERVICES*>(systemTable->RuntimeServices);
  runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // Reached only if neither the exit port nor the reset ended the machine; the function must not
  // return.
  for (;;) __asm__ __volatile__("cli; hlt");
}

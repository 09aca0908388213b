// Output of the run on the debug console (I/O port 0x402): one line per
// check ("PASS name" or "FAIL name: detail"), INFO lines about what the
// machine showed, and the end of the run through the debug-exit device.
#pragma once
#include "uefi/boot_services.h"

// One line of text, built piecewise; text beyond the capacity is cut.
class Line {
 public:
  Line& Str(const char* text);
  Line& Char(char c);
  Line& Hex(UINT64 value, UINT32 digits = 0);       // with a 0x prefix
  Line& HexBytes(const UINT8* bytes, UINTN count);  // two digits per byte, no prefix
  Line& Dec(UINT64 value);
  Line& Guid(const EFI_GUID& guid);
  Line& Append(const Line& other);
  bool Empty() const { return length_ == 0; }
  // Writes the line and a newline to the console and clears it.
  void Emit();

 private:
  static constexpr UINT32 kCapacity = 240;
  char text_[kCapacity];
  UINT32 length_ = 0;
};

// One named check: passes unless a condition was reported as failed. Only
// the first failure's detail is printed.
class Check {
 public:
  explicit Check(const char* name) : name_(name) {}
  // The detail line of this failure, to be filled by the caller.
  Line& Fail();
  bool Failed() const { return failed_; }
  // Prints the verdict; returns true when the check passed.
  bool Finish();

 private:
  const char* name_;
  bool failed_ = false;
  Line detail_;
  Line dropped_;
};

// An INFO line, for the facts a reader of the log needs.
Line& Info(Line& line, const char* key);

UINT32 FailedChecks();

// Prints the closing line and ends the machine: the debug-exit device turns
// the verdict into QEMU's exit status; a power-off follows in case the
// device is missing.
[[noreturn]] void EndRun(EFI_SYSTEM_TABLE* systemTable);

// Bounds-checked reading of SMBIOS record copies. A copy comes from the
// platform and is outside input: nothing here reads past its Size bytes.
#pragma once
#include "board_dxe.h"

struct SmbiosCopy {
  const UINT8* Bytes;
  UINT16 Size;

  UINT8 Type() const { return Bytes[0]; }
  UINT8 Length() const { return Bytes[1]; }
  UINT16 Handle() const { return static_cast<UINT16>(Bytes[2] | (Bytes[3] << 8)); }
};

constexpr UINT16 kSmbiosHeaderSize = 4;

// Start of string `number` (1-based) of the copy's string set and its length
// without the NUL; FALSE when there is no such string (number 0, beyond the
// last string, a formatted area reaching past the copy, or a string left
// unterminated within the copy).
inline BOOLEAN FindSmbiosString(const SmbiosCopy& copy, UINT8 number, const UINT8** start, UINT32* length) {
  if (number == 0 || copy.Length() > copy.Size) return FALSE;
  UINT32 at = copy.Length();
  for (UINT8 i = 1;; ++i) {
    // An empty string ends the set.
    if (at >= copy.Size || copy.Bytes[at] == 0) return FALSE;
    UINT32 end = at;
    while (end < copy.Size && copy.Bytes[end] != 0) ++end;
    if (end >= copy.Size) return FALSE;
    if (i == number) {
      *start = copy.Bytes + at;
      *length = end - at;
      return TRUE;
    }
    at = end + 1;
  }
}

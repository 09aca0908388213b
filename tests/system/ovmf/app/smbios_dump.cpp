/*
 * Cuts the table into console lines and closes with the length and fingerprint of the same bytes.
 */
#include "smbios_dump.h"

#include "console.h"

void DumpStructureTable(const smbios::PublishedTable& table) {
  constexpr UINTN kPerLine = 32;
  for (UINTN at = 0; at < table.Length; at += kPerLine) {
    // The last line takes the rest: 70 bytes give 32, 32 and 6.
    UINTN n = table.Length - at < kPerLine ? table.Length - at : kPerLine;
    Line line;
    line.Str("SMBIOS-DUMP ").Hex(at, 4).Char(' ').HexBytes(table.Bytes + at, n).Emit();
  }
  Line end;
  end.Str("SMBIOS-DUMP-END length=")
      .Dec(table.Length)
      .Str(" fnv=")
      .Hex(smbios::Fingerprint(table.Bytes, table.Length), 8);
  end.Emit();
}

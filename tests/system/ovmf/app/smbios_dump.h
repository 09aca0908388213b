// Writes a structure table to the console as hex, 32 bytes a line:
//   SMBIOS-DUMP <offset> <hex>
//   SMBIOS-DUMP-END length=<bytes> fnv=<FNV-1a of the bytes>
// tests/system/ovmf/extract-smbios.sh turns a run's log back into the raw table.
#pragma once
#include "smbios_record.h"

void DumpStructureTable(const smbios::PublishedTable& table);

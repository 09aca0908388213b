// What a written SMBIOS record changed, field by field: the fields of the
// record types the firmware touches (16, 17 and 9) by their SMBIOS names,
// any other formatted byte by its offset, and the strings by number.
#pragma once
#include <string>
#include <vector>

#include "emu/model/smbios_table.hpp"

namespace emu {

struct SmbiosFieldChange {
  std::string field;   // "Number of Memory Devices", "byte 0x1F", "string 2", "Length"
  std::string before;  // as the record held it: "4", "0x0012", "\"DIMMA2\"", "(none)"
  std::string after;
};

std::vector<SmbiosFieldChange> smbiosFieldChanges(const SmbiosBytes& before, const SmbiosBytes& after);

}  // namespace emu

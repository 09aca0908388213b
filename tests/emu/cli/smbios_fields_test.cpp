// The field changes the report shows for a written SMBIOS record: named
// fields of types 16, 17 and 9, other bytes by offset, strings by number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/cli/smbios_fields.hpp"

namespace emu {
namespace {

// Renders each change as "field: before -> after" in the order reported, so one vector comparison
// checks names, values, order and count, and a missing or extra change fails too.
std::vector<std::string> shown(const SmbiosBytes& before, const SmbiosBytes& after) {
  std::vector<std::string> out;
  for (const SmbiosFieldChange& c : smbiosFieldChanges(before, after))
    out.push_back(c.field + ": " + c.before + " -> " + c.after);
  return out;
}

TEST(SmbiosFields, ChangedFieldsByNameOffsetAndString) {
  // Holds the bytes after the four-byte SMBIOS header (type, length, handle), so a field at offset
  // n is element n - 4: 0x0D - 4 = 9 is the 4 that array2 turns into 2.
  const std::vector<std::uint8_t> array4 = {3, 3, 6, 0, 0, 0, 0x80, 0xFE, 0xFF, 4, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
  std::vector<std::uint8_t> array2 = array4;
  array2[0x0D - 4] = 2;
  std::vector<std::uint8_t> slot = {1, 0xB6, 0x0D, 3, 4, 1, 0, 4, 1, 0, 0, 1, 0};
  std::vector<std::uint8_t> slotBus = slot;
  slotBus[0x0F - 4] = 7;
  const std::vector<std::uint8_t> other = {1, 2, 3};
  const std::vector<std::uint8_t> otherChanged = {1, 9, 3};
  const std::vector<std::uint8_t> otherShort = {1, 2};
  struct Case {
    SmbiosBytes before, after;
    std::vector<std::string> expected;
  };
  // The slot case keeps string number 1 and changes its text, which must show both in the field
  // that refers to it and as the string's own entry. The last case shrinks from 4 + 3 = 7 bytes to
  // 4 + 2 = 6, so the lost byte reads (none).
  const Case cases[] = {
      {smbios::make(16, 0x10, array4, {}), smbios::make(16, 0x10, array2, {}), {"Number of Memory Devices: 4 -> 2"}},
      {smbios::make(16, 0x10, array4, {}), smbios::make(16, 0x10, array4, {}), {}},
      {smbios::make(9, 0x20, slot, {"RISER1 SLOT1"}),
       smbios::make(9, 0x20, slotBus, {"RISER1 SLOT9"}),
       {"Slot Designation: 1 \"RISER1 SLOT1\" -> 1 \"RISER1 SLOT9\"", "Bus Number: 0x01 -> 0x07",
        "string 1: \"RISER1 SLOT1\" -> \"RISER1 SLOT9\""}},
      {smbios::make(200, 0x40, other, {"a"}),
       smbios::make(200, 0x40, otherChanged, {"a", "b"}),
       {"byte 0x05: 0x02 -> 0x09", "string 2: (none) -> \"b\""}},
      {smbios::make(200, 0x40, other, {}),
       smbios::make(200, 0x40, otherShort, {}),
       {"Length: 0x07 -> 0x06", "byte 0x06: 0x03 -> (none)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.before, c.after), c.expected);
}

}  // namespace
}  // namespace emu

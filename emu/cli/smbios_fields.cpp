/*
 * Compares two versions of one SMBIOS record and lists what differs as readable before and after
 * texts. It works in passes: the length, the fields named in a table for the record type, the
 * remaining formatted bytes by offset, and last the strings. Values are compared as the text that
 * would be shown, so a field missing on one side counts as a difference.
 */
#include "emu/cli/smbios_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace emu {

namespace {

// The kind sets both the size of a field and how it is printed. Count is a word shown in decimal,
// and String is a one-byte number that refers to the record's string set.
enum class FieldKind { Byte, Word, Dword, Qword, String, Count };

struct Field {
  std::uint8_t offset;
  FieldKind kind;
  std::string_view name;
};

// The fields of the SMBIOS standard (3.x) for the types the firmware edits.
constexpr Field kMemoryArray[] = {
    {0x04, FieldKind::Byte, "Location"},
    {0x05, FieldKind::Byte, "Use"},
    {0x06, FieldKind::Byte, "Memory Error Correction"},
    {0x07, FieldKind::Dword, "Maximum Capacity"},
    {0x0B, FieldKind::Word, "Memory Error Information Handle"},
    {0x0D, FieldKind::Count, "Number of Memory Devices"},
    {0x0F, FieldKind::Qword, "Extended Maximum Capacity"},
};
constexpr Field kMemoryDevice[] = {
    {0x04, FieldKind::Word, "Physical Memory Array Handle"},
    {0x06, FieldKind::Word, "Memory Error Information Handle"},
    {0x08, FieldKind::Word, "Total Width"},
    {0x0A, FieldKind::Word, "Data Width"},
    {0x0C, FieldKind::Word, "Size"},
    {0x0E, FieldKind::Byte, "Form Factor"},
    {0x0F, FieldKind::Byte, "Device Set"},
    {0x10, FieldKind::String, "Device Locator"},
    {0x11, FieldKind::String, "Bank Locator"},
    {0x12, FieldKind::Byte, "Memory Type"},
    {0x13, FieldKind::Word, "Type Detail"},
    {0x15, FieldKind::Word, "Speed"},
    {0x17, FieldKind::String, "Manufacturer"},
    {0x18, FieldKind::String, "Serial Number"},
    {0x19, FieldKind::String, "Asset Tag"},
    {0x1A, FieldKind::String, "Part Number"},
    {0x1B, FieldKind::Byte, "Attributes"},
    {0x1C, FieldKind::Dword, "Extended Size"},
    {0x20, FieldKind::Word, "Configured Memory Speed"},
    {0x22, FieldKind::Word, "Minimum Voltage"},
    {0x24, FieldKind::Word, "Maximum Voltage"},
    {0x26, FieldKind::Word, "Configured Voltage"},
};
constexpr Field kSystemSlot[] = {
    {0x04, FieldKind::String, "Slot Designation"},
    {0x05, FieldKind::Byte, "Slot Type"},
    {0x06, FieldKind::Byte, "Slot Data Bus Width"},
    {0x07, FieldKind::Byte, "Current Usage"},
    {0x08, FieldKind::Byte, "Slot Length"},
    {0x09, FieldKind::Word, "Slot ID"},
    {0x0B, FieldKind::Byte, "Slot Characteristics 1"},
    {0x0C, FieldKind::Byte, "Slot Characteristics 2"},
    {0x0D, FieldKind::Word, "Segment Group Number"},
    {0x0F, FieldKind::Byte, "Bus Number"},
    {0x10, FieldKind::Byte, "Device/Function Number"},
};

// A type without a table gets an empty span, so its changes are still reported, but byte by byte.
std::span<const Field> fieldsOf(std::uint8_t type) {
  switch (type) {
    case 16: return kMemoryArray;
    case 17: return kMemoryDevice;
    case 9: return kSystemSlot;
    default: return {};
  }
}

// Byte and String both take the default of one byte; a new wider kind needs its own case.
unsigned sizeOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::Word:
    case FieldKind::Count: return 2;
    case FieldKind::Dword: return 4;
    case FieldKind::Qword: return 8;
    default: return 1;
  }
}

// The field as this record holds it; "(none)" when the record ends before it.
std::string show(const SmbiosBytes& record, const Field& f) {
  const unsigned size = sizeOf(f.kind);
  // The whole field must fit. Extended Size at 0x1C takes four bytes, so a record of length 0x1B
  // gives "(none)" and one of length 0x20 shows it.
  if (f.offset + size > smbios::length(record)) return "(none)";
  std::uint64_t value = 0;
  // SMBIOS stores numbers low byte first: the bytes 00 40 become 0x4000.
  for (unsigned i = 0; i < size; ++i) value |= std::uint64_t{record[f.offset + i]} << (8 * i);
  if (f.kind == FieldKind::Count) return fmt::format("{}", value);
  if (f.kind == FieldKind::String) {
    // The number is printed beside the text, so a field pointed at another string with the same
    // text still shows as changed.
    const auto text = smbios::string(record, static_cast<std::uint8_t>(value));
    return text ? fmt::format("{} \"{}\"", value, *text) : fmt::format("{} (no string)", value);
  }
  return fmt::format("0x{:0{}X}", value, size * 2);
}

}  // namespace

std::vector<SmbiosFieldChange> smbiosFieldChanges(const SmbiosBytes& before, const SmbiosBytes& after) {
  std::vector<SmbiosFieldChange> out;
  // Four bytes hold the type, length and handle; without them there is no length to go by.
  if (before.size() < 4 || after.size() < 4) return out;
  if (smbios::length(before) != smbios::length(after))
    out.push_back(
        {"Length", fmt::format("0x{:02X}", smbios::length(before)), fmt::format("0x{:02X}", smbios::length(after))});

  // Named fields first; every formatted byte they do not cover by offset.
  const std::span<const Field> fields = fieldsOf(smbios::type(after));
  // The longer record sets the range, so bytes that only one side has are reported against
  // "(none)".
  const unsigned end = std::max(smbios::length(before), smbios::length(after));
  std::vector<bool> covered(end, false);
  for (const Field& f : fields) {
    // Clipped at `end`, since the table may name fields beyond both records.
    for (unsigned i = 0; i < sizeOf(f.kind) && f.offset + i < end; ++i) covered[f.offset + i] = true;
    std::string was = show(before, f), now = show(after, f);
    if (was != now) out.push_back({std::string(f.name), std::move(was), std::move(now)});
  }
  // Starts after the four header bytes. In a type 17 record the table covers up to 0x27, so byte
  // 0x28 is the first one reported by offset.
  for (unsigned offset = 4; offset < end; ++offset) {
    if (covered[offset]) continue;
    auto byteOf = [offset](const SmbiosBytes& r) {
      return offset < smbios::length(r) ? fmt::format("0x{:02X}", r[offset]) : std::string("(none)");
    };
    if (byteOf(before) != byteOf(after))
      out.push_back({fmt::format("byte 0x{:02X}", offset), byteOf(before), byteOf(after)});
  }

  const std::vector<std::string> was = smbios::strings(before), now = smbios::strings(after);
  // Strings are matched by position and numbered from 1, as fields refer to them. An edited string
  // can therefore appear twice: under the field that names it and as "string N" here.
  for (std::size_t i = 0; i < std::max(was.size(), now.size()); ++i) {
    auto quoted = [i](const std::vector<std::string>& set) {
      return i < set.size() ? fmt::format("\"{}\"", set[i]) : std::string("(none)");
    };
    if (quoted(was) != quoted(now)) out.push_back({fmt::format("string {}", i + 1), quoted(was), quoted(now)});
  }
  return out;
}

}  // namespace emu

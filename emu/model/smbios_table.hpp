// The board's SMBIOS table: binary structures (Type, Length, Handle,
// formatted area, then the string set ended by a double NUL), built from the
// board file's records or parsed from a raw table dump (the format of
// /sys/firmware/dmi/tables/DMI: the structures back to back), with the
// operations the platform's SMBIOS edit interface needs.
//
// Indexes: index i is the i-th record of the table as loaded (appended
// records get the next indexes at the end). An index stays bound to its
// record: after a deletion that index reads as an error (nullopt) and no
// other index moves. Instances of readByType count, from 1, the records of
// that type that remain, in index order.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emu/model/smbios_record_index.hpp"

namespace emu {

class SmbiosError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using SmbiosBytes = std::vector<std::uint8_t>;

// Field access on one whole structure (formatted area and string set).
namespace smbios {
inline constexpr std::uint8_t kEndOfTable = 127;
std::uint8_t type(std::span<const std::uint8_t> s);
std::uint8_t length(std::span<const std::uint8_t> s);
std::uint16_t handle(std::span<const std::uint8_t> s);
// String number n (1-based) of the string set; nullopt for 0 or past the last.
std::optional<std::string> string(std::span<const std::uint8_t> s, std::uint8_t n);
std::vector<std::string> strings(std::span<const std::uint8_t> s);
// What names a record in a change report: the Device Locator of type 17
// (string number at 0x10) or the Slot Designation of type 9 (string number
// at 0x04); "" for other types or when there is no such string.
std::string label(std::span<const std::uint8_t> s);
// Size of the structure that starts at s[0] (formatted area plus string set
// up to and including its double NUL), or an error message when it is not
// one well-formed structure within s.
std::size_t structureSize(std::span<const std::uint8_t> s, std::string* error);
// Builds a structure: header (type, 4 + formatted.size(), handle), the
// formatted area after the header, and the strings (none may be empty or
// hold a NUL). SmbiosError when it cannot be a structure (Length above 255).
SmbiosBytes make(std::uint8_t type, std::uint16_t handle, std::span<const std::uint8_t> formatted,
                 const std::vector<std::string>& strings);
}  // namespace smbios

enum class SmbiosChangeKind { Write, Delete };

struct SmbiosChange {
  SmbiosChangeKind kind = SmbiosChangeKind::Write;
  std::uint16_t index = 0;  // the record's index
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  std::string label;   // smbios::label of the record (after a write: of the new bytes if it has one)
  SmbiosBytes before;  // the record before the change
  SmbiosBytes after;   // the record after a write; empty for a deletion
};

enum class SmbiosEditStatus {
  Ok,
  NotFound,        // no remaining record has this handle
  Malformed,       // the bytes are not exactly one well-formed structure
  HandleMismatch,  // the bytes' Handle field differs from the handle given
};
std::string_view smbiosEditStatusName(SmbiosEditStatus status);

class SmbiosTable {
 public:
  SmbiosTable() = default;

  // Parses a raw dump; SmbiosError with a one-line message naming `source`
  // and the offset of the fault for a malformed dump (truncated structure,
  // Length below 4, string set not ended by a double NUL, duplicate handle,
  // empty dump). NUL padding after an End-of-Table record is accepted.
  // Records after the End-of-Table record are kept.
  static SmbiosTable parse(std::span<const std::uint8_t> dump, std::string_view source = "SMBIOS dump");
  static SmbiosTable load(const std::filesystem::path& dumpFile);

  // Appends one structure (validated as by parse, handle unique); returns
  // its index. SmbiosError on a malformed structure, a duplicate handle or
  // when all 65536 indexes are taken.
  std::uint16_t append(SmbiosBytes structure);
  std::uint16_t append(std::uint8_t type, std::uint16_t handle, std::span<const std::uint8_t> formatted,
                       const std::vector<std::string>& strings) {
    return append(smbios::make(type, handle, formatted, strings));
  }
  // Appends the bytes as they stand, without any check but that there is a
  // Type byte: a record that the platform hands out malformed (too short, a
  // Length past its end, an unterminated string set), so that a consumer's
  // bounds checks can be tried. Returns its index; SmbiosError when the
  // bytes are empty or all 65536 indexes are taken.
  std::uint16_t appendRaw(SmbiosBytes bytes);

  // The remaining records, in index order, back to back.
  SmbiosBytes serialize() const;
  std::vector<SmbiosBytes> records() const;                 // remaining records in index order
  std::size_t size() const;                                 // remaining records
  std::size_t indexCount() const { return slots_.size(); }  // indexes handed out

  // Copies, as the edit interface hands them out.
  std::optional<SmbiosBytes> readByIndex(std::uint16_t index) const;
  std::optional<SmbiosBytes> readByType(std::uint8_t type, std::uint8_t instance) const;
  std::optional<SmbiosBytes> findHandle(std::uint16_t handle) const;
  std::optional<std::uint16_t> indexOfHandle(std::uint16_t handle) const;
  std::size_t countType(std::uint8_t type) const;

  // Replaces the record with this handle (it keeps its index) and records
  // the change; or deletes it and records the deletion.
  SmbiosEditStatus write(std::uint16_t handle, std::span<const std::uint8_t> structure);
  SmbiosEditStatus remove(std::uint16_t handle);

  const std::vector<SmbiosChange>& changes() const { return changes_; }

 private:
  std::uint16_t place(SmbiosBytes bytes);

  std::vector<std::optional<SmbiosBytes>> slots_;
  SmbiosRecordIndex index_;  // the remaining slots by handle and by type
  std::vector<SmbiosChange> changes_;
};

}  // namespace emu

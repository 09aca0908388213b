/*
 * Reads, builds and edits an SMBIOS table held as one byte vector per structure. Free functions
 * decode or assemble a single structure; the table class keeps structures in numbered slots next
 * to an index by handle and type, and the two must change together. A parsed dump, a checked
 * append and a raw append all end in the same placing step. Deleting empties a slot without
 * closing the gap, so the indexes of other records stay valid. Each successful write or delete
 * also appends a change holding the bytes from before it.
 */
#include "emu/model/smbios_table.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace emu {
namespace {

// `digits` is a minimum width filled with zeros: hex(0x1A) gives "0x1A", hex(5, 4) gives "0x0005".
std::string hex(std::size_t v, int digits = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*zX", digits, v);
  return buf;
}

}  // namespace

namespace smbios {

// These three readers answer 0 when the bytes are too short to hold the field, because raw records
// reach them without a structure check.
std::uint8_t type(std::span<const std::uint8_t> s) { return s.size() > 0 ? s[0] : 0; }
std::uint8_t length(std::span<const std::uint8_t> s) { return s.size() > 1 ? s[1] : 0; }
std::uint16_t handle(std::span<const std::uint8_t> s) {
  return s.size() > 3 ? static_cast<std::uint16_t>(s[2] | (s[3] << 8)) : 0;
}

// Strings are numbered from 1 and start right after the formatted area. With Length 4 and the
// bytes "A", NUL, "BC", NUL, NUL from offset 4, string 2 is found at offset 6 as "BC", and string
// 3 meets the closing NUL at offset 9 and yields nothing. A last string without its NUL is
// returned up to the end of the bytes.
std::optional<std::string> string(std::span<const std::uint8_t> s, std::uint8_t n) {
  if (n == 0) return std::nullopt;
  std::size_t pos = length(s);
  for (std::uint8_t i = 1; pos < s.size(); ++i) {
    if (s[pos] == 0) return std::nullopt;  // the set's end: no string n
    std::size_t end = pos;
    while (end < s.size() && s[end] != 0) ++end;
    if (i == n) return std::string(reinterpret_cast<const char*>(s.data() + pos), end - pos);
    // Stops before the 8-bit counter wraps to 0 and starts matching string numbers a second time.
    if (i == 255) return std::nullopt;
    pos = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> strings(std::span<const std::uint8_t> s) {
  std::vector<std::string> out;
  // The counter is wider than the 8-bit string number, so that the loop can pass 255 and end.
  for (unsigned n = 1; n <= 255; ++n) {
    auto str = string(s, static_cast<std::uint8_t>(n));
    if (!str) break;
    out.push_back(*str);
  }
  return out;
}

std::string label(std::span<const std::uint8_t> s) {
  // Offset of the byte holding the string number: the Device Locator of a memory device (type 17)
  // or the Slot Designation of a system slot (type 9). Other types get an empty label.
  std::size_t field = type(s) == 17 ? 0x10 : type(s) == 9 ? 0x04 : 0;
  // The field must lie inside both the declared Length and the bytes present; a raw record may
  // declare more than it holds.
  if (field == 0 || length(s) <= field || s.size() <= field) return {};
  return string(s, s[field]).value_or(std::string());
}

// Returns the size including the string set, or 0 on failure, which no valid structure can have:
// the smallest is a 4-byte header plus two NULs, 6 bytes. `error` may be null and is set on
// failure alone.
std::size_t structureSize(std::span<const std::uint8_t> s, std::string* error) {
  auto fail = [&](std::string m) -> std::size_t {
    if (error) *error = std::move(m);
    return 0;
  };
  if (s.size() < 4) return fail("truncated structure header (" + std::to_string(s.size()) + " bytes left, 4 needed)");
  std::uint8_t len = s[1];
  if (len < 4)
    return fail("structure type " + std::to_string(s[0]) + ": Length " + std::to_string(len) +
                " below the 4-byte header");
  if (len > s.size())
    return fail("structure type " + std::to_string(s[0]) + ": formatted area of " + std::to_string(len) +
                " bytes runs past the end (" + std::to_string(s.size()) + " bytes left)");
  // The search starts after the formatted area, where zero bytes are ordinary field values. For
  // Length 4 followed by "A", NUL, NUL the pair is found at offset 5 and the size is 7.
  for (std::size_t j = len; j + 1 < s.size(); ++j)
    if (s[j] == 0 && s[j + 1] == 0) return j + 2;
  return fail("structure type " + std::to_string(s[0]) + " handle " + hex(handle(s), 4) +
              ": string set not ended by a double NUL");
}

// `formatted` is what follows the header, which is built here with the handle low byte first. Type
// 127, handle 0xFEFF, no fields and no strings gives 7F 04 FF FE 00 00.
SmbiosBytes make(std::uint8_t t, std::uint16_t h, std::span<const std::uint8_t> formatted,
                 const std::vector<std::string>& strs) {
  if (formatted.size() + 4 > 255)
    throw SmbiosError("SMBIOS record type " + std::to_string(t) + ": formatted area of " +
                      std::to_string(formatted.size() + 4) + " bytes (at most 255)");
  SmbiosBytes out{t, static_cast<std::uint8_t>(formatted.size() + 4), static_cast<std::uint8_t>(h),
                  static_cast<std::uint8_t>(h >> 8)};
  out.insert(out.end(), formatted.begin(), formatted.end());
  if (strs.size() > 255) throw SmbiosError("SMBIOS record type " + std::to_string(t) + ": more than 255 strings");
  for (const std::string& str : strs) {
    // An empty string would read back as the end of the set and hide the strings after it.
    if (str.empty()) throw SmbiosError("SMBIOS record type " + std::to_string(t) + ": empty string in the string set");
    if (str.find('\0') != std::string::npos)
      throw SmbiosError("SMBIOS record type " + std::to_string(t) + ": string holds a NUL byte");
    out.insert(out.end(), str.begin(), str.end());
    out.push_back(0);
  }
  // A set without strings still needs two NULs; otherwise the last string's own NUL supplies the
  // first.
  if (strs.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace smbios

std::string_view smbiosEditStatusName(SmbiosEditStatus s) {
  switch (s) {
    case SmbiosEditStatus::Ok: return "ok";
    case SmbiosEditStatus::NotFound: return "no record with this handle";
    case SmbiosEditStatus::Malformed: return "malformed structure";
    case SmbiosEditStatus::HandleMismatch: return "handle field differs from the handle given";
  }
  return "?";
}

SmbiosTable SmbiosTable::parse(std::span<const std::uint8_t> dump, std::string_view source) {
  auto fail = [&](std::size_t offset, const std::string& m) {
    throw SmbiosError(std::string(source) + ": offset " + hex(offset) + ": " + m);
  };
  if (dump.empty()) throw SmbiosError(std::string(source) + ": empty SMBIOS table dump");
  // Both checks that look beyond one structure are answered in constant
  // time, so that a dump parses in time linear in its size: the handles seen
  // so far, and where the dump's trailing NUL bytes (padding once an
  // End-of-Table record has been read) begin.
  std::vector<bool> handleSeen(0x10000);
  // This can fall inside the last structure, whose closing NULs count as trailing too. An
  // End-of-Table record of 7F 04 FE FF 00 00 plus ten zero bytes gives 4, and parsing stops at
  // offset 6.
  std::size_t paddingStart = dump.size();
  while (paddingStart > 0 && dump[paddingStart - 1] == 0) --paddingStart;
  SmbiosTable table;
  bool endSeen = false;
  std::size_t pos = 0;
  while (pos < dump.size()) {
    // Without an End-of-Table record trailing zeros are not skipped: they are read as a header
    // with Length 0 and refused. Nonzero data after that record is still parsed as structures.
    if (endSeen && pos >= paddingStart) break;
    auto rest = dump.subspan(pos);
    std::string error;
    std::size_t size = smbios::structureSize(rest, &error);
    // The lambda always throws, so the loop goes on with a nonzero size and must advance.
    if (size == 0) fail(pos, error);
    SmbiosBytes s(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
    const std::uint16_t handle = smbios::handle(s);
    if (handleSeen[handle])
      fail(pos, "structure type " + std::to_string(s[0]) + ": duplicate handle " + hex(handle, 4));
    if (table.slots_.size() >= 0x10000) fail(pos, "more than 65536 structures");
    handleSeen[handle] = true;
    if (s[0] == smbios::kEndOfTable) endSeen = true;
    table.place(std::move(s));
    pos += size;
  }
  return table;
}

SmbiosTable SmbiosTable::load(const std::filesystem::path& dumpFile) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dumpFile, ec))
    throw SmbiosError(dumpFile.string() + ": not a file (an SMBIOS table dump is expected)");
  std::ifstream in(dumpFile, std::ios::binary);
  if (!in) throw SmbiosError(dumpFile.string() + ": cannot open SMBIOS table dump");
  SmbiosBytes data;
  try {
    // A read error may surface as an exception from the stream buffer; it is turned into the error
    // type callers of this class expect.
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    throw SmbiosError(dumpFile.string() + ": cannot read SMBIOS table dump");
  }
  if (in.bad()) throw SmbiosError(dumpFile.string() + ": cannot read SMBIOS table dump");
  return parse(data, dumpFile.string());
}

std::uint16_t SmbiosTable::append(SmbiosBytes s) {
  std::string error;
  std::size_t size = smbios::structureSize(s, &error);
  if (size == 0) throw SmbiosError("SMBIOS record: " + error);
  if (size != s.size())
    throw SmbiosError("SMBIOS record type " + std::to_string(s[0]) + ": " + std::to_string(s.size() - size) +
                      " bytes after the string set's double NUL");
  // The lookup covers remaining records, so the handle of a deleted one may be used again.
  if (indexOfHandle(smbios::handle(s)))
    throw SmbiosError("SMBIOS record type " + std::to_string(s[0]) + ": duplicate handle " + hex(smbios::handle(s), 4));
  // Deleted slots count as well, since their indexes are not reused; beyond 65536 an index would
  // no longer fit 16 bits.
  if (slots_.size() >= 0x10000) throw SmbiosError("SMBIOS table: all 65536 indexes taken");
  return place(std::move(s));
}

std::uint16_t SmbiosTable::appendRaw(SmbiosBytes bytes) {
  // Neither layout nor duplicate handles are checked here, but at least one byte is required
  // because deleting reads the type from the first byte.
  if (bytes.empty()) throw SmbiosError("SMBIOS record: no bytes");
  if (slots_.size() >= 0x10000) throw SmbiosError("SMBIOS table: all 65536 indexes taken");
  return place(std::move(bytes));
}

std::uint16_t SmbiosTable::place(SmbiosBytes bytes) {
  const auto index = static_cast<std::uint16_t>(slots_.size());
  // The type and handle must be read before the bytes are moved into the slot.
  index_.add(index, smbios::type(bytes), smbios::handle(bytes));
  slots_.emplace_back(std::move(bytes));
  return index;
}

SmbiosBytes SmbiosTable::serialize() const {
  SmbiosBytes out;
  for (const auto& s : slots_)
    if (s) out.insert(out.end(), s->begin(), s->end());
  return out;
}

std::vector<SmbiosBytes> SmbiosTable::records() const {
  std::vector<SmbiosBytes> out;
  for (const auto& s : slots_)
    if (s) out.push_back(*s);
  return out;
}

// Counts remaining records; the slot vector also includes the deleted ones.
std::size_t SmbiosTable::size() const { return index_.size(); }

std::optional<SmbiosBytes> SmbiosTable::readByIndex(std::uint16_t index) const {
  if (index >= slots_.size()) return std::nullopt;
  // A deleted record's slot is empty, so it answers the same as an index out of range.
  return slots_[index];
}

// Instances count from 1 over remaining records in index order. With type 17 at indexes 4, 5 and
// 9, instance 3 is index 9; once 5 is deleted, index 9 becomes instance 2. Instance 0 finds
// nothing.
std::optional<SmbiosBytes> SmbiosTable::readByType(std::uint8_t type, std::uint8_t instance) const {
  auto index = index_.instanceOfType(type, instance);
  if (!index) return std::nullopt;
  return slots_[*index];
}

std::size_t SmbiosTable::countType(std::uint8_t type) const { return index_.countOfType(type); }

std::optional<std::uint16_t> SmbiosTable::indexOfHandle(std::uint16_t handle) const {
  return index_.firstWithHandle(handle);
}

std::optional<SmbiosBytes> SmbiosTable::findHandle(std::uint16_t handle) const {
  auto i = indexOfHandle(handle);
  if (!i) return std::nullopt;
  return slots_[*i];
}

// Replaces the whole structure in its slot, keeping index and handle. All checks come before the
// first change, so a refused write leaves the table and the change list as they were.
SmbiosEditStatus SmbiosTable::write(std::uint16_t handle, std::span<const std::uint8_t> structure) {
  auto i = indexOfHandle(handle);
  if (!i) return SmbiosEditStatus::NotFound;
  std::size_t size = smbios::structureSize(structure, nullptr);
  if (size == 0 || size != structure.size()) return SmbiosEditStatus::Malformed;
  if (smbios::handle(structure) != handle) return SmbiosEditStatus::HandleMismatch;
  SmbiosChange c;
  c.kind = SmbiosChangeKind::Write;
  c.index = *i;
  c.type = structure[0];
  c.handle = handle;
  // The slot is sure to hold a record, because the index lists remaining records alone.
  c.before = *slots_[*i];
  c.after.assign(structure.begin(), structure.end());
  c.label = smbios::label(c.after);
  if (c.label.empty()) c.label = smbios::label(c.before);
  // The handle cannot differ at this point, so the index needs updating just for a new type; it
  // must be removed under the old type, where it is filed.
  if (smbios::type(c.before) != c.type) {
    index_.remove(*i, smbios::type(c.before), handle);
    index_.add(*i, c.type, handle);
  }
  slots_[*i] = c.after;
  changes_.push_back(std::move(c));
  return SmbiosEditStatus::Ok;
}

// When raw records share a handle, one call deletes the one with the lowest index and the next
// call finds the following one.
SmbiosEditStatus SmbiosTable::remove(std::uint16_t handle) {
  auto i = indexOfHandle(handle);
  if (!i) return SmbiosEditStatus::NotFound;
  SmbiosChange c;
  c.kind = SmbiosChangeKind::Delete;
  c.index = *i;
  c.before = std::move(*slots_[*i]);
  c.type = c.before[0];
  c.handle = handle;
  c.label = smbios::label(c.before);
  index_.remove(*i, c.type, handle);
  // Moving the bytes out leaves the slot engaged with an emptied vector; the reset is what marks
  // it deleted for reads and serialization.
  slots_[*i].reset();
  changes_.push_back(std::move(c));
  return SmbiosEditStatus::Ok;
}

}  // namespace emu

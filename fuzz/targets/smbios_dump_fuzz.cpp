// SMBIOS table dumps: any bytes are either a table or an SmbiosError of one
// line. A table serializes to bytes that parse to the same records, serves
// every index and instance it holds, and keeps its index rules through
// writes and deletions.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "emu/model/smbios_table.hpp"
#include "finding.hpp"

using emu::SmbiosBytes;
using emu::SmbiosEditStatus;
using emu::SmbiosTable;
using emu::fuzz::finding;
using emu::fuzz::require;

namespace {

void checkServes(const SmbiosTable& table) {
  std::map<std::uint8_t, unsigned> instances;
  std::size_t remaining = 0;
  for (std::size_t i = 0; i < table.indexCount(); ++i) {
    const auto record = table.readByIndex(static_cast<std::uint16_t>(i));
    if (!record) continue;
    ++remaining;
    const std::uint8_t type = emu::smbios::type(*record);
    const unsigned instance = ++instances[type];
    if (instance <= 0xFF) {
      const auto byType = table.readByType(type, static_cast<std::uint8_t>(instance));
      require(byType && *byType == *record, "readByType disagrees with the index order");
    }
    const auto byHandle = table.findHandle(emu::smbios::handle(*record));
    require(byHandle && *byHandle == *record, "findHandle misses a remaining record");
  }
  require(remaining == table.size(), "size() differs from the readable indexes");
  for (const auto& [type, count] : instances) require(table.countType(type) == count, "countType is off");
}

void checkRoundTrip(const SmbiosTable& table) {
  const SmbiosBytes bytes = table.serialize();
  if (bytes.empty()) return;  // every record deleted: an empty dump is refused by design
  SmbiosTable again;
  try {
    again = SmbiosTable::parse(bytes, "serialized");
  } catch (const emu::SmbiosError& e) {
    finding(std::string("serialized table does not parse: ") + e.what());
  }
  require(again.records() == table.records(), "serialized table parses to other records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SmbiosTable table;
  try {
    table = SmbiosTable::parse(std::span(data, size), "dump");
  } catch (const emu::SmbiosError& e) {
    const std::string message = e.what();
    require(message.find('\n') == std::string::npos, "SMBIOS error of more than one line: " + message);
    return 0;
  }
  checkServes(table);
  checkRoundTrip(table);

  // Every record written back unchanged keeps its index; every other one
  // deleted leaves its index unreadable and no other index moved.
  const std::size_t indexes = table.indexCount();
  for (std::size_t i = 0; i < indexes; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    const auto record = table.readByIndex(index);
    if (!record) continue;
    const std::uint16_t handle = emu::smbios::handle(*record);
    if (i % 2 == 0) {
      require(table.write(handle, *record) == SmbiosEditStatus::Ok, "writing a record back unchanged fails");
      require(table.indexOfHandle(handle) == index, "a written record moved");
    } else {
      require(table.remove(handle) == SmbiosEditStatus::Ok, "deleting a remaining record fails");
      require(!table.readByIndex(index), "a deleted index still reads");
      require(table.remove(handle) == SmbiosEditStatus::NotFound, "a record is deleted twice");
    }
  }
  require(table.indexCount() == indexes, "edits handed out new indexes");
  checkServes(table);
  checkRoundTrip(table);
  return 0;
}

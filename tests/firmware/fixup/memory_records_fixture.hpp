// The memory record suites' fixture: BoardDxe on a board with exactly the
// records a test gives, SmbiosEditProtocol installed, FixMemoryRecords
// called by name, and its service calls from there on.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "fixup_fixture.hpp"

namespace emu::test::fixup {

inline constexpr std::string_view kRead = kReadByIndex;
inline constexpr std::string_view kWrite = kWriteRecord;
inline constexpr std::string_view kDelete = kDeleteRecord;
inline constexpr std::string_view kLocate = "LocateProtocol";
inline constexpr std::string_view kAlloc = "AllocatePool";
inline constexpr std::string_view kFree = "FreePool";

class MemoryRecordsTest : public FixupFixture {
 protected:
  // BoardDxe on a board with exactly these records, SmbiosEditProtocol
  // installed; the log is looked at from here on.
  void startWith(const std::vector<SmbiosBytes>& records) { startWith(tableOf(records)); }
  void startWith(SmbiosTable records) {
    board.smbios = std::move(records);
    startWithSmbiosEdit();
    from_ = mark();
  }
  std::uint64_t fixMemoryRecords() { return call("FixMemoryRecords"); }

  std::vector<std::string> calls() const { return callNames(log, from_); }
  std::vector<std::uint16_t> readIndexes() const { return firstArgs16(kReadByIndex, from_); }
  std::vector<std::uint16_t> deleteHandles() const { return firstArgs16(kDeleteRecord, from_); }

  std::size_t from_ = 0;
};

}  // namespace emu::test::fixup

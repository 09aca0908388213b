#include "smbios_growth.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/model/smbios_table.hpp"
#include "median.hpp"
#include "path_costs.hpp"

namespace bench {

namespace {

constexpr unsigned kPeriod = 10;
constexpr std::uint8_t kTypeSlot = 9;

emu::SmbiosBytes withHandle(emu::SmbiosBytes record, std::uint16_t handle) {
  record[2] = static_cast<std::uint8_t>(handle);
  record[3] = static_cast<std::uint8_t>(handle >> 8);
  return record;
}

// Ten records of the default board's kinds, without slots and End-of-Table.
std::vector<emu::SmbiosBytes> periodRecords(const std::vector<emu::SmbiosBytes>& defaults) {
  std::vector<emu::SmbiosBytes> period;
  for (const emu::SmbiosBytes& r : defaults) {
    const std::uint8_t type = emu::smbios::type(r);
    if (type != kTypeSlot && type != emu::smbios::kEndOfTable) period.push_back(r);
  }
  // Two more of other kinds: an OEM strings record and a port connector.
  const std::uint8_t oem[] = {1};
  period.push_back(emu::smbios::make(11, 0, oem, {"Example OEM string"}));
  const std::uint8_t port[] = {1, 0x0B, 2, 0x0B, 0x1F};
  period.push_back(emu::smbios::make(8, 0, port, {"J1A1", "Network"}));
  if (period.size() != kPeriod) throw std::logic_error("the default board's SMBIOS records changed");
  return period;
}

// Service calls of OnFixupTrigger on boardWithRecords(records), riser code
// 0x0E: per ten records one WriteRecord, four name buffers (AllocatePool and
// FreePool each) and two DeleteRecord; every record read by index and its
// copy freed; the fixed tail of three slots and End-of-Table read by index
// too; then two slot deletions (LocateProtocol, ReadRecordByType,
// DeleteRecord, FreePool each).
unsigned expectedServiceCalls(unsigned records) {
  const unsigned periods = records / kPeriod;
  const unsigned indexes = records + 3 + 1;
  return 1 /* CloseEvent */ + 1 /* LocateProtocol */ + 2 * indexes /* read, free */ + periods * (1 + 4 * 2 + 2) + 2 * 4;
}

GrowthPoint measureOne(unsigned records, const std::filesystem::path& imageDir, unsigned runs) {
  const emu::Board board = boardWithRecords(records);
  GrowthPoint point;
  point.records = records;
  point.expectedServiceCalls = expectedServiceCalls(records);
  std::vector<double> times;
  for (unsigned run = 0; run < std::max(runs, 1u); ++run) {
    const std::vector<PathCost> paths = measureDxePaths(board, imageDir);
    auto it = std::find_if(paths.begin(), paths.end(), [](const PathCost& p) { return p.path == "OnFixupTrigger"; });
    if (it == paths.end()) throw std::runtime_error(fmt::format("{} records: OnFixupTrigger did not run", records));
    point.instructions = it->instructions;
    point.serviceCalls = it->serviceCalls();
    times.push_back(it->hostMicroseconds);
  }
  point.hostMicroseconds = median(times);
  return point;
}

}  // namespace

emu::Board boardWithRecords(unsigned records) {
  if (records % kPeriod) throw std::invalid_argument("the record count must be a multiple of 10");
  emu::Board board = emu::defaultBoard();
  const std::vector<emu::SmbiosBytes> defaults = board.smbios.records();
  const std::vector<emu::SmbiosBytes> period = periodRecords(defaults);

  emu::SmbiosTable table;
  std::uint16_t handle = 0x100;
  for (unsigned i = 0; i < records; ++i) table.append(withHandle(period[i % kPeriod], handle++));
  for (const emu::SmbiosBytes& r : defaults)
    if (emu::smbios::type(r) == kTypeSlot) table.append(withHandle(r, handle++));
  for (const emu::SmbiosBytes& r : defaults)
    if (emu::smbios::type(r) == emu::smbios::kEndOfTable) table.append(withHandle(r, handle++));
  board.smbios = std::move(table);
  board.name = fmt::format("default with {} SMBIOS records", records);
  return board;
}

std::vector<GrowthPoint> measureGrowth(const std::vector<unsigned>& sizes, const std::filesystem::path& imageDir,
                                       unsigned runs) {
  const GrowthPoint tail = measureOne(0, imageDir, runs);
  std::vector<GrowthPoint> out;
  for (unsigned records : sizes) {
    // Fewer runs where one run already takes long.
    GrowthPoint p = measureOne(records, imageDir, records >= 10'000 ? std::min(runs, 3u) : runs);
    p.walkInstructions = p.instructions - tail.instructions;
    p.walkHostMicroseconds = std::max(0.0, p.hostMicroseconds - tail.hostMicroseconds);
    out.push_back(p);
  }
  return out;
}

}  // namespace bench

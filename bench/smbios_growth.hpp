// Growth of the inventory fix-up with the size of the SMBIOS table: the
// fix-up event (OnFixupTrigger) on generated tables of a given number of
// records.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "emu/board/board.hpp"

namespace bench {

struct GrowthPoint {
  unsigned records = 0;                // records the walk handles (besides the fixed tail)
  std::uint64_t instructions = 0;      // the whole OnFixupTrigger
  std::uint64_t walkInstructions = 0;  // minus OnFixupTrigger on the fixed tail alone
  unsigned serviceCalls = 0;
  unsigned expectedServiceCalls = 0;  // what the algorithm makes on this table
  double hostMicroseconds = 0;        // median of the runs
  double walkHostMicroseconds = 0;    // minus the fixed tail alone

  double instructionsPerRecord() const { return records ? double(instructions) / records : 0; }
  double walkInstructionsPerRecord() const { return records ? double(walkInstructions) / records : 0; }
  double walkHostMicrosecondsPerRecord() const { return records ? walkHostMicroseconds / records : 0; }
};

// The default board with a generated table: `records` records (a multiple
// of 10) repeating the default board's memory and inventory records (per
// ten: one type 16, four type 17 of which "DIMMA2" and "DIMMB2", five
// others), then the three riser slot records (type 9) and End-of-Table.
emu::Board boardWithRecords(unsigned records);

// One point per size; `runs` runs each for the host time.
std::vector<GrowthPoint> measureGrowth(const std::vector<unsigned>& sizes, const std::filesystem::path& imageDir,
                                       unsigned runs);

}  // namespace bench

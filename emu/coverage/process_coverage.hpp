// Coverage of every machine this process runs. It is on when the
// environment variable BOARDFW_COVERAGE names a folder (the test suites, the
// fault sweeps and the fuzz runs of scripts/coverage.sh), or when a command
// turns it on (`boardemu boot --coverage`). With the variable set, the
// blocks go at exit into a file of this process's own in that folder
// (blocks-PID-TIME.json), so processes that run at the same time never
// share a file; `boardemu coverage` merges them.
#pragma once

#include "emu/coverage/block_hits.hpp"

namespace emu::coverage {

inline constexpr const char* kEnvironmentVariable = "BOARDFW_COVERAGE";

// The process's blocks, or null when coverage is off.
BlockHits* processCoverage();
// Turns coverage on for the rest of the process (without a file at exit
// unless the variable is set too).
BlockHits& enableProcessCoverage();

}  // namespace emu::coverage

// The figures the benchmark holds the build and the emulator to.
#pragma once
#include <cstdint>

namespace bench::target {

inline constexpr std::uint64_t kDxeFileBytes = 4096;
inline constexpr std::uint64_t kPeiFileBytes = 800;
// Device accesses and service calls of each path: exactly as prescribed.
inline constexpr double kPathRatio = 1.0;
// Walk instructions per record: largest over smallest at most 1.10, from
// 10 to 10,000 records.
inline constexpr double kWalkSpread = 0.10;
// A whole boot of the default board, Release build.
inline constexpr double kBootInProcessMs = 1;
inline constexpr double kBootAsProcessMs = 10;
// One trapped no-op service call made by guest code, host time.
inline constexpr double kServiceCallUs = 2;
// Host time of the fix-up walk per record, on a table of this many records.
inline constexpr double kWalkHostUsPerRecord = 5;
inline constexpr unsigned kWalkHostRecords = 10'000;
// Starting the CPU emulator for a boot's two machines, once the process has
// started its engines, costs less than starting one engine: the fixed
// start-up is paid once per process, not per boot or per guest call.
inline constexpr double kStartupPerEngineStart = 1.0;

}  // namespace bench::target

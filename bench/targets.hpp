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
inline constexpr double kBootInProcessMs = 20;
inline constexpr double kBootAsProcessMs = 100;
// Starting the CPU emulator for a boot's two machines, once the process has
// started its engines, costs less than starting one engine: the fixed
// start-up is paid once per process, not per boot or per guest call.
inline constexpr double kStartupPerEngineStart = 1.0;

}  // namespace bench::target

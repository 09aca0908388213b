// Status values the platform models hand back to the guest.
#pragma once
#include <cstdint>

namespace emu::status {
inline constexpr std::uint64_t kErrorBit64 = 0x8000000000000000ull;
inline constexpr std::uint64_t kErrorBit32 = 0x80000000ull;

inline constexpr std::uint64_t kSuccess = 0;
// Error codes without the error bit; see efi() for the value of a width.
inline constexpr std::uint64_t kInvalidParameter = 2;
inline constexpr std::uint64_t kUnsupported = 3;
inline constexpr std::uint64_t kOutOfResources = 9;
inline constexpr std::uint64_t kNotFound = 14;

// The error status `code` for a guest of this pointer width.
constexpr std::uint64_t efi(std::uint64_t code, bool is64) { return code | (is64 ? kErrorBit64 : kErrorBit32); }
constexpr bool isError(std::uint64_t status, bool is64) { return (status & (is64 ? kErrorBit64 : kErrorBit32)) != 0; }
}  // namespace emu::status

// Status names of the UEFI status code tables (errors and warnings), for
// reports and traces.
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "emu/uefi/efi.hpp"

namespace emu {

namespace {

// By code, without the error bit.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 33> kErrors = {{
    {1, "EFI_LOAD_ERROR"},
    {2, "EFI_INVALID_PARAMETER"},
    {3, "EFI_UNSUPPORTED"},
    {4, "EFI_BAD_BUFFER_SIZE"},
    {5, "EFI_BUFFER_TOO_SMALL"},
    {6, "EFI_NOT_READY"},
    {7, "EFI_DEVICE_ERROR"},
    {8, "EFI_WRITE_PROTECTED"},
    {9, "EFI_OUT_OF_RESOURCES"},
    {10, "EFI_VOLUME_CORRUPTED"},
    {11, "EFI_VOLUME_FULL"},
    {12, "EFI_NO_MEDIA"},
    {13, "EFI_MEDIA_CHANGED"},
    {14, "EFI_NOT_FOUND"},
    {15, "EFI_ACCESS_DENIED"},
    {16, "EFI_NO_RESPONSE"},
    {17, "EFI_NO_MAPPING"},
    {18, "EFI_TIMEOUT"},
    {19, "EFI_NOT_STARTED"},
    {20, "EFI_ALREADY_STARTED"},
    {21, "EFI_ABORTED"},
    {22, "EFI_ICMP_ERROR"},
    {23, "EFI_TFTP_ERROR"},
    {24, "EFI_PROTOCOL_ERROR"},
    {25, "EFI_INCOMPATIBLE_VERSION"},
    {26, "EFI_SECURITY_VIOLATION"},
    {27, "EFI_CRC_ERROR"},
    {28, "EFI_END_OF_MEDIA"},
    {31, "EFI_END_OF_FILE"},
    {32, "EFI_INVALID_LANGUAGE"},
    {33, "EFI_COMPROMISED_DATA"},
    {34, "EFI_IP_ADDRESS_CONFLICT"},
    {35, "EFI_HTTP_ERROR"},
}};

// Indexed directly by status value, so the order is the code: entry 0 is success and entry 4 is
// EFI_WARN_BUFFER_TOO_SMALL.
constexpr std::array<std::string_view, 8> kWarnings = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
    "EFI_WARN_STALE_DATA",
    "EFI_WARN_FILE_SYSTEM",
    "EFI_WARN_RESET_REQUIRED",
};

}  // namespace

std::string efiStatusName(std::uint64_t value, bool is64) {
  // The error bit is the top bit of the guest's word, so the same code is looked up for either
  // width.
  const std::uint64_t errorBit = is64 ? efi::kErrorBit : 0x80000000ull;
  // A value wider than 32 bits is no 32-bit status. EFI_NOT_FOUND in its 64-bit form, passed with
  // is64 false, therefore prints as hex and not by name.
  if (!is64 && value > 0xFFFFFFFFull) return fmt::format("0x{:X}", value);
  if (value & errorBit) {
    // With the error bit cleared, 0x8000000E from a 32-bit guest becomes 14, EFI_NOT_FOUND. Codes
    // absent from the table, such as 29 and 30, fall through to the hex form.
    for (const auto& [code, name] : kErrors)
      if ((value & ~errorBit) == code) return std::string(name);
  } else if (value < kWarnings.size()) {
    return std::string(kWarnings[value]);
  }
  // Prints the full value, error bit included, so an unknown error stays distinguishable from an
  // unknown warning.
  return fmt::format("0x{:X}", value);
}

}  // namespace emu

// The SMBIOS table as a file that `dmidecode --from-dump` reads: the layout
// of `dmidecode --dump-bin`, an SMBIOS 3.0 64-bit entry point at offset 0
// whose Structure Table Address field holds 0x20, and the structures from
// offset 0x20 on, back to back as in /sys/firmware/dmi/tables/DMI.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "emu/model/smbios_table.hpp"

namespace emu {

inline constexpr std::size_t kSmbiosDumpTableOffset = 0x20;

// The whole file: entry point, zero padding, table. SmbiosError when the
// table is longer than the entry point's 32-bit maximum size can say.
SmbiosBytes smbiosDumpFile(std::span<const std::uint8_t> table);

// Writes smbiosDumpFile(table) to `file`. SmbiosError "FILE: cannot write
// ...: reason" when it cannot be written; a partly written regular file is
// removed.
void writeSmbiosDumpFile(const std::filesystem::path& file, std::span<const std::uint8_t> table);

}  // namespace emu

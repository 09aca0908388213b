// EFI_TABLE_HEADER, which the boot services, runtime services, system and
// PEI services tables all begin with: signature, revision, header size, and
// a CRC-32 over the whole table taken with the CRC field zero.
#pragma once
#include <cstdint>

#include "emu/cpu/machine.hpp"
#include "emu/uefi/crc32.hpp"

namespace emu {

// Fills in the header of the `size`-byte table at `table`; the slots must be
// written already, since the CRC covers them.
inline void writeTableHeader(Machine& m, std::uint64_t table, std::uint64_t signature, std::uint32_t revision,
                             std::uint32_t size) {
  m.write64(table, signature);
  m.write32(table + 8, revision);
  m.write32(table + 12, size);
  m.write32(table + 16, 0);
  m.write32(table + 16, crc32(m.read(table, size)));
}

}  // namespace emu

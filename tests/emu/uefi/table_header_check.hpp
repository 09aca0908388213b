// EFI_TABLE_HEADER in guest memory, held against values the test writes out
// rather than the model's own constants: the eight signature characters, the
// revision, the table's size, a zero Reserved field, and a CRC-32 over the
// whole table taken with the CRC field zero.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emu/cpu/machine.hpp"
#include "emu/uefi/crc32.hpp"

namespace emu::test {

inline void expectTableHeader(Machine& machine, std::uint64_t table, std::string_view signature, std::uint32_t revision,
                              std::uint32_t size) {
  SCOPED_TRACE(std::string(signature));
  const std::vector<std::uint8_t> stamp = machine.read(table, 8);
  EXPECT_EQ(std::string(stamp.begin(), stamp.end()), signature);
  EXPECT_EQ(machine.read32(table + 8), revision);
  EXPECT_EQ(machine.read32(table + 12), size);
  EXPECT_EQ(machine.read32(table + 20), 0u);
  std::vector<std::uint8_t> bytes = machine.read(table, size);
  const std::uint32_t stored = machine.read32(table + 16);
  for (int i = 16; i < 20; ++i) bytes[i] = 0;
  EXPECT_EQ(crc32(bytes), stored);
}

}  // namespace emu::test

// The pad group tables as they stand in the image, row by row, and the
// table and group count that SelectPadGroupTable hands out per series.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "emu/hw/gpio.hpp"
#include "pad_fixture.hpp"
#include "pad_group_rows.hpp"

namespace emu::test::pad {
namespace {

constexpr unsigned kRecordSize = 30;  // fifteen 16-bit fields
static_assert(kRecordSize == board::kPadGroupRecordSize);

struct TableRow {
  const char* table;  // symbol in the image
  PadSeries series;   // the GPIO model's copy of the same table
  unsigned group;
  const PadGroupRow* expected;
};

std::vector<TableRow> allRows() {
  std::vector<TableRow> rows;
  for (unsigned g = 0; g < kLpPadGroupRows.size(); ++g)
    rows.push_back({"LpPadGroupTable", PadSeries::LP, g, &kLpPadGroupRows[g]});
  for (unsigned g = 0; g < kHPadGroupRows.size(); ++g)
    rows.push_back({"HPadGroupTable", PadSeries::H, g, &kHPadGroupRows[g]});
  return rows;
}

class PadGroupTableRowTest : public PadFixture, public ::testing::WithParamInterface<TableRow> {};

TEST_P(PadGroupTableRowTest, ImageRowHoldsEveryField) {
  const TableRow& row = GetParam();
  build();
  const std::uint64_t at = symbol(row.table) + row.group * kRecordSize;
  auto field = [&](unsigned index) { return machine().read16(at + 2 * index); };

  EXPECT_EQ(field(0), row.expected->portId) << "PortId";
  EXPECT_EQ(field(1), row.expected->ownershipOffset) << "OwnershipOffset";
  for (unsigned i = 0; i < 11; ++i)
    EXPECT_EQ(field(2 + i), row.expected->furtherOffsets[i]) << "FurtherOffsets[" << i << "]";
  EXPECT_EQ(field(13), row.expected->configBaseOffset) << "ConfigBaseOffset";
  EXPECT_EQ(field(14), row.expected->padCount) << "PadCount";
}

// The GPIO model lays out its registers from its own copy of the same
// columns; the firmware relies on both agreeing.
TEST_P(PadGroupTableRowTest, GpioModelLayoutMatches) {
  const TableRow& row = GetParam();
  std::span<const PadGroupLayout> layouts = padGroupLayouts(row.series);
  ASSERT_LT(row.group, layouts.size());
  const PadGroupLayout& model = layouts[row.group];
  EXPECT_EQ(model.port, row.expected->portId);
  EXPECT_EQ(model.ownershipOffset, row.expected->ownershipOffset);
  EXPECT_EQ(model.configBaseOffset, row.expected->configBaseOffset);
  EXPECT_EQ(model.padCount, row.expected->padCount);
}

INSTANTIATE_TEST_SUITE_P(AllGroups, PadGroupTableRowTest, ::testing::ValuesIn(allRows()), [](const auto& info) {
  return std::string(info.param.series == PadSeries::LP ? "Lp" : "H") + std::to_string(info.param.group) + "_" +
         std::string(info.param.expected->name);
});

TEST(PadGroupTableModel, GroupCounts) {
  EXPECT_EQ(padGroupLayouts(PadSeries::LP).size(), kLpPadGroupRows.size());
  EXPECT_EQ(padGroupLayouts(PadSeries::H).size(), kHPadGroupRows.size());
}

struct SelectCase {
  Chipset chipset;
  std::uint8_t series;
  std::uint32_t count;
  const char* table;
};

constexpr SelectCase kSelectCases[] = {
    {Chipset::H, kSeriesH, 17, "HPadGroupTable"},
    {Chipset::LP, kSeriesLp, 15, "LpPadGroupTable"},
    {Chipset::Unrecognised, kSeriesUnrecognised, 17, "HPadGroupTable"},
};

class SelectPadGroupTableTest : public PadFixture, public ::testing::WithParamInterface<SelectCase> {};

// Every series but LP gets the H table; the count is written whole.
TEST_P(SelectPadGroupTableTest, ReturnsTheSeriesTableAndItsCount) {
  const SelectCase& c = GetParam();
  buildFor(c.chipset);
  ASSERT_EQ(cachedSeries(), c.series);

  const std::uint64_t count = scratch(4);
  machine().write32(count, kSentinel);
  const std::uint64_t table = call("SelectPadGroupTable", {count});

  EXPECT_EQ(table, symbol(c.table));
  EXPECT_EQ(machine().read32(count), c.count);
  // Group 10 tells the tables apart: GPP_K (port 0x6B) or SPI (port 0x6E, 9 pads).
  EXPECT_EQ(machine().read16(table + 10 * kRecordSize), c.series == kSeriesLp ? 0x6E : 0x6B);
  EXPECT_EQ(machine().read16(table + 10 * kRecordSize + 28), c.series == kSeriesLp ? 9 : 24);
}

INSTANTIATE_TEST_SUITE_P(Series, SelectPadGroupTableTest, ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(nameOf(info.param.chipset)); });

}  // namespace
}  // namespace emu::test::pad

/*
 * Exercises the bus that carries guest accesses to device models: how an access is cut into
 * pieces, which model answers, what an unclaimed address returns and what the event log records.
 * RamDevice supplies byte storage behind one window, and PieceRecorder wraps it to expose the
 * calls the bus makes. A test builds the EventLog before the Bus that refers to it and then adds
 * models with emplace. Log entries are checked by position, so an extra bus call, even a checking
 * read, shifts the indexes and counts that follow.
 */
#include "emu/hw/bus.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace emu {
namespace {

// A model holding bytes in one window.
class RamDevice : public Device {
 public:
  RamDevice(std::string name, Window w) : name_(std::move(name)), w_(w) {}
  std::string_view name() const override { return name_; }
  std::vector<Window> windows() const override { return {w_}; }
  bool read(std::uint64_t a, unsigned width, std::uint64_t& v) override {
    // Only the first byte is tested against the window. With naturally aligned pieces of at most
    // eight bytes and a window whose base and size are multiples of eight, a piece that starts
    // inside also ends inside.
    if (a < w_.base || a >= w_.base + w_.size) return false;
    v = 0;
    // Little-endian: byte i of the access goes to bits 8*i and up. Indexing the map inserts a zero
    // for an address never written, so fresh memory reads as 0.
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{mem_[a + i]} << (8 * i);
    return true;
  }
  bool write(std::uint64_t a, unsigned width, std::uint64_t v) override {
    if (a < w_.base || a >= w_.base + w_.size) return false;
    for (unsigned i = 0; i < width; ++i) mem_[a + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
  }

 private:
  std::string name_;
  Window w_;
  // Keyed by absolute bus address, not by offset into the window.
  std::map<std::uint64_t, std::uint8_t> mem_;
};

// A RAM model that serves only the widths it is given and records each
// piece the bus hands it, and each whole write it is told of.
class PieceRecorder : public RamDevice {
 public:
  using Piece = std::tuple<std::uint64_t, unsigned, bool>;  // address, width, write
  PieceRecorder(std::string name, Window w, unsigned served) : RamDevice(std::move(name), w), served_(served) {}
  unsigned accessWidths() const override { return served_; }
  bool read(std::uint64_t a, unsigned width, std::uint64_t& v) override {
    bool claimed = RamDevice::read(a, width, v);
    // Recorded only once the base class has accepted the address, so a call for an address outside
    // the window leaves no piece behind.
    if (claimed) pieces.emplace_back(a, width, false);
    return claimed;
  }
  bool write(std::uint64_t a, unsigned width, std::uint64_t v) override {
    bool claimed = RamDevice::write(a, width, v);
    if (claimed) pieces.emplace_back(a, width, true);
    return claimed;
  }
  // Receives the write as the guest made it: one entry with the full width and value, however many
  // pieces write() was given.
  void wrote(std::uint64_t a, unsigned width, std::uint64_t v) override { whole.emplace_back(a, width, v); }

  std::vector<Piece> pieces;
  std::vector<std::tuple<std::uint64_t, unsigned, std::uint64_t>> whole;

 private:
  unsigned served_;
};

// The one width rule: widest naturally aligned piece the model serves that
// fits, low address first; the log keeps the access as the guest made it.
TEST(Bus, SplitsAccessesIntoAlignedPiecesOfTheWidthsAModelServes) {
  struct Case {
    const char* name;
    unsigned served;
    std::uint64_t address;
    unsigned width;
    std::vector<std::pair<std::uint64_t, unsigned>> pieces;
  };
  // Traced for the unaligned dword at 0x1001: the address is odd, so one byte; 0x1002 is 2-aligned
  // but not 4-aligned, so two bytes; 0x1004 would allow four, but one byte is left, so one. For
  // the qword at 0x1006 the middle piece is a dword because only six bytes remain at 0x1008.
  const Case cases[] = {
      {"aligned dword, served as is", widths::kUpToDword, 0x1004, 4, {{0x1004, 4}}},
      {"aligned qword, two dwords", widths::kUpToDword, 0x1008, 8, {{0x1008, 4}, {0x100C, 4}}},
      {"aligned qword, served as is", widths::kAll, 0x1008, 8, {{0x1008, 8}}},
      {"unaligned dword", widths::kUpToDword, 0x1001, 4, {{0x1001, 1}, {0x1002, 2}, {0x1004, 1}}},
      {"unaligned qword", widths::kAll, 0x1006, 8, {{0x1006, 2}, {0x1008, 4}, {0x100C, 2}}},
      {"bytes only", widths::kByte, 0x1000, 2, {{0x1000, 1}, {0x1001, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool write : {false, true}) {
      // A fresh log and bus for each direction, or the single-entry check below would count the
      // accesses of the previous round.
      EventLog log;
      Bus bus(log);
      auto& d = bus.emplace<PieceRecorder>("d", Window{0x1000, 0x1000}, c.served);
      // Each byte of the pattern differs, so a piece put in the wrong place shows. It is cut to
      // the access width: width 2 leaves 0x2211.
      const std::uint64_t value = 0x8877665544332211ull & widthMask(c.width);
      if (write) {
        bus.write(c.address, c.width, value);
      } else {
        bus.read(c.address, c.width);
      }
      std::vector<PieceRecorder::Piece> expected;
      for (auto [a, w] : c.pieces) expected.emplace_back(a, w, write);
      // d is the live model, so its pieces and the log size must be checked before the read-back
      // at the end, which adds to both.
      EXPECT_EQ(d.pieces, expected) << (write ? "write" : "read");
      ASSERT_EQ(log.deviceAccesses().size(), 1u);
      EXPECT_EQ(log.deviceAccesses()[0].address, c.address);
      EXPECT_EQ(log.deviceAccesses()[0].width, c.width);
      if (write) {
        EXPECT_EQ(d.whole,
                  (std::vector<std::tuple<std::uint64_t, unsigned, std::uint64_t>>{{c.address, c.width, value}}));
        EXPECT_EQ(bus.read(c.address, c.width), value) << "written pieces read back whole";
      }
    }
  }
}

// Each piece goes to the model that claims it; a byte that none claims
// reads as all ones. The log names the model of the first piece.
TEST(Bus, PiecesOfOneAccessGoToTheModelsThatClaimThem) {
  EventLog log;
  Bus bus(log);
  bus.emplace<RamDevice>("low", Window{0x1000, 0x1000});
  bus.emplace<RamDevice>("high", Window{0x2000, 0x1000});
  // No aligned piece can cross 0x2000, so the low four bytes, 0x44332211, end in "low" and the
  // upper four, 0x88776655, in "high".
  bus.write(0x1FFC, 8, 0x8877665544332211ull);
  EXPECT_EQ(bus.read(0x1FFC, 4), 0x44332211u);
  EXPECT_EQ(bus.read(0x2000, 4), 0x88776655u);
  // 0x2FFE and 0x2FFF lie in "high" and were never written, so they give 0; 0x3000 and 0x3001 give
  // 0xFF each and fill the upper half.
  EXPECT_EQ(bus.read(0x2FFE, 4), 0xFFFF0000u) << "bytes past the last window are unclaimed";
  auto acc = log.deviceAccesses();
  ASSERT_EQ(acc.size(), 4u);
  EXPECT_EQ(acc[0].device, "low");
  EXPECT_EQ(acc[3].device, "high");
}

TEST(Bus, RoutesToClaimingDeviceAndLogsEveryAccess) {
  EventLog log;
  Bus bus(log);
  bus.emplace<RamDevice>("a", Window{0x1000, 0x1000});
  bus.emplace<RamDevice>("b", Window{0x3000, 0x1000});
  bus.write(0x3004, 4, 0x11223344);
  // The write left 0x44 at 0x3004 and 0x33 at 0x3005, so the word reads 0x3344 and the byte after
  // it 0x33.
  EXPECT_EQ(bus.read(0x3004, 2), 0x3344u);
  EXPECT_EQ(bus.read(0x3005, 1), 0x33u);
  auto acc = log.deviceAccesses();
  ASSERT_EQ(acc.size(), 3u);
  EXPECT_TRUE(acc[0].write);
  EXPECT_EQ(acc[0].address, 0x3004u);
  EXPECT_EQ(acc[0].width, 4u);
  EXPECT_EQ(acc[0].value, 0x11223344u);
  EXPECT_EQ(acc[0].device, "b");
  EXPECT_FALSE(acc[1].write);
  EXPECT_EQ(acc[1].width, 2u);
  EXPECT_EQ(acc[1].value, 0x3344u);
  EXPECT_EQ(acc[2].device, "b");
}

TEST(Bus, UnclaimedReadsAreAllOnesAndLoggedWithoutDevice) {
  EventLog log;
  Bus bus(log);
  bus.emplace<RamDevice>("a", Window{0x1000, 0x1000});
  // The ones stop at the access width: a one-byte read gives 0xFF, not a 64-bit value of all ones.
  EXPECT_EQ(bus.read(0x5000, 1), 0xFFu);
  EXPECT_EQ(bus.read(0x5000, 2), 0xFFFFu);
  EXPECT_EQ(bus.read(0x5000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus.read(0x5000, 8), ~std::uint64_t{0});
  bus.write(0x5000, 4, 0x12345678);
  auto acc = log.deviceAccesses();
  ASSERT_EQ(acc.size(), 5u);
  for (const auto& a : acc) EXPECT_EQ(a.device, "");
  EXPECT_EQ(acc[2].value, 0xFFFFFFFFu);
  EXPECT_TRUE(acc[4].write);
  EXPECT_EQ(acc[4].value, 0x12345678u);
}

TEST(Bus, WritesAreMaskedToTheirWidth) {
  EventLog log;
  Bus bus(log);
  bus.emplace<RamDevice>("a", Window{0x1000, 0x1000});
  // Bit 8 of 0x1FF must be dropped before the value reaches the log or the model; the word read
  // back shows that 0x1001 stayed 0.
  bus.write(0x1000, 1, 0x1FF);
  EXPECT_EQ(log.deviceAccesses()[0].value, 0xFFu);
  EXPECT_EQ(bus.read(0x1000, 2), 0x00FFu);
}

TEST(Bus, RejectsWidthsOutsideOneToEight) {
  EventLog log;
  Bus bus(log);
  EXPECT_THROW(bus.read(0x1000, 0), std::invalid_argument);
  EXPECT_THROW(bus.read(0x1000, 16), std::invalid_argument);
  // The width is checked before anything is logged, so a refused access leaves no entry.
  EXPECT_EQ(log.size(), 0u);
}

TEST(Bus, ByteRangeAccessIsOneLogEntry) {
  EventLog log;
  Bus bus(log);
  bus.emplace<RamDevice>("a", Window{0x1000, 0x1000});
  const std::uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  bus.writeBytes(0x1100, in);
  std::uint8_t out[6] = {};
  bus.readBytes(0x1100, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), std::vector<std::uint8_t>(in, in + 6));
  auto acc = log.deviceAccesses();
  ASSERT_EQ(acc.size(), 2u);
  // The entry's width is the byte count, and its value packs the bytes little-endian with the
  // first one lowest.
  EXPECT_EQ(acc[1].width, 6u);
  EXPECT_EQ(acc[1].value, 0x060504030201u);
  EXPECT_EQ(acc[1].device, "a");
}

TEST(Bus, WindowsArePageAlignedMergedUnion) {
  EventLog log;
  Bus bus(log);
  bus.emplace<RamDevice>("a", Window{0x1010, 0x10});    // -> 0x1000..0x2000
  bus.emplace<RamDevice>("b", Window{0x2000, 0x1000});  // adjacent: merged
  bus.emplace<RamDevice>("c", Window{0x8000, 0x2000});
  bus.reserve({0x8800, 0x4000});  // overlaps c
  auto w = bus.windows();
  // The first window grows to 0x1000..0x2000 and joins b, giving size 0x2000. The reserved range
  // ends at 0xC800, which rounds up to 0xD000, so the second window is 0xD000 - 0x8000 = 0x5000
  // long.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].base, 0x1000u);
  EXPECT_EQ(w[0].size, 0x2000u);
  EXPECT_EQ(w[1].base, 0x8000u);
  EXPECT_EQ(w[1].size, 0x5000u);
  EXPECT_TRUE(bus.covers(0x1FFF));
  EXPECT_FALSE(bus.covers(0x3000));
  // Overlap is enough: 0x2FFF is the last covered byte and the other fifteen lie beyond it.
  EXPECT_TRUE(bus.covers(0x2FFF, 0x10));
}

}  // namespace
}  // namespace emu

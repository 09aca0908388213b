// The protocol's framing: checksums, escapes, acknowledgements and hex.
#include <gtest/gtest.h>

#include "emu/gdb/packet.hpp"

namespace emu::gdb {
namespace {

// The reader keeps its state between bytes, so one call may yield several events or none, and a
// reader can be fed again by a later call.
std::vector<Received> feedAll(PacketReader& reader, std::string_view bytes) {
  std::vector<Received> out;
  for (char c : bytes)
    if (auto r = reader.feed(static_cast<std::uint8_t>(c))) out.push_back(*r);
  return out;
}

TEST(GdbPacket, FramesWithTheChecksumOfTheEscapedBody) {
  // The checksum is the sum of the body's bytes modulo 256: 0x4F + 0x4B is 0x9A.
  EXPECT_EQ(framePacket("OK"), "$OK#9a");
  EXPECT_EQ(framePacket(""), "$#00");
  EXPECT_EQ(framePacket("T05swbreak:;"), "$T05swbreak:;#1d");
  // '$', '#', '}' and '*' travel as '}' and the byte xor 0x20.
  EXPECT_EQ(framePacket("a*b"),
            "$a}\x0a"
            "b#4a");
  // The escaped bytes are summed, not the originals: three times 0x7D plus 0x5D, 0x04 and 0x03 is
  // 0x1DB, of which DB is sent.
  EXPECT_EQ(framePacket("}$#"), "$}]}\x04}\x03#db");
}

TEST(GdbPacket, ReadsPacketsAcksAndInterrupts) {
  PacketReader reader;
  const std::vector<Received> got = feedAll(reader, "+$qC#b4-\x03junk$m1000,4#8e");
  // The bytes of "junk" lie outside a packet and yield no event.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].kind, Received::Kind::Ack);
  EXPECT_EQ(got[1].kind, Received::Kind::Packet);
  EXPECT_EQ(got[1].body, "qC");
  EXPECT_EQ(got[2].kind, Received::Kind::Nak);
  EXPECT_EQ(got[3].kind, Received::Kind::Interrupt);
  EXPECT_EQ(got[4].body, "m1000,4");
}

TEST(GdbPacket, RefusesAWrongChecksumAndUnescapes) {
  PacketReader reader;
  // One checksum is wrong, the other is not hex. The good packet behind each shows that the reader
  // finds the next start.
  for (std::string_view bad : {"$qC#b5", "$qC#zz"}) {
    const std::vector<Received> got = feedAll(reader, std::string(bad) + "$g#67");
    ASSERT_EQ(got.size(), 2u) << bad;
    EXPECT_EQ(got[0].kind, Received::Kind::BadPacket) << bad;
    EXPECT_EQ(got[1].kind, Received::Kind::Packet) << bad;
    EXPECT_EQ(got[1].body, "g") << bad;
  }
  const std::string framed = framePacket("X1000,3:}$*");
  const std::vector<Received> got = feedAll(reader, framed);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Received::Kind::Packet);
  EXPECT_EQ(got[0].body, "X1000,3:}$*");
}

TEST(GdbPacket, HexBytesAndNumbers) {
  const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xa5, 0xff};
  EXPECT_EQ(toHex(bytes), "007fa5ff");
  EXPECT_EQ(fromHex("007fA5ff"), bytes);
  EXPECT_EQ(fromHex("0"), std::nullopt);
  EXPECT_EQ(fromHex("0g"), std::nullopt);
  EXPECT_EQ(parseHexNumber("17f000000"), 0x17f000000u);
  EXPECT_EQ(parseHexNumber(""), std::nullopt);
  EXPECT_EQ(parseHexNumber("12,"), std::nullopt);
  // Seventeen digits, 2^64, is the first value that does not fit into 64 bits.
  EXPECT_EQ(parseHexNumber("10000000000000000"), std::nullopt);
}

}  // namespace
}  // namespace emu::gdb

// The framing of the GDB remote serial protocol: "$body#cs" with a two-digit
// hex checksum (the sum of the body's bytes modulo 256), '}'-escaping of the
// bytes '$', '#', '}' and '*' (which a run-length encoding would mean), and
// the '+'/'-' acknowledgements; hex encoding of register and memory bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu::gdb {

// "$" + escaped body + "#" + checksum of the escaped body.
std::string framePacket(std::string_view body);

// What arrives from gdb, byte by byte.
struct Received {
  enum class Kind { Packet, BadPacket, Ack, Nak, Interrupt };
  Kind kind = Kind::Packet;
  std::string body;  // the unescaped body of a Packet
};

// Collects bytes into packets. A packet whose checksum does not match is
// BadPacket (to be answered with '-'); bytes outside a packet other than
// '+', '-' and 0x03 (interrupt) are ignored.
class PacketReader {
 public:
  std::optional<Received> feed(std::uint8_t byte);

 private:
  enum class State { Idle, Body, Escape, Check1, Check2 } state_ = State::Idle;
  std::string body_;
  std::uint8_t sum_ = 0;
  int check_ = -1;  // the checksum's first digit, -1 when it is not hex
};

std::string toHex(std::span<const std::uint8_t> bytes);
// Pairs of hex digits; nullopt when any pair is not hex.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
// A hex number as gdb writes addresses and lengths; nullopt when empty or
// not hex or over 64 bits.
std::optional<std::uint64_t> parseHexNumber(std::string_view hex);

}  // namespace emu::gdb

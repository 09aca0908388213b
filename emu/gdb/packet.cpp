/*
 * Turns reply bodies into framed packets and gdb's byte stream back into packets, acknowledgements
 * and interrupts. PacketReader keeps its state between calls, so a packet may arrive in any number
 * of pieces. The hex helpers convert packet contents and report malformed input as nullopt.
 */
#include "emu/gdb/packet.hpp"

#include <charconv>

#include <fmt/format.h>

namespace emu::gdb {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The checksum covers the bytes as sent, so escaping comes first. "OK" sums to 0x4f + 0x4b = 0x9a
// and becomes "$OK#9a"; a '#' in the body goes out as '}' followed by 0x03.
std::string framePacket(std::string_view body) {
  std::string escaped;
  escaped.reserve(body.size());
  for (char c : body) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      escaped.push_back('}');
      escaped.push_back(static_cast<char>(c ^ 0x20));
    } else {
      escaped.push_back(c);
    }
  }
  std::uint8_t sum = 0;
  for (char c : escaped) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return fmt::format("${}#{:02x}", escaped, sum);
}

std::optional<Received> PacketReader::feed(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (state_) {
    case State::Idle:
      if (c == '$') {
        state_ = State::Body;
        // The last good packet moved body_ away and a bad one leaves its bytes behind, so the body
        // and the sum both start afresh here.
        body_.clear();
        sum_ = 0;
      } else if (c == '+') {
        return Received{Received::Kind::Ack, {}};
      } else if (c == '-') {
        return Received{Received::Kind::Nak, {}};
      } else if (byte == 0x03) {
        return Received{Received::Kind::Interrupt, {}};
      }
      return std::nullopt;
    case State::Body:
      if (c == '#') {
        state_ = State::Check1;
        return std::nullopt;
      }
      sum_ = static_cast<std::uint8_t>(sum_ + byte);
      if (c == '}') {
        state_ = State::Escape;
      } else {
        body_.push_back(c);
      }
      return std::nullopt;
    case State::Escape:
      // The sum takes the byte as received, before the XOR undoes the escape, to match what the
      // sender added up.
      sum_ = static_cast<std::uint8_t>(sum_ + byte);
      body_.push_back(static_cast<char>(byte ^ 0x20));
      state_ = State::Body;
      return std::nullopt;
    case State::Check1:
      check_ = hexDigit(c);
      state_ = State::Check2;
      return std::nullopt;
    case State::Check2: {
      state_ = State::Idle;
      const int lo = hexDigit(c);
      // The digits '9' and 'a' make 9 << 4 | 10 = 0x9a. A bad first digit is held as -1 until
      // here, so that both checksum characters are consumed before the packet is rejected.
      if (check_ < 0 || lo < 0 || (check_ << 4 | lo) != sum_) return Received{Received::Kind::BadPacket, {}};
      return Received{Received::Kind::Packet, std::move(body_)};
    }
  }
  return std::nullopt;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Empty input is valid and gives an empty vector, which callers must tell apart from nullopt.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// from_chars stops at the first character that is not a hex digit, so the end check is what
// rejects trailing text such as "10,". A value over 64 bits sets ec.
std::optional<std::uint64_t> parseHexNumber(std::string_view hex) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
  if (hex.empty() || ec != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
  return v;
}

}  // namespace emu::gdb

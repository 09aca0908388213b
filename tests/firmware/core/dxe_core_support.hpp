// Helpers of the BoardDxe core suite: the board hook as a consumer finds it,
// guest calls that start with junk in the result register, and the two NIC
// address buffers a consumer hands to slot 4.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "emu/cpu/machine.hpp"
#include "emu/uefi/guid.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {

inline constexpr Guid kBoardHookGuid = Guid::from(board::kBoardHookProtocolGuid);

// Address of slot `slot` of the installed BoardHookProtocol (the fixture
// must have started the driver).
inline std::uint64_t boardHookSlot(DxePlatform& dxe, unsigned slot) {
  const std::optional<std::uint64_t> table = dxe.bootServices().locateProtocol(kBoardHookGuid);
  if (!table) throw std::logic_error("BoardHookProtocol is not installed");
  return dxe.machine().read64(*table + slot * board::kBoardHookProtocolSlotSize);
}

// Calls guest functions with a chosen value already in RAX, so that a
// function that sets only part of its result register shows the junk left
// above it. A small stub loads RAX and jumps to the target; the arguments
// stay in RCX, RDX, R8, R9 and on the stack as Machine::call placed them.
class JunkResultCaller {
 public:
  // An otherwise unused gap between the service stubs and the stack guard.
  static constexpr std::uint64_t kCode = 0x00640000;
  static constexpr std::uint64_t kData = kCode + 0x1000;  // [0] RAX value, [8] target

  explicit JunkResultCaller(Machine& machine) : machine_(machine) {
    machine.mapRegion(kCode, 0x1000, prot::kRead | prot::kExec, "junk-result stub");
    machine.mapRegion(kData, 0x1000, prot::kRead | prot::kWrite, "junk-result stub data");
    const auto rel = [](std::uint64_t target, std::uint64_t next) { return static_cast<std::uint32_t>(target - next); };
    std::vector<std::uint8_t> code = {0x48, 0x8B, 0x05};  // mov rax, [rip + d]
    append32(code, rel(kData, kCode + 7));
    code.insert(code.end(), {0xFF, 0x25});  // jmp [rip + d]
    append32(code, rel(kData + 8, kCode + 13));
    machine.write(kCode, code);
  }

  std::uint64_t call(std::uint64_t function, std::uint64_t rax, std::vector<std::uint64_t> args) {
    machine_.write64(kData, rax);
    machine_.write64(kData + 8, function);
    return machine_.call(kCode, std::move(args));
  }

 private:
  static void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Machine& machine_;
};

// The consumer's two buffers for slot 4: pool buffers of exactly 10 and 7
// bytes, so a write past either end faults on the guard page behind it. Every
// byte starts as kPattern, so that a byte the driver writes shows.
class NicBuffers {
 public:
  static constexpr std::uint8_t kPattern = 0xA5;
  static constexpr std::size_t kFirstSize = 10;
  static constexpr std::size_t kSecondSize = 7;
  static constexpr std::uint32_t kBootServicesData = 4;

  explicit NicBuffers(Machine& machine) : machine_(machine) {
    first_ = machine.allocatePool(kFirstSize, kBootServicesData, "consumer");
    second_ = machine.allocatePool(kSecondSize, kBootServicesData, "consumer");
    machine.write(first_, std::vector<std::uint8_t>(kFirstSize, kPattern));
    machine.write(second_, std::vector<std::uint8_t>(kSecondSize, kPattern));
  }
  ~NicBuffers() {
    machine_.freePool(first_);
    machine_.freePool(second_);
  }
  NicBuffers(const NicBuffers&) = delete;
  NicBuffers& operator=(const NicBuffers&) = delete;

  std::uint64_t first() const { return first_; }
  std::uint64_t second() const { return second_; }
  std::vector<std::uint8_t> firstBytes() const { return machine_.read(first_, kFirstSize); }
  std::vector<std::uint8_t> secondBytes() const { return machine_.read(second_, kSecondSize); }

 private:
  Machine& machine_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

// What the first buffer must hold: the caller's bytes 0 to 2 unchanged, then
// the list (count, one entry or untouched entry bytes).
inline std::vector<std::uint8_t> expectedFirst(const MacAddress* mac) {
  std::vector<std::uint8_t> b(NicBuffers::kFirstSize, NicBuffers::kPattern);
  b[3] = mac ? 1 : 0;
  if (mac) std::copy(mac->begin(), mac->end(), b.begin() + 4);
  return b;
}
inline std::vector<std::uint8_t> expectedSecond(const MacAddress* mac) {
  std::vector<std::uint8_t> b(NicBuffers::kSecondSize, NicBuffers::kPattern);
  b[0] = mac ? 1 : 0;
  if (mac) std::copy(mac->begin(), mac->end(), b.begin() + 1);
  return b;
}

}  // namespace emu::test

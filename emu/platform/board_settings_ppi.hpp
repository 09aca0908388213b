// BoardSettingsPpi as the platform provides it to the 32-bit PEI phase:
// SetBoardSetting at offset 68, each call recorded with its stack words.
#pragma once
#include <cstdint>
#include <vector>

#include "emu/cpu/machine.hpp"
#include "emu/platform/platform_interfaces.hpp"

namespace emu {

struct BoardSettingCall {
  std::uint32_t number = 0;
  std::uint32_t record = 0;
  // Stack words the caller removes after the call (cdecl), read from the
  // instruction at the return address; 0 when it does not adjust the stack.
  unsigned stackWords = 0;
  std::uint64_t returnAddress = 0;
};

class BoardSettingsPpi {
 public:
  static constexpr unsigned kSetOffset = 68;
  static constexpr unsigned kSize = 72;

  explicit BoardSettingsPpi(Machine& machine);
  std::uint64_t address() const { return address_; }
  const std::vector<BoardSettingCall>& calls() const { return calls_; }
  // Status returned by the n-th call (1-based); success otherwise.
  void failCall(unsigned ordinal, std::uint32_t status) { failOrdinal_ = ordinal, failStatus_ = status; }

 private:
  std::uint64_t address_ = 0;
  std::vector<BoardSettingCall> calls_;
  unsigned failOrdinal_ = 0;
  std::uint32_t failStatus_ = 0;
};

// Words a cdecl caller pops after the call returning to `returnAddress`:
// "add esp, N" gives N / 4; 0 otherwise.
unsigned callerStackWords(Machine& machine, std::uint64_t returnAddress);

}  // namespace emu

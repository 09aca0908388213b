// Capstone, for the instruction in a fault report and for counting the
// instructions of a translated block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <capstone/capstone.h>

namespace emu {

class Disassembler {
 public:
  explicit Disassembler(bool is64);
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // "mov eax, dword ptr [rcx]" for the first instruction in `code`, or a note
  // when the bytes do not decode.
  std::string first(std::span<const std::uint8_t> code, std::uint64_t address) const;
  // Number of whole instructions that decode in `code`, from its first
  // byte up to the first that does not decode.
  std::size_t count(std::span<const std::uint8_t> code, std::uint64_t address) const;

 private:
  bool is64_;
  csh handle_ = 0;
};

}  // namespace emu

#include "emu/cpu/disassembler.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace emu {

Disassembler::Disassembler(bool is64) {
  if (cs_open(CS_ARCH_X86, is64 ? CS_MODE_64 : CS_MODE_32, &handle_) != CS_ERR_OK)
    throw std::runtime_error("capstone: cannot open an x86 disassembler");
}

Disassembler::~Disassembler() { cs_close(&handle_); }

std::string Disassembler::first(std::span<const std::uint8_t> code, std::uint64_t address) const {
  cs_insn* insn = nullptr;
  const std::size_t n = cs_disasm(handle_, code.data(), code.size(), address, 1, &insn);
  if (n == 0) {
    std::string bytes;
    for (std::size_t i = 0; i < code.size() && i < 8; ++i) bytes += fmt::format("{:02x} ", code[i]);
    return fmt::format("(does not decode: {})", bytes.empty() ? "no bytes" : bytes.substr(0, bytes.size() - 1));
  }
  std::string text = insn[0].op_str[0] ? fmt::format("{} {}", insn[0].mnemonic, insn[0].op_str) : insn[0].mnemonic;
  cs_free(insn, n);
  return text;
}

std::size_t Disassembler::count(std::span<const std::uint8_t> code, std::uint64_t address) const {
  cs_insn* insn = nullptr;
  const std::size_t n = cs_disasm(handle_, code.data(), code.size(), address, 0, &insn);
  if (n) cs_free(insn, n);
  return n;
}

}  // namespace emu

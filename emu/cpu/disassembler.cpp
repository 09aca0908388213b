#include "emu/cpu/disassembler.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace emu {

Disassembler::Disassembler(bool is64) : is64_(is64) {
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

namespace {

// Instruction counts of the blocks seen so far in this process, by mode and
// bytes (the count does not depend on where the bytes lie). Every machine
// translates the same firmware blocks again; decoding each with capstone
// cost a tenth of a boot.
class BlockCounts {
 public:
  std::optional<std::size_t> find(bool is64, std::span<const std::uint8_t> code) {
    std::lock_guard lock(mutex_);
    auto& table = tables_[is64];
    auto it = table.find(key(code));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  void add(bool is64, std::span<const std::uint8_t> code, std::size_t n) {
    std::lock_guard lock(mutex_);
    auto& table = tables_[is64];
    if (table.size() >= kMaxEntries) table.clear();  // a fuzzer's endless new blocks
    table.emplace(key(code), n);
  }

 private:
  static constexpr std::size_t kMaxEntries = 1 << 16;
  static std::string key(std::span<const std::uint8_t> code) { return {code.begin(), code.end()}; }
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> tables_[2];
};

BlockCounts& blockCounts() {
  static BlockCounts* counts = new BlockCounts;  // used by machines that outlive other statics
  return *counts;
}

}  // namespace

std::size_t Disassembler::count(std::span<const std::uint8_t> code, std::uint64_t address) const {
  if (std::optional<std::size_t> known = blockCounts().find(is64_, code)) return *known;
  cs_insn* insn = cs_malloc(handle_);
  std::size_t n = 0;
  const std::uint8_t* bytes = code.data();
  std::size_t left = code.size();
  std::uint64_t at = address;
  while (cs_disasm_iter(handle_, &bytes, &left, &at, insn)) ++n;
  cs_free(insn, 1);
  blockCounts().add(is64_, code, n);
  return n;
}

}  // namespace emu

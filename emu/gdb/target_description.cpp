/*
 * Builds two constant register tables at compile time, one for a 32-bit and one for a 64-bit
 * target, and renders the chosen one as XML. A register's number is its index in the span that
 * registers() returns, and targetXml() numbers the entries by walking that same span. Reordering a
 * row therefore changes both the numbers gdb is told and the order that users of the span see.
 */
#include "emu/gdb/target_description.hpp"

#include <array>

#include <fmt/format.h>

namespace emu::gdb {

namespace {

using R = DebugRegister;

// The x87 registers close the core feature of both; the firmware has no
// floating point, but gdb requires them.
constexpr std::array kX87 = {
    GdbRegister{"st0", 80, "i387_ext", R::St0}, GdbRegister{"st1", 80, "i387_ext", R::St1},
    GdbRegister{"st2", 80, "i387_ext", R::St2}, GdbRegister{"st3", 80, "i387_ext", R::St3},
    GdbRegister{"st4", 80, "i387_ext", R::St4}, GdbRegister{"st5", 80, "i387_ext", R::St5},
    GdbRegister{"st6", 80, "i387_ext", R::St6}, GdbRegister{"st7", 80, "i387_ext", R::St7},
    GdbRegister{"fctrl", 32, "int", R::Fctrl},  GdbRegister{"fstat", 32, "int", R::Fstat},
    GdbRegister{"ftag", 32, "int", R::Ftag},    GdbRegister{"fiseg", 32, "int", R::Fiseg},
    GdbRegister{"fioff", 32, "int", R::Fioff},  GdbRegister{"foseg", 32, "int", R::Foseg},
    GdbRegister{"fooff", 32, "int", R::Fooff},  GdbRegister{"fop", 32, "int", R::Fop},
};

// The 32-bit rows name the same DebugRegister ids as the 64-bit ones (eax is R::Rax); `bits` is
// what tells the two apart. Note the order eax, ecx, edx, ebx, which differs from the 64-bit
// table. With the x87 rows the values take 16*4 + 8*10 + 8*4 = 176 bytes.
constexpr std::array kIa32General = {
    GdbRegister{"eax", 32, "int32", R::Rax},    GdbRegister{"ecx", 32, "int32", R::Rcx},
    GdbRegister{"edx", 32, "int32", R::Rdx},    GdbRegister{"ebx", 32, "int32", R::Rbx},
    GdbRegister{"esp", 32, "data_ptr", R::Rsp}, GdbRegister{"ebp", 32, "data_ptr", R::Rbp},
    GdbRegister{"esi", 32, "int32", R::Rsi},    GdbRegister{"edi", 32, "int32", R::Rdi},
    GdbRegister{"eip", 32, "code_ptr", R::Rip}, GdbRegister{"eflags", 32, "int32", R::Eflags},
    GdbRegister{"cs", 32, "int32", R::Cs},      GdbRegister{"ss", 32, "int32", R::Ss},
    GdbRegister{"ds", 32, "int32", R::Ds},      GdbRegister{"es", 32, "int32", R::Es},
    GdbRegister{"fs", 32, "int32", R::Fs},      GdbRegister{"gs", 32, "int32", R::Gs},
};

// Seventeen registers of 64 bits come first; eflags and the segment registers stay 32 bits wide
// here too, so a register's offset must be summed from `bits`, not computed as index times 8.
constexpr std::array kX64General = {
    GdbRegister{"rax", 64, "int64", R::Rax},    GdbRegister{"rbx", 64, "int64", R::Rbx},
    GdbRegister{"rcx", 64, "int64", R::Rcx},    GdbRegister{"rdx", 64, "int64", R::Rdx},
    GdbRegister{"rsi", 64, "int64", R::Rsi},    GdbRegister{"rdi", 64, "int64", R::Rdi},
    GdbRegister{"rbp", 64, "data_ptr", R::Rbp}, GdbRegister{"rsp", 64, "data_ptr", R::Rsp},
    GdbRegister{"r8", 64, "int64", R::R8},      GdbRegister{"r9", 64, "int64", R::R9},
    GdbRegister{"r10", 64, "int64", R::R10},    GdbRegister{"r11", 64, "int64", R::R11},
    GdbRegister{"r12", 64, "int64", R::R12},    GdbRegister{"r13", 64, "int64", R::R13},
    GdbRegister{"r14", 64, "int64", R::R14},    GdbRegister{"r15", 64, "int64", R::R15},
    GdbRegister{"rip", 64, "code_ptr", R::Rip}, GdbRegister{"eflags", 32, "int32", R::Eflags},
    GdbRegister{"cs", 32, "int32", R::Cs},      GdbRegister{"ss", 32, "int32", R::Ss},
    GdbRegister{"ds", 32, "int32", R::Ds},      GdbRegister{"es", 32, "int32", R::Es},
    GdbRegister{"fs", 32, "int32", R::Fs},      GdbRegister{"gs", 32, "int32", R::Gs},
};

// The result's length is A + B in its type, so a row added to either table needs no count changed
// elsewhere.
template <std::size_t A, std::size_t B>
constexpr std::array<GdbRegister, A + B> join(const std::array<GdbRegister, A>& a,
                                              const std::array<GdbRegister, B>& b) {
  std::array<GdbRegister, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

// The x87 rows follow the general ones, so st0 is number 16 here and 24 in the 64-bit table.
constexpr auto kIa32 = join(kIa32General, kX87);
constexpr auto kX64 = join(kX64General, kX87);

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run and nothing is
// copied.
std::span<const GdbRegister> registers(bool is64) {
  if (is64) return kX64;
  return kIa32;
}

// Both modes use the same feature name; the architecture element and the register rows are what
// differ.
std::string targetXml(bool is64) {
  std::string xml = fmt::format(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>{}</architecture>\n<feature name=\"org.gnu.gdb.i386.core\">\n",
      is64 ? "i386:x86-64" : "i386");
  // Counts from 0 in table order: eip gets 8 in the 32-bit description, rip gets 16 in the 64-bit
  // one.
  unsigned regnum = 0;
  for (const GdbRegister& r : registers(is64))
    xml += fmt::format("  <reg name=\"{}\" bitsize=\"{}\" type=\"{}\" regnum=\"{}\"/>\n", r.name, r.bits, r.type,
                       regnum++);
  xml += "</feature>\n</target>\n";
  return xml;
}

}  // namespace emu::gdb

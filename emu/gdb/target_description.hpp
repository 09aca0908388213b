// The registers gdb is told about, in the order of its "g" packet, and the
// target description XML that names them (qXfer:features:read:target.xml):
// gdb's org.gnu.gdb.i386.core feature, whose register names gdb's i386 and
// x86-64 support require, for IA-32 (PEI) or x86-64 (DXE).
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "emu/cpu/debug_target.hpp"

namespace emu::gdb {

struct GdbRegister {
  std::string_view name;
  unsigned bits = 0;
  std::string_view type;
  DebugRegister reg = DebugRegister::Rax;
};

std::span<const GdbRegister> registers(bool is64);
std::string targetXml(bool is64);

}  // namespace emu::gdb

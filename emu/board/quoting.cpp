/*
 * Turns outside text into its escaped form byte by byte; both public functions share one loop and
 * differ in the mark they pass.
 */
#include "emu/board/quoting.hpp"

#include <fmt/format.h>

namespace emu {

namespace {

// A mark of 0 switches mark escaping off. The unsigned copy keeps bytes from 0x80 up out of the
// control range where char is signed.
void appendEscaped(std::string& out, std::string_view text, char mark) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (mark && c == mark)
      (out += '\\') += c;
    else if (u < 0x20 || u == 0x7F)
      out += fmt::format("\\x{:02X}", u);
    else
      out += c;
  }
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  appendEscaped(out, text, 0);
  return out;
}

std::string quote(std::string_view text, char mark) {
  std::string out(1, mark);
  appendEscaped(out, text, mark);
  return out += mark;
}

}  // namespace emu

/*
 * Flushes in the same step as the write, because buffered text could otherwise fail to arrive only
 * after success was reported.
 */
#include "emu/cli/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace emu::cli {

void writeStandardOutput(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) throw OutputError(std::string("cannot write to standard output: ") + std::strerror(errno));
}

}  // namespace emu::cli

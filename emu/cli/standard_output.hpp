// Writing a command's result to standard output, with the failure noticed:
// a report that did not reach its reader (a full disk, a closed pipe) is an
// error of the command, not a success.
#pragma once
#include <stdexcept>
#include <string_view>

namespace emu::cli {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes and flushes `text`; OutputError naming the reason when any of it
// could not be written.
void writeStandardOutput(std::string_view text);

}  // namespace emu::cli

// The one error type of the firmware file library: its message is one line
// naming the fault (callers prefix the file name).
#pragma once

#include <stdexcept>

namespace fwfs {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace fwfs

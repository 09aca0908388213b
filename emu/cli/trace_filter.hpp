// Which trace entries `boardemu boot --trace-filter WORDS` shows. WORDS is a
// comma-separated list; an entry is shown when any word selects it:
//   calls, devices              every service call, every device access
//   AllocatePool, LocatePpi     a boot service or PEI service by its name
//   SmbiosEditProtocol.WriteRecord
//                               one slot of a platform interface
//   SmbiosEditProtocol          every slot of that interface
//   gpio, lane, lpc, bridge, i210, unclaimed
//                               accesses to a kind of device model (the
//                               first word of its name), or to an address
//                               that no model claims
// Words are case-sensitive; an unknown word is a TraceFilterError.
#pragma once
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "emu/log.hpp"

namespace emu {

class TraceFilterError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class TraceFilter {
 public:
  TraceFilter() = default;  // every entry
  // TraceFilterError (one line) for an empty or unknown word.
  static TraceFilter parse(std::string_view words);

  bool selectsAll() const { return all_; }
  bool selects(const LogEntry& entry) const;
  const std::string& text() const { return text_; }

 private:
  bool all_ = true;
  bool calls_ = false;
  bool devices_ = false;
  std::set<std::string, std::less<>> services_;     // full service names
  std::set<std::string, std::less<>> interfaces_;   // "SmbiosEditProtocol": every slot
  std::set<std::string, std::less<>> deviceKinds_;  // "gpio", "unclaimed", ...
  std::string text_;
};

}  // namespace emu

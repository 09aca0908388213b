// Where in the event log one machine's last service calls are. Several
// machines may log into one EventLog (a boot's PEI and DXE phases do); a fault
// report lists the calls of the machine that faulted, so each machine keeps
// the log positions of its own calls rather than taking the log's last ones.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include "emu/log.hpp"

namespace emu {

class RecentCalls {
 public:
  static constexpr std::size_t kKept = 8;

  // The call of the service `name` (a view of the trap's own name, which
  // outlives the machine's calls) is about to be logged at `position`.
  void note(std::size_t position, std::string_view name) { kept_[count_++ % kKept] = {position, name}; }

  // The kept calls, oldest first. A position that no longer holds that call
  // (someone cleared the log since) is left out.
  std::vector<ServiceCall> in(const EventLog& log) const {
    std::vector<ServiceCall> out;
    const std::vector<LogEntry>& entries = log.entries();
    for (std::size_t i = count_ > kKept ? count_ - kKept : 0; i < count_; ++i) {
      const Kept& k = kept_[i % kKept];
      if (k.position >= entries.size()) continue;
      const auto* call = std::get_if<ServiceCall>(&entries[k.position]);
      if (call != nullptr && call->name == k.name) out.push_back(*call);
    }
    return out;
  }

 private:
  struct Kept {
    std::size_t position = 0;
    std::string_view name;
  };
  std::array<Kept, kKept> kept_{};
  std::size_t count_ = 0;
};

}  // namespace emu

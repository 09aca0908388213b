// Events: their attributes, which are signalled and waiting for their
// notification function, and the order in which those run.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emu/uefi/guid.hpp"

namespace emu {

struct EventInfo {
  std::uint64_t handle = 0;
  std::uint32_t type = 0;
  std::uint64_t tpl = 0;
  std::uint64_t function = 0;
  std::uint64_t context = 0;
  std::optional<Guid> group;
  std::string owner;  // image that created it
  bool open = true;
  bool pending = false;     // signalled, notification function not yet run
  unsigned signals = 0;     // times signalled while open
  unsigned notifyRuns = 0;  // times its notification function ran
};

class EventTable {
 public:
  void add(EventInfo event);
  EventInfo* find(std::uint64_t handle);
  const EventInfo* find(std::uint64_t handle) const;
  // An open event, or null.
  EventInfo* findOpen(std::uint64_t handle);

  // Closes the event and drops a pending notification of it.
  void close(std::uint64_t handle);
  // Signals the event, or every open member of its group when it has one.
  void signal(std::uint64_t handle);
  void signalGroup(const Guid& group);

  // The pending notify-signal event to run next above `tpl`: highest TPL
  // first, then in signalling order. Clears its pending mark.
  std::optional<std::uint64_t> takeNext(std::uint64_t tpl);

  std::vector<EventInfo> all() const;
  // Runs of notification function `function`, over every event created with it.
  unsigned notifyRunsOf(std::uint64_t function) const;

 private:
  void signalOne(EventInfo& event);

  std::map<std::uint64_t, EventInfo> events_;
  std::vector<std::uint64_t> pendingOrder_;
};

}  // namespace emu

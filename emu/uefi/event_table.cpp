/*
 * Keeps events by handle and queues the signalled ones until their notification function is due. A
 * signal reaches one event or its whole group, marks it pending and appends its handle to a shared
 * queue, from which takeNext picks by TPL. The pending flag and the queue must change together.
 * Closed events stay in the map, so their counters remain readable.
 */
#include "emu/uefi/event_table.hpp"

#include <algorithm>

#include "emu/uefi/efi.hpp"

namespace emu {

void EventTable::add(EventInfo event) { events_[event.handle] = std::move(event); }

EventInfo* EventTable::find(std::uint64_t handle) {
  auto it = events_.find(handle);
  return it == events_.end() ? nullptr : &it->second;
}

const EventInfo* EventTable::find(std::uint64_t handle) const {
  auto it = events_.find(handle);
  return it == events_.end() ? nullptr : &it->second;
}

EventInfo* EventTable::findOpen(std::uint64_t handle) {
  EventInfo* e = find(handle);
  return e && e->open ? e : nullptr;
}

void EventTable::close(std::uint64_t handle) {
  EventInfo* e = find(handle);
  if (!e) return;
  e->open = false;
  e->pending = false;
  // Without this, takeNext could still hand out the closed event.
  std::erase(pendingOrder_, handle);
}

void EventTable::signalOne(EventInfo& event) {
  ++event.signals;
  // The signal is counted above even when nothing is queued. An event already pending is not
  // queued twice, so two signals before a run give one notification.
  if (!(event.type & efi::kEvtNotifySignal) || event.pending) return;
  event.pending = true;
  pendingOrder_.push_back(event.handle);
}

void EventTable::signal(std::uint64_t handle) {
  EventInfo* e = findOpen(handle);
  if (!e) return;
  if (e->group) {
    signalGroup(*e->group);
    return;
  }
  signalOne(*e);
}

void EventTable::signalGroup(const Guid& group) {
  for (auto& [handle, e] : events_)
    if (e.open && e.group == group) signalOne(e);
}

std::optional<std::uint64_t> EventTable::takeNext(std::uint64_t tpl) {
  auto best = pendingOrder_.end();
  for (auto it = pendingOrder_.begin(); it != pendingOrder_.end(); ++it) {
    const EventInfo& e = events_.at(*it);
    if (e.tpl <= tpl) continue;
    // Strictly greater, so equal TPLs keep signalling order: with 8, 16, 16 queued and `tpl` 4,
    // the first 16 is taken.
    if (best == pendingOrder_.end() || e.tpl > events_.at(*best).tpl) best = it;
  }
  if (best == pendingOrder_.end()) return std::nullopt;
  const std::uint64_t handle = *best;
  pendingOrder_.erase(best);
  events_.at(handle).pending = false;
  return handle;
}

std::vector<EventInfo> EventTable::all() const {
  std::vector<EventInfo> out;
  for (const auto& [handle, e] : events_) out.push_back(e);
  return out;
}

unsigned EventTable::notifyRunsOf(std::uint64_t function) const {
  unsigned runs = 0;
  for (const auto& [handle, e] : events_)
    if (e.function == function) runs += e.notifyRuns;
  return runs;
}

}  // namespace emu

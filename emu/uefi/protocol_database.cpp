/*
 * Tracks which interfaces sit on which handles and tells registrations about new ones. An install
 * stores the instance, queues its interface on each registration for that GUID and gives the
 * caller the events to signal; nextForRegistration later drains those queues. Handles must be
 * added before anything is installed on them.
 */
#include "emu/uefi/protocol_database.hpp"

#include <algorithm>

namespace emu {

bool ProtocolDatabase::hasHandle(std::uint64_t handle) const {
  return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

ProtocolDatabase::InstallResult ProtocolDatabase::install(std::uint64_t handle, const Guid& guid,
                                                          std::uint64_t interface,
                                                          std::vector<std::uint64_t>& toSignal) {
  if (!hasHandle(handle)) return InstallResult::UnknownHandle;
  // A handle carries a GUID at most once, whatever the interface. Both refusals return before
  // anything is stored or `toSignal` is touched.
  for (const ProtocolInstance& p : instances_)
    if (p.handle == handle && p.guid == guid) return InstallResult::AlreadyOnHandle;
  instances_.push_back(ProtocolInstance{handle, guid, interface});
  for (Registration& r : registrations_) {
    if (r.info.guid != guid) continue;
    r.fresh.push_back(interface);
    // An event registered twice for this GUID is appended twice.
    toSignal.push_back(r.info.event);
  }
  return InstallResult::Installed;
}

bool ProtocolDatabase::uninstall(std::uint64_t handle, const Guid& guid, std::uint64_t interface) {
  auto it = std::find_if(instances_.begin(), instances_.end(), [&](const ProtocolInstance& p) {
    return p.handle == handle && p.guid == guid && p.interface == interface;
  });
  if (it == instances_.end()) return false;
  instances_.erase(it);
  // Drops the interface from the queues too, or a registration could still hand out one that is
  // gone.
  for (Registration& r : registrations_)
    if (r.info.guid == guid) std::erase(r.fresh, interface);
  return true;
}

std::optional<std::uint64_t> ProtocolDatabase::first(const Guid& guid) const {
  for (const ProtocolInstance& p : instances_)
    if (p.guid == guid) return p.interface;
  return std::nullopt;
}

void ProtocolDatabase::addRegistration(std::uint64_t key, const Guid& guid, std::uint64_t event) {
  // The queue starts empty, so interfaces installed earlier are not reported through this key.
  registrations_.push_back(Registration{NotifyRegistration{key, guid, event}, {}});
}

std::optional<std::uint64_t> ProtocolDatabase::nextForRegistration(std::uint64_t key) {
  for (Registration& r : registrations_) {
    // An empty queue does not end the search, as another registration may share the key.
    if (r.info.key != key || r.fresh.empty()) continue;
    const std::uint64_t interface = r.fresh.front();
    r.fresh.pop_front();
    return interface;
  }
  // An unknown key and a drained one give the same answer.
  return std::nullopt;
}

void ProtocolDatabase::dropRegistrationsOf(std::uint64_t event) {
  std::erase_if(registrations_, [&](const Registration& r) { return r.info.event == event; });
}

std::vector<NotifyRegistration> ProtocolDatabase::registrations() const {
  std::vector<NotifyRegistration> out;
  for (const Registration& r : registrations_) out.push_back(r.info);
  return out;
}

}  // namespace emu

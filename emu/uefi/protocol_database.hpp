// Handles, the interfaces installed on them, and the protocol-notify
// registrations that watch for new installations.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "emu/uefi/guid.hpp"

namespace emu {

struct ProtocolInstance {
  std::uint64_t handle = 0;
  Guid guid;
  std::uint64_t interface = 0;
};

struct NotifyRegistration {
  std::uint64_t key = 0;  // the value RegisterProtocolNotify hands out
  Guid guid;
  std::uint64_t event = 0;
};

class ProtocolDatabase {
 public:
  void addHandle(std::uint64_t handle) { handles_.push_back(handle); }
  bool hasHandle(std::uint64_t handle) const;

  enum class InstallResult { Installed, UnknownHandle, AlreadyOnHandle };
  // On success, the events of every registration for `guid` are appended to
  // `toSignal`, each registration having queued the new interface.
  InstallResult install(std::uint64_t handle, const Guid& guid, std::uint64_t interface,
                        std::vector<std::uint64_t>& toSignal);
  // False when the handle does not carry that interface under that GUID.
  bool uninstall(std::uint64_t handle, const Guid& guid, std::uint64_t interface);

  // The first instance installed (and still there) under `guid`.
  std::optional<std::uint64_t> first(const Guid& guid) const;
  std::vector<ProtocolInstance> instances() const { return instances_; }

  void addRegistration(std::uint64_t key, const Guid& guid, std::uint64_t event);
  // The next interface installed since the registration that has not been
  // handed out for it yet.
  std::optional<std::uint64_t> nextForRegistration(std::uint64_t key);
  // A closed event takes its registrations with it.
  void dropRegistrationsOf(std::uint64_t event);
  std::vector<NotifyRegistration> registrations() const;

 private:
  struct Registration {
    NotifyRegistration info;
    std::deque<std::uint64_t> fresh;  // installed since, not yet handed out
  };
  std::vector<std::uint64_t> handles_;
  std::vector<ProtocolInstance> instances_;  // in installation order
  std::vector<Registration> registrations_;
};

}  // namespace emu

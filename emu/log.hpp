// The emulator's one ordered record of what the guest did: every device
// access and every service call, in the order they happened. Tests assert on
// it; `boardemu boot --trace` prints it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace emu {

struct DeviceAccess {
  std::uint64_t address = 0;
  unsigned width = 0;  // bytes: 1, 2, 4, 8 (or whatever the guest used)
  std::uint64_t value = 0;
  bool write = false;
  std::string device;  // model that claimed it; empty when no model did
};

struct ServiceCall {
  std::string name;                  // e.g. "LocateProtocol", "SmbiosEdit.ReadRecordByIndex"
  std::vector<std::uint64_t> args;   // as read by the ABI, zero-extended
  std::uint64_t result = 0;          // status or value returned (0 for VOID)
  std::string detail;                // decoded arguments, e.g. a GUID's name
};

using LogEntry = std::variant<DeviceAccess, ServiceCall>;

class EventLog {
 public:
  void add(LogEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<LogEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

  // Entries of one kind from position `from` on.
  std::vector<DeviceAccess> deviceAccesses(std::size_t from = 0) const { return collect<DeviceAccess>(from); }
  std::vector<ServiceCall> serviceCalls(std::size_t from = 0) const { return collect<ServiceCall>(from); }

 private:
  template <typename T>
  std::vector<T> collect(std::size_t from) const {
    std::vector<T> out;
    for (std::size_t i = from; i < entries_.size(); ++i)
      if (const T* e = std::get_if<T>(&entries_[i])) out.push_back(*e);
    return out;
  }
  std::vector<LogEntry> entries_;
};

}  // namespace emu

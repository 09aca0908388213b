// The emulator's one ordered record of what the guest did: every device
// access and every service call, in the order they happened. Tests assert on
// it; `boardemu boot --trace` prints it.
//
// Beside the entries the log keeps sections: where a phase, a board step,
// an entry point, a notification run or a board hook call began and ended,
// so that every entry can be put in the context of the work it belongs to.
// Sections nest as the work does; they add no entry.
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
  std::string name;                 // e.g. "LocateProtocol", "SmbiosEdit.ReadRecordByIndex"
  std::vector<std::uint64_t> args;  // as read by the ABI, zero-extended
  std::uint64_t result = 0;         // status or value returned (0 for VOID)
  std::string detail;               // decoded arguments, e.g. a GUID's name
};

using LogEntry = std::variant<DeviceAccess, ServiceCall>;

enum class SectionKind { Phase, Step, EntryPoint, Notification, BoardHookCall };

struct LogSection {
  SectionKind kind = SectionKind::Phase;
  std::string label;      // "DXE", "step 5: install FixupTriggerProtocol", "BoardDxe!OnFixupTrigger", ...
  std::size_t begin = 0;  // first entry inside
  std::size_t end = 0;    // one past the last entry inside (begin while still open)
  unsigned depth = 0;     // sections open around it when it began
};

class EventLog {
 public:
  void add(LogEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<LogEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    sections_.clear();
    open_.clear();
  }

  // Sections in the order they began; an enclosing section comes before
  // the sections inside it.
  const std::vector<LogSection>& sections() const { return sections_; }

  // One section for the lifetime of the scope (also when the work inside
  // ends with an exception).
  class Section {
   public:
    Section(EventLog& log, SectionKind kind, std::string label) : log_(log), index_(log.open(kind, std::move(label))) {}
    ~Section() { log_.close(index_); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    EventLog& log_;
    std::size_t index_;
  };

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
  std::size_t open(SectionKind kind, std::string label) {
    sections_.push_back(
        {kind, std::move(label), entries_.size(), entries_.size(), static_cast<unsigned>(open_.size())});
    open_.push_back(sections_.size() - 1);
    return sections_.size() - 1;
  }
  // A section the log no longer holds (cleared meanwhile) is left alone.
  void close(std::size_t index) {
    if (open_.empty() || open_.back() != index) return;
    sections_[index].end = entries_.size();
    open_.pop_back();
  }

  std::vector<LogEntry> entries_;
  std::vector<LogSection> sections_;
  std::vector<std::size_t> open_;  // indexes into sections_, innermost last
};

}  // namespace emu

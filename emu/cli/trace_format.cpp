/*
 * Renders the boot log as indented text or as a JSON array. Both formatters use walk, which hands
 * them each entry with the stack of sections open around it, and both drop what the filter
 * rejects. Text prints a header when that stack changes, while JSON copies the stack's labels into
 * every object. The entry's index also matters: from report.dxeLogStart on, statuses are named as
 * 64-bit ones.
 */
#include "emu/cli/trace_format.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "emu/platform/platform_interfaces.hpp"
#include "emu/uefi/efi.hpp"

namespace emu {

// The digit count leaves out the prefix: hexValue(0x12, 4) gives "0x0012", and the default of 0
// pads nothing.
std::string hexValue(std::uint64_t value, unsigned digits) { return fmt::format("0x{:0{}X}", value, digits); }

namespace {

// Services whose result is no EFI_STATUS: VOID, a TPL, a PciAddress.
constexpr std::array<std::string_view, 5> kValueServices = {"CopyMem", "SetMem", "RaiseTPL", "RestoreTPL",
                                                            trap::kLocatePort};
// Each name here must stand in kValueServices too, because callers ask returnsStatus first and
// would otherwise print a status for it.
constexpr std::array<std::string_view, 3> kVoidServices = {"CopyMem", "SetMem", "RestoreTPL"};

// A name missing from the list counts as returning a status, so a service with another kind of
// result has to be added there.
bool returnsStatus(std::string_view name) {
  return std::find(kValueServices.begin(), kValueServices.end(), name) == kValueServices.end();
}
bool returnsNothing(std::string_view name) {
  return std::find(kVoidServices.begin(), kVoidServices.end(), name) != kVoidServices.end();
}

std::string_view sectionKey(SectionKind kind) {
  switch (kind) {
    case SectionKind::Phase: return "phase";
    case SectionKind::Step: return "step";
    case SectionKind::EntryPoint: return "entry_point";
    case SectionKind::Notification: return "notification";
    case SectionKind::BoardHookCall: return "board_hook_call";
  }
  return "section";
}

std::string sectionHeader(const LogSection& s) {
  switch (s.kind) {
    case SectionKind::Phase: return s.label + " phase";
    case SectionKind::EntryPoint: return "entry point " + s.label;
    case SectionKind::Notification: return "notification " + s.label;
    case SectionKind::BoardHookCall: return "board hook call: " + s.label;
    case SectionKind::Step: break;
  }
  return s.label;
}

// Walks the log with the sections open around each entry: `onSection` when
// a section begins, `onEntry` for each entry with the open sections
// (outermost first).
template <typename OnSection, typename OnEntry>
void walk(const EventLog& log, OnSection onSection, OnEntry onEntry) {
  const auto& sections = log.sections();
  const auto& entries = log.entries();
  std::vector<const LogSection*> open;
  std::size_t next = 0;
  // Goes one step past the last entry, so that sections beginning at the very end of the log still
  // reach onSection.
  for (std::size_t i = 0; i <= entries.size(); ++i) {
    // Relies on sections being sorted by begin, as next only moves forward. The stack is first cut
    // to the new section's depth: with three open and a new one at depth 1, only the outermost
    // stays and the new one becomes second.
    for (; next < sections.size() && sections[next].begin == i; ++next) {
      while (open.size() > sections[next].depth) open.pop_back();
      open.push_back(&sections[next]);
      onSection(sections[next], open);
    }
    while (!open.empty() && open.back()->end <= i) open.pop_back();
    // A section's end is exclusive, so those ending at i are closed by now. An empty section was
    // thus seen by onSection but never encloses an entry.
    if (i < entries.size()) onEntry(i, entries[i], open);
  }
}

std::string callText(const ServiceCall& c, bool is64) {
  std::string args;
  for (std::size_t i = 0; i < c.args.size(); ++i) args += fmt::format("{}0x{:X}", i ? ", " : "", c.args[i]);
  std::string result;
  if (returnsStatus(c.name))
    result = " = " + efiStatusName(c.result, is64);
  else if (!returnsNothing(c.name))
    result = fmt::format(" = 0x{:X}", c.result);
  return fmt::format("call  {}({}){}{}", c.name, args, result, c.detail.empty() ? "" : "  " + c.detail);
}

// The width is in bytes, times 8 for bits and times 2 for hex digits: a 2-byte value 0x12 shows as
// "16-bit" and "0x0012".
std::string accessText(const DeviceAccess& a) {
  return fmt::format("{} {}-bit 0x{:08X} {} 0x{:0{}X}  {}", a.write ? "write" : "read ", a.width * 8, a.address,
                     a.write ? "<-" : "->", a.value, a.width * 2, a.device.empty() ? "(unclaimed)" : a.device);
}

}  // namespace

std::string formatTraceText(const BootReport& report, const TraceFilter& filter) {
  std::string body;
  std::size_t shown = 0;
  // Headers of sections with nothing shown inside are left out under a
  // filter; without one every section shows, empty ones too.
  std::vector<const LogSection*> printed;
  // Prints only the headers below the part shared with the last ones printed: after A, B, an open
  // stack of A, C adds just C. Sections are compared by pointer, so two with equal labels get a
  // header each.
  auto printHeaders = [&](const std::vector<const LogSection*>& open) {
    std::size_t same = 0;
    while (same < printed.size() && same < open.size() && printed[same] == open[same]) ++same;
    printed.resize(same);
    for (std::size_t d = same; d < open.size(); ++d) {
      body += fmt::format("{:{}}{}\n", "", 2 * (d + 1), sectionHeader(*open[d]));
      printed.push_back(open[d]);
    }
  };
  walk(
      report.log,
      [&](const LogSection&, const std::vector<const LogSection*>& open) {
        // An entry that follows finds these headers already printed and adds none.
        if (filter.selectsAll()) printHeaders(open);
      },
      [&](std::size_t i, const LogEntry& e, const std::vector<const LogSection*>& open) {
        if (!filter.selects(e)) return;
        printHeaders(open);
        ++shown;
        const auto* access = std::get_if<DeviceAccess>(&e);
        const std::string line =
            access ? accessText(*access) : callText(std::get<ServiceCall>(e), i >= report.dxeLogStart);
        // Entries sit one level below the innermost header: with two sections open, headers are
        // indented by 2 and 4 spaces and the entry by 6.
        body += fmt::format("{:{}}{}\n", "", 2 * (open.size() + 1), line);
      });
  // The head is made last, because the number of entries shown is known only after the walk.
  const std::string head = filter.selectsAll() ? fmt::format("trace ({} entries):\n", report.log.size())
                                               : fmt::format("trace ({} of {} entries, filter {}):\n", shown,
                                                             report.log.size(), filter.text());
  return head + body;
}

nlohmann::json formatTraceJson(const BootReport& report, const TraceFilter& filter) {
  using nlohmann::json;
  json out = json::array();
  walk(
      report.log, [](const LogSection&, const std::vector<const LogSection*>&) {},
      [&](std::size_t i, const LogEntry& e, const std::vector<const LogSection*>& open) {
        if (!filter.selects(e)) return;
        json j;
        // The index in the whole log, not among the selected entries, so it stays the same under
        // any filter.
        j["position"] = i;
        // Runs from the outermost inwards, so if two open sections share a kind, the inner label
        // replaces the outer one.
        for (const LogSection* s : open) j[std::string(sectionKey(s->kind))] = s->label;
        if (const auto* a = std::get_if<DeviceAccess>(&e)) {
          j["access"] = a->write ? "write" : "read";
          j["address"] = hexValue(a->address);
          j["width"] = a->width;
          j["value"] = hexValue(a->value, 2 * a->width);
          j["device"] = a->device.empty() ? json(nullptr) : json(a->device);
        } else {
          const auto& c = std::get<ServiceCall>(e);
          j["call"] = c.name;
          json args = json::array();
          for (std::uint64_t v : c.args) args.push_back(hexValue(v));
          j["args"] = std::move(args);
          // A void service gets neither "status" nor "value".
          if (returnsStatus(c.name))
            j["status"] = efiStatusName(c.result, i >= report.dxeLogStart);
          else if (!returnsNothing(c.name))
            j["value"] = hexValue(c.result);
          j["detail"] = c.detail;
        }
        out.push_back(std::move(j));
      });
  return out;
}

}  // namespace emu

/*
 * Explains, from the log and the state left after a DXE phase, why parts of the firmware did
 * nothing. One check compares the log position of BoardDxe's registrations with the steps that
 * installed the interfaces; another looks at the series the driver detected; the last goes through
 * the notification sections for SMBIOS walks that ended on a failed read. Positions are indexes
 * into the log's entries, so a larger one means later. It must run while the DXE platform is
 * alive, since GUIDs and function names come from its machine.
 */
#include "emu/boot/boot_notes.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "emu/boot/board_boot.hpp"
#include "emu/hw/gpio.hpp"
#include "emu/platform/platform_interfaces.hpp"
#include "emu/uefi/efi.hpp"
#include "emu/uefi/guid.hpp"

namespace emu {

namespace {

constexpr std::uint8_t kLpSeries = 2;

// 1-based number of the step whose log span holds `position`.
std::size_t stepNumberAt(const std::vector<std::size_t>& stepBegin, std::size_t position) {
  // Counts the steps that began at or before the position. With starts 10, 25 and 40, position 25
  // gives 2 and position 39 also gives 2; a position before the first start gives 0.
  const auto after = std::upper_bound(stepBegin.begin(), stepBegin.end(), position);
  return static_cast<std::size_t>(after - stepBegin.begin());
}

// Where BoardDxe's first successful RegisterProtocolNotify for `guid` is in
// the log, if it made one.
std::optional<std::size_t> registrationAt(DxePlatform& dxe, const EventLog& log, std::size_t from, const Guid& guid) {
  const auto& entries = log.entries();
  for (std::size_t i = from; i < entries.size(); ++i) {
    const auto* call = std::get_if<ServiceCall>(&entries[i]);
    if (call == nullptr || call->name != "RegisterProtocolNotify" || call->args.empty()) continue;
    // A failed registration does not count. The log holds only the GUID's address, so the GUID is
    // read from guest memory now, and the mapping test must come before that read.
    if (efi::isError(call->result, 8) || !dxe.machine().isMapped(call->args[0])) continue;
    if (readGuid(dxe.machine(), call->args[0]) == guid) return i;
  }
  return std::nullopt;
}

// The notification function of BoardDxe's registration for `guid`, named.
std::string notificationFor(DxePlatform& dxe, const Guid& guid) {
  // Takes the first registration for the GUID whose event can still be found; otherwise the note
  // falls back to a general phrase.
  for (const NotifyRegistration& r : dxe.bootServices().registrations())
    if (r.guid == guid)
      if (auto event = dxe.bootServices().event(r.event)) return dxe.machine().describe(event->function);
  return "its notification";
}

// An interface the driver waits for, installed only before the driver
// registered for it (or with no registration at all): its notification
// never ran.
void lateRegistrationNotes(const Board& board, DxePlatform& dxe, const EventLog& log, const DxeLogSpan& span,
                           std::vector<std::string>& notes) {
  for (PlatformInterface which : {PlatformInterface::SetupStringProtocol, PlatformInterface::FixupTriggerProtocol}) {
    std::vector<std::size_t> installSteps;
    // Bounded by the steps that ran, not by board.steps, because a fault may have cut the phase
    // short. The same index serves both lists.
    for (std::size_t i = 0; i < span.stepBegin.size(); ++i)
      if (board.steps[i].kind == BootStepKind::Install && board.steps[i].interface == which) installSteps.push_back(i);
    if (installSteps.empty()) continue;
    const Guid guid = platformInterfaceGuid(which);
    const std::optional<std::size_t> registered = registrationAt(dxe, log, span.begin, guid);
    // One install after the registration is enough to drop the note. With the registration at
    // entry 30 and install steps starting at 12 and 45, 45 is later, so nothing is reported.
    const bool installedAfter = registered && std::any_of(installSteps.begin(), installSteps.end(), [&](std::size_t i) {
                                  return span.stepBegin[i] > *registered;
                                });
    if (installedAfter) continue;
    const std::string name(platformInterfaceName(which));
    // Step indexes are 0-based here, hence the + 1 in the text; stepNumberAt already returns a
    // 1-based number.
    if (registered)
      notes.push_back(
          fmt::format("{} was installed (step {}) before BoardDxe registered for it (step {}): {} never ran", name,
                      installSteps.front() + 1, stepNumberAt(span.stepBegin, *registered), notificationFor(dxe, guid)));
    else
      notes.push_back(
          fmt::format("{} was installed (step {}) but BoardDxe never registered for it: its notification "
                      "never ran",
                      name, installSteps.front() + 1));
  }
}

// Every SMBIOS walk (the ReadRecordByIndex calls of one notification run)
// whose last read failed: it ended without meeting End-of-Table (the walk
// stops only there, or when its 16-bit index has gone round).
void walkNotes(const Board& board, const EventLog& log, std::size_t from, std::vector<std::string>& notes) {
  const auto& entries = log.entries();
  for (const LogSection& s : log.sections()) {
    // Each notification section is taken as one possible walk; sections that began before the DXE
    // phase are skipped.
    if (s.kind != SectionKind::Notification || s.begin < from) continue;
    const ServiceCall* last = nullptr;
    std::size_t reads = 0, failed = 0;
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const auto* call = std::get_if<ServiceCall>(&entries[i]);
      if (call == nullptr || call->name != trap::kReadRecordByIndex) continue;
      last = call;
      ++reads;
      if (efi::isError(call->result, 8)) ++failed;
    }
    // Only the last read decides. Five reads with a failed third and a good fifth give no note,
    // while a failed fifth does. A notification with no reads by index is not a walk.
    if (last == nullptr || !efi::isError(last->result, 8)) continue;
    // The End-of-Table count is taken from the board's own table, not from the copy the driver
    // edits, so the remark tells what the board file supplied.
    notes.push_back(
        fmt::format("the SMBIOS walk of {} found no End-of-Table record{}: {} reads by index, {} of them "
                    "failed, the last (index {}) with {}",
                    s.label, board.smbios.countType(smbios::kEndOfTable) == 0 ? " (the table has none)" : "", reads,
                    failed, last->args.empty() ? 0 : last->args[0], efiStatusName(last->result, true)));
  }
}

}  // namespace

std::vector<std::string> dxeNotes(const Board& board, DxePlatform& dxe, const EventLog& log, const DxeLogSpan& span,
                                  std::optional<std::uint8_t> chipsetSeries) {
  std::vector<std::string> notes;
  lateRegistrationNotes(board, dxe, log, span, notes);
  // An empty chipsetSeries never equals the constant, so a global that could not be read adds no
  // note.
  if (chipsetSeries == kLpSeries)
    notes.push_back(
        fmt::format("the riser pads (H-series group {}, pads 0 to {}) cannot be read on the LP series that "
                    "BoardDxe detected: the board file's riser settings have no effect",
                    kRiserPadGroup, kRiserPadCount - 1));
  walkNotes(board, log, span.begin, notes);
  return notes;
}

}  // namespace emu

/*
 * Renders one BootReport either as indented text or as a JSON tree, and returns the string for the
 * caller to write. Both forms go through the same helpers for statuses, address lists and SMBIOS
 * field changes, so a change to a helper shows in both. Text is appended to a single string in the
 * order PEI, DXE, emulator models, notes, errors and trace, which makes the order of calls the
 * layout. A new report member has to be added to each formatter by hand.
 */
#include "emu/cli/report_format.hpp"

#include <span>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "board/layout.h"
#include "emu/cli/smbios_fields.hpp"
#include "emu/cli/trace_format.hpp"
#include "emu/uefi/efi.hpp"

namespace emu {

namespace {

// `detected` matters only for the unrecognised value, which alone cannot tell a device ID that was
// read but not known from one that was never read.
std::string seriesName(std::uint8_t series, bool detected) {
  switch (series) {
    case board::kChipsetSeriesH: return "1 (H series)";
    case board::kChipsetSeriesLp: return "2 (LP series)";
    case board::kChipsetSeriesUnrecognised:
      return detected ? "0xFF (not recognised)" : "0xFF (never detected: BoardDxe read no chipset device ID)";
    default: return fmt::format("0x{:02X}", series);
  }
}

// Reads six bytes from `p` without a length, so the caller checks the bounds, as macList does.
std::string mac(const std::uint8_t* p) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", p[0], p[1], p[2], p[3], p[4], p[5]);
}

// The addresses of one list of a board hook buffer: its entry count at
// `countAt`, six bytes per entry after it, as many as the buffer holds.
std::vector<std::string> macList(std::span<const std::uint8_t> buffer, std::size_t countAt) {
  std::vector<std::string> out;
  const std::size_t first = countAt + 1;
  // The count comes from the firmware, so the second test stops at the end of the buffer whatever
  // it says. With countAt 3 and 16 bytes, entries start at 4 and two of them end exactly at 16; a
  // count of 5 still yields two. The buffer must be longer than countAt, as that byte is read
  // first.
  for (std::size_t i = 0; i < buffer[countAt] && first + 6 * (i + 1) <= buffer.size(); ++i)
    out.push_back(mac(&buffer[first + 6 * i]));
  return out;
}

// Each item brings its own leading space, so an empty list adds nothing after the colon it
// follows.
std::string spaced(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += " " + item;
  return out;
}

std::string hexBytes(const std::uint8_t* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{:02X}", i ? " " : "", p[i]);
  return out;
}

std::string changeKind(SmbiosChangeKind k) { return k == SmbiosChangeKind::Write ? "written" : "deleted"; }

// A JSON array of one object per item, empty when there are none.
template <typename Items, typename ToJson>
nlohmann::json arrayOf(const Items& items, ToJson toJson) {
  // Made an array explicitly, because a default json value is null and would print as null, not
  // [], when there are no items.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

// Keeps three outcomes apart: the phase never ran, it ran but its entry point did not return, or
// it returned a status. `is64` gives the width of that status, since EFI marks errors in the top
// bit, which is bit 31 for PEI and bit 63 for DXE here.
void phaseText(std::string& out, const char* name, const char* image, const PhaseReport& phase, bool is64) {
  if (!phase.ran) {
    out += fmt::format("{}: not run\n", name);
    return;
  }
  out += fmt::format("{}: {} entry point returned {}\n", name, image,
                     phase.entryStatus ? efiStatusName(*phase.entryStatus, is64) : "nothing (it did not return)");
}

void poolText(std::string& out, const PhaseReport& phase) {
  if (phase.poolOutstanding.empty()) {
    out += "  pool: every buffer released\n";
    return;
  }
  for (const PoolReport& p : phase.poolOutstanding)
    out += fmt::format("  pool: {} holds {} buffer(s), {} bytes\n", p.owner, p.buffers, p.bytes);
}

void modelText(std::string& out, const ModelFacts& m) {
  out += "emulator's models (the board as modelled, not read from the firmware):\n";
  out += fmt::format("  chipset device ID 0x{:04X}: {} series\n", m.chipsetDeviceId, padSeriesName(m.series));
  std::string levels, owners;
  for (const PadState& p : m.riserPads) {
    // Each string tests its own emptiness for the separator, so both lists line up pad by pad with
    // no leading space.
    levels += fmt::format("{}{}", levels.empty() ? "" : " ", p.level);
    owners += fmt::format("{}{}", owners.empty() ? "" : " ", p.owner);
  }
  out += fmt::format("  riser pads (H-series group {}, pads 0 to {}): levels {}, owners {}\n", kRiserPadGroup,
                     kRiserPadCount - 1, levels, owners);
  out += fmt::format("  riser code (emulator's pad model): 0x{:02X}\n", m.riserCode());
}

void smbiosText(std::string& out, const std::vector<SmbiosChange>& changes) {
  out += fmt::format("  SMBIOS records changed: {}\n", changes.size());
  for (const SmbiosChange& c : changes) {
    out += fmt::format("    {} type {} handle 0x{:04X}{}\n", changeKind(c.kind), c.type, c.handle,
                       c.label.empty() ? "" : fmt::format(" \"{}\"", c.label));
    // Only a write has a before and an after to compare; a deletion is fully told by its heading
    // line.
    if (c.kind == SmbiosChangeKind::Write) {
      const auto fields = smbiosFieldChanges(c.before, c.after);
      // A rewrite with identical contents is still a change in the list, so it is said outright
      // rather than left as a bare heading.
      if (fields.empty()) out += "      no field changed\n";
      for (const SmbiosFieldChange& f : fields)
        out += fmt::format("      {}: {} \u2192 {}\n", f.field, f.before, f.after);
    }
  }
}

}  // namespace

std::string formatReportText(const BootReport& r, const std::optional<TraceFilter>& trace) {
  std::string out = fmt::format("board: {}\n", r.board);

  phaseText(out, "PEI", "BoardPei.te", r.pei, false);
  for (const InstalledPpi& p : r.ppis)
    out += fmt::format("  PPI installed: {} (flags 0x{:08X}, descriptor 0x{:X}, interface 0x{:X})\n", guidName(p.guid),
                       p.flags, p.descriptor, p.ppi);
  out += fmt::format("  settings handed over: {}\n", r.settings.size());
  for (const BoardSettingCall& s : r.settings)
    out += fmt::format("    setting {:3} record 0x{:08X} ({} stack words)\n", s.number, s.record, s.stackWords);
  out += fmt::format("  lane register writes: {}\n", r.laneWrites.size());
  // `width` is in bytes: 4 prints as 32-bit. The address and value keep eight digits at any width
  // here, unlike in the JSON.
  for (const LaneWrite& w : r.laneWrites)
    out += fmt::format("    0x{:08X} <- 0x{:08X} ({}-bit)\n", w.address, w.value, w.width * 8);
  poolText(out, r.pei);

  phaseText(out, "DXE", "BoardDxe.efi", r.dxe, true);
  // The line is left out when no series is known; the JSON gives null in that case.
  if (r.chipsetSeries) out += fmt::format("  chipset series: {}\n", seriesName(*r.chipsetSeries, r.chipsetIdRead));
  smbiosText(out, r.smbiosChanges);
  out += fmt::format("  Setup strings replaced: {}\n", r.setupStrings.size());
  for (const SetupStringReplacement& s : r.setupStrings)
    out += fmt::format("    \"{}\" 0x{:04X} \"{}\"{}\n", s.name, s.id, s.text,
                       s.previous ? fmt::format(" (was \"{}\")", *s.previous) : "");
  for (const NicAddressReport& n : r.nicAddresses) {
    out += fmt::format("  board hook slot 4 returned {}\n", efiStatusName(n.status, true));
    // The first buffer has three bytes ahead of its count, while the second starts with its count;
    // hence the 3 and 0, which must agree with the JSON below.
    out += fmt::format("    first list ({} entries):{}\n", n.firstCount(), spaced(macList(n.first, 3)));
    out += fmt::format("    second list ({} entries):{}\n", n.secondCount(), spaced(macList(n.second, 0)));
    // The raw bytes are shown too, because the lists leave out the bytes before the first count
    // and any entry that does not fit.
    out += fmt::format("    buffers: [{}] [{}]\n", hexBytes(n.first.data(), n.first.size()),
                       hexBytes(n.second.data(), n.second.size()));
  }
  poolText(out, r.dxe);

  modelText(out, r.model);
  out += fmt::format("notes: {}\n", r.notes.size());
  for (const std::string& n : r.notes) out += fmt::format("  {}\n", n);

  // Errors are held per phase; the heading gives their sum and each line names its phase.
  std::size_t errors = r.pei.errors.size() + r.dxe.errors.size();
  out += fmt::format("errors caught by the emulator: {}\n", errors);
  for (const std::string& e : r.pei.errors) out += fmt::format("  PEI: {}\n", e);
  for (const std::string& e : r.dxe.errors) out += fmt::format("  DXE: {}\n", e);

  if (trace) out += formatTraceText(r, *trace);
  return out;
}

// Numbers in the document are counts, sizes, widths, positions and
// numbers that name (setting numbers, SMBIOS types); addresses, register
// values, IDs, handles, flags and codes are hex strings, and statuses are
// names (or hex strings), so that no value above 2^53 reaches a reader
// that keeps numbers as doubles.
std::string formatReportJson(const BootReport& r, const std::optional<TraceFilter>& trace) {
  using nlohmann::json;
  // Builds the members that both phases share. An entry point that did not return gives a null
  // status, not a missing key.
  auto phase = [](const PhaseReport& p, bool is64) {
    json j{{"ran", p.ran}, {"errors", p.errors}};
    j["entry_status"] = p.entryStatus ? json(efiStatusName(*p.entryStatus, is64)) : json(nullptr);
    j["pool_outstanding"] = arrayOf(p.poolOutstanding, [](const PoolReport& b) {
      return json{{"owner", b.owner}, {"buffers", b.buffers}, {"bytes", b.bytes}};
    });
    return j;
  };
  json j;
  j["format"] = kReportJsonFormat;
  j["board"] = r.board;
  // Assigned before the members below are added to it; assigning the whole object later would drop
  // them.
  j["pei"] = phase(r.pei, false);
  j["pei"]["ppis"] = arrayOf(r.ppis, [](const InstalledPpi& p) {
    return json{{"guid", guidName(p.guid)},
                {"flags", hexValue(p.flags, 8)},
                {"descriptor", hexValue(p.descriptor)},
                {"interface", hexValue(p.ppi)}};
  });
  j["pei"]["settings"] = arrayOf(r.settings, [](const BoardSettingCall& s) {
    return json{{"number", s.number}, {"record", hexValue(s.record, 8)}, {"stack_words", s.stackWords}};
  });
  j["pei"]["lane_writes"] = arrayOf(r.laneWrites, [](const LaneWrite& w) {
    // Two hex digits per byte, so the value's padding shows the access width: a 2-byte write of
    // 0x1F is asked for with four digits.
    return json{{"address", hexValue(w.address, 8)}, {"value", hexValue(w.value, 2 * w.width)}, {"width", w.width}};
  });
  j["dxe"] = phase(r.dxe, true);
  j["dxe"]["chipset_series"] = r.chipsetSeries ? json(hexValue(*r.chipsetSeries, 2)) : json(nullptr);
  j["dxe"]["chipset_id_read"] = r.chipsetIdRead;
  j["dxe"]["smbios_changes"] = arrayOf(r.smbiosChanges, [](const SmbiosChange& c) {
    json change{
        {"change", changeKind(c.kind)}, {"type", c.type}, {"handle", hexValue(c.handle, 4)}, {"label", c.label}};
    // "fields" exists only for writes, so a reader can tell a deletion (no key) from a write that
    // changed nothing (an empty array).
    if (c.kind == SmbiosChangeKind::Write)
      change["fields"] = arrayOf(smbiosFieldChanges(c.before, c.after), [](const SmbiosFieldChange& f) {
        return json{{"field", f.field}, {"old", f.before}, {"new", f.after}};
      });
    return change;
  });
  j["dxe"]["setup_strings"] = arrayOf(r.setupStrings, [](const SetupStringReplacement& s) {
    // "was" is null when no previous text is known, which differs from an empty string that was
    // replaced.
    return json{{"name", s.name},
                {"id", hexValue(s.id, 4)},
                {"text", s.text},
                {"was", s.previous ? json(*s.previous) : json(nullptr)}};
  });
  j["dxe"]["nic_addresses"] = arrayOf(r.nicAddresses, [](const NicAddressReport& n) {
    return json{{"status", efiStatusName(n.status, true)},
                {"first_count", n.firstCount()},
                {"first_list", macList(n.first, 3)},
                {"second_count", n.secondCount()},
                {"second_list", macList(n.second, 0)},
                {"first_buffer", hexBytes(n.first.data(), n.first.size())},
                {"second_buffer", hexBytes(n.second.data(), n.second.size())}};
  });
  j["emulator_models"] = {{"chipset_device_id", hexValue(r.model.chipsetDeviceId, 4)},
                          {"chipset_series", padSeriesName(r.model.series)},
                          {"riser_code", hexValue(r.model.riserCode(), 2)}};
  j["notes"] = r.notes;
  j["failed"] = r.failed();
  // Without a filter the key is absent altogether, not null or empty.
  if (trace) j["trace"] = formatTraceJson(r, *trace);
  return j.dump(2) + "\n";
}

}  // namespace emu

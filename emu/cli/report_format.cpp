#include "cli/report_format.hpp"

#include <span>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace emu {

namespace {

std::string seriesName(std::uint8_t series) {
  switch (series) {
    case 1: return "1 (H series)";
    case 2: return "2 (LP series)";
    case 0xFF: return "0xFF (not recognised)";
    default: return fmt::format("0x{:02X}", series);
  }
}

std::string mac(const std::uint8_t* p) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", p[0], p[1], p[2], p[3], p[4], p[5]);
}

// The addresses of one list of a board hook buffer: its entry count at
// `countAt`, six bytes per entry after it, as many as the buffer holds.
std::string macList(std::span<const std::uint8_t> buffer, std::size_t countAt) {
  std::string out;
  const std::size_t first = countAt + 1;
  for (std::size_t i = 0; i < buffer[countAt] && first + 6 * (i + 1) <= buffer.size(); ++i)
    out += " " + mac(&buffer[first + 6 * i]);
  return out;
}

std::string hexBytes(const std::uint8_t* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{:02X}", i ? " " : "", p[i]);
  return out;
}

std::string changeKind(SmbiosChangeKind k) { return k == SmbiosChangeKind::Write ? "written" : "deleted"; }

std::string traceLine(const LogEntry& entry) {
  if (const auto* a = std::get_if<DeviceAccess>(&entry))
    return fmt::format("  {} {}-bit 0x{:08X} {} 0x{:0{}X}  {}", a->write ? "write" : "read ", a->width * 8, a->address,
                       a->write ? "<-" : "->", a->value, a->width * 2, a->device.empty() ? "(unclaimed)" : a->device);
  const auto& c = std::get<ServiceCall>(entry);
  std::string args;
  for (std::size_t i = 0; i < c.args.size(); ++i) args += fmt::format("{}0x{:X}", i ? ", " : "", c.args[i]);
  return fmt::format("  call  {}({}) = 0x{:X}{}", c.name, args, c.result, c.detail.empty() ? "" : "  " + c.detail);
}

// A JSON array of one object per item, empty when there are none.
template <typename Items, typename ToJson>
nlohmann::json arrayOf(const Items& items, ToJson toJson) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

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

}  // namespace

std::string formatReportText(const BootReport& r, bool trace) {
  std::string out = fmt::format("board: {}\n", r.board);

  phaseText(out, "PEI", "BoardPei.te", r.pei, false);
  for (const InstalledPpi& p : r.ppis)
    out += fmt::format("  PPI installed: {} (flags 0x{:08X}, descriptor 0x{:X}, interface 0x{:X})\n", guidName(p.guid),
                       p.flags, p.descriptor, p.ppi);
  out += fmt::format("  settings handed over: {}\n", r.settings.size());
  for (const BoardSettingCall& s : r.settings)
    out += fmt::format("    setting {:3} record 0x{:08X} ({} stack words)\n", s.number, s.record, s.stackWords);
  out += fmt::format("  lane register writes: {}\n", r.laneWrites.size());
  for (const LaneWrite& w : r.laneWrites)
    out += fmt::format("    0x{:08X} <- 0x{:08X} ({}-bit)\n", w.address, w.value, w.width * 8);
  poolText(out, r.pei);

  phaseText(out, "DXE", "BoardDxe.efi", r.dxe, true);
  if (r.chipsetSeries) out += fmt::format("  chipset series: {}\n", seriesName(*r.chipsetSeries));
  if (r.riserCode) out += fmt::format("  riser code: 0x{:02X}\n", *r.riserCode);
  out += fmt::format("  SMBIOS records changed: {}\n", r.smbiosChanges.size());
  for (const SmbiosChange& c : r.smbiosChanges)
    out += fmt::format("    {} type {} handle 0x{:04X}{}\n", changeKind(c.kind), c.type, c.handle,
                       c.label.empty() ? "" : fmt::format(" \"{}\"", c.label));
  out += fmt::format("  Setup strings replaced: {}\n", r.setupStrings.size());
  for (const SetupStringReplacement& s : r.setupStrings)
    out += fmt::format("    \"{}\" 0x{:04X} \"{}\"{}\n", s.name, s.id, s.text,
                       s.previous ? fmt::format(" (was \"{}\")", *s.previous) : "");
  for (const NicAddressReport& n : r.nicAddresses) {
    out += fmt::format("  board hook slot 4 returned {}\n", efiStatusName(n.status, true));
    out += fmt::format("    first list ({} entries):{}\n", n.firstCount(), macList(n.first, 3));
    out += fmt::format("    second list ({} entries):{}\n", n.secondCount(), macList(n.second, 0));
    out += fmt::format("    buffers: [{}] [{}]\n", hexBytes(n.first.data(), n.first.size()),
                       hexBytes(n.second.data(), n.second.size()));
  }
  poolText(out, r.dxe);

  std::size_t errors = r.pei.errors.size() + r.dxe.errors.size();
  out += fmt::format("errors caught by the emulator: {}\n", errors);
  for (const std::string& e : r.pei.errors) out += fmt::format("  PEI: {}\n", e);
  for (const std::string& e : r.dxe.errors) out += fmt::format("  DXE: {}\n", e);

  if (trace) {
    out += fmt::format("trace ({} entries):\n", r.log.size());
    for (const LogEntry& e : r.log.entries()) out += traceLine(e) + "\n";
  }
  return out;
}

std::string formatReportJson(const BootReport& r, bool trace) {
  using nlohmann::json;
  auto phase = [](const PhaseReport& p, bool is64) {
    json j{{"ran", p.ran}, {"errors", p.errors}};
    j["entry_status"] = p.entryStatus ? json(efiStatusName(*p.entryStatus, is64)) : json(nullptr);
    j["pool_outstanding"] = arrayOf(p.poolOutstanding, [](const PoolReport& b) {
      return json{{"owner", b.owner}, {"buffers", b.buffers}, {"bytes", b.bytes}};
    });
    return j;
  };
  json j;
  j["board"] = r.board;
  j["pei"] = phase(r.pei, false);
  j["pei"]["ppis"] = arrayOf(r.ppis, [](const InstalledPpi& p) {
    return json{{"guid", guidName(p.guid)}, {"flags", p.flags}, {"descriptor", p.descriptor}, {"interface", p.ppi}};
  });
  j["pei"]["settings"] = arrayOf(r.settings, [](const BoardSettingCall& s) {
    return json{{"number", s.number}, {"record", s.record}, {"stack_words", s.stackWords}};
  });
  j["pei"]["lane_writes"] = arrayOf(r.laneWrites, [](const LaneWrite& w) {
    return json{{"address", w.address}, {"value", w.value}, {"width", w.width}};
  });
  j["dxe"] = phase(r.dxe, true);
  j["dxe"]["chipset_series"] = r.chipsetSeries ? json(*r.chipsetSeries) : json(nullptr);
  j["dxe"]["riser_code"] = r.riserCode ? json(*r.riserCode) : json(nullptr);
  j["dxe"]["smbios_changes"] = arrayOf(r.smbiosChanges, [](const SmbiosChange& c) {
    return json{{"change", changeKind(c.kind)}, {"type", c.type}, {"handle", c.handle}, {"label", c.label}};
  });
  j["dxe"]["setup_strings"] = arrayOf(r.setupStrings, [](const SetupStringReplacement& s) {
    return json{{"name", s.name}, {"id", s.id}, {"text", s.text}, {"was", s.previous ? json(*s.previous) : json(nullptr)}};
  });
  j["dxe"]["nic_addresses"] = arrayOf(r.nicAddresses, [](const NicAddressReport& n) {
    return json{{"status", efiStatusName(n.status, true)},
                {"first_buffer", std::vector<int>(n.first.begin(), n.first.end())},
                {"second_buffer", std::vector<int>(n.second.begin(), n.second.end())}};
  });
  j["failed"] = r.failed();
  if (trace) {
    j["trace"] = arrayOf(r.log.entries(), [](const LogEntry& e) {
      if (const auto* a = std::get_if<DeviceAccess>(&e))
        return json{{"access", a->write ? "write" : "read"}, {"address", a->address}, {"width", a->width},
                    {"value", a->value}, {"device", a->device}};
      const auto& c = std::get<ServiceCall>(e);
      return json{{"call", c.name}, {"args", c.args}, {"result", c.result}, {"detail", c.detail}};
    });
  }
  return j.dump(2) + "\n";
}

}  // namespace emu

/*
 * Reduces a boot report to plain values that can be compared, and words the differences between
 * two such outcomes as text. The log is cut at the start of DXE, so each phase keeps its own
 * sequence of call names. Most fields must be equal; error texts may match by prefix, and runs of
 * one chosen service may be collapsed in the DXE calls before they are compared.
 */
#include "boot_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "emu/uefi/guid.hpp"

namespace emu::test {

namespace {

// A module without an entry in the outstanding list holds no buffers, hence 0.
std::size_t moduleBuffers(const PhaseReport& phase, std::string_view module) {
  for (const PoolReport& p : phase.poolOutstanding)
    if (p.owner == module) return p.buffers;
  return 0;
}

// Service names of the log entries in [from, to).
std::vector<std::string> callNamesBetween(const EventLog& log, std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to && i < log.size(); ++i)
    if (const auto* call = std::get_if<ServiceCall>(&log.entries()[i])) out.push_back(call->name);
  return out;
}

std::string show(std::size_t n) { return std::to_string(n); }
// An absent value prints as none, which keeps it apart from a status of zero, printed as 0x0.
std::string show(const std::optional<std::uint64_t>& v) { return v ? fmt::format("0x{:X}", *v) : "none"; }
std::string show(const std::string& s) { return '"' + s + '"'; }
std::string show(const SettingOutcome& s) { return fmt::format("{}:0x{:08X}", s.number, s.record); }
std::string show(const LaneWrite& w) { return fmt::format("0x{:X}<-0x{:X}/{}", w.address, w.value, w.width); }
std::string show(const ChangeOutcome& c) {
  return fmt::format("{} type {} handle 0x{:04X}", c.kind == SmbiosChangeKind::Write ? "write" : "delete", c.type,
                     c.handle);
}
std::string show(const StringOutcome& s) { return fmt::format("{}/0x{:X}/\"{}\"", s.name, s.id, s.text); }
std::string show(const NicOutcome& n) {
  return fmt::format("status 0x{:X} [{:02X}] [{:02X}]", n.status, fmt::join(n.first, " "), fmt::join(n.second, " "));
}

// The element overloads must stand above this template: one declared below it in this unnamed
// namespace would not be found by the call on items[i].
template <typename T>
std::string show(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out + "]";
}

// Shortens only adjacent repeats of `name`: with name A, the calls A A B B A become A B B A.
// Without a name the list comes back unchanged.
std::vector<std::string> collapsed(std::vector<std::string> calls, const std::optional<std::string>& name) {
  if (!name) return calls;
  // Both neighbours must bear the name, so that repeats of other services still count in the
  // comparison.
  auto repeat = [&](const std::string& a, const std::string& b) { return a == *name && b == *name; };
  calls.erase(std::unique(calls.begin(), calls.end(), repeat), calls.end());
  return calls;
}

// Compares in order and one to one, so a missing or extra error is a mismatch. An expected text
// that ends in * matches by prefix, and a lone * accepts any single error; a * elsewhere is an
// ordinary character.
bool errorsMatch(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      // A search backwards from position 0 can only succeed at the start of the text, which makes
      // this a prefix test.
      if (actual[i].rfind(want.substr(0, want.size() - 1), 0) != 0) return false;
    } else if (actual[i] != want) {
      return false;
    }
  }
  return true;
}

}  // namespace

Outcome outcomeOf(const BootReport& report) {
  Outcome o;
  o.peiEntry = report.pei.entryStatus;
  for (const InstalledPpi& p : report.ppis) o.ppis.push_back(guidName(p.guid));
  for (const BoardSettingCall& s : report.settings) o.settings.push_back({s.number, s.record});
  o.laneWrites = report.laneWrites;
  o.peiModuleBuffers = moduleBuffers(report.pei, "BoardPei");
  o.peiErrors = report.pei.errors;
  o.peiCalls = callNamesBetween(report.log, 0, report.dxeLogStart);

  o.dxeEntry = report.dxe.entryStatus;
  // Only kind, type and handle are kept, so a difference in the bytes written to a record does not
  // show in the outcome.
  for (const SmbiosChange& c : report.smbiosChanges) o.changes.push_back({c.kind, c.type, c.handle});
  for (const SetupStringReplacement& s : report.setupStrings) o.strings.push_back({s.name, s.id, s.text});
  for (const NicAddressReport& n : report.nicAddresses) o.nics.push_back({n.status, n.first, n.second});
  o.dxeModuleBuffers = moduleBuffers(report.dxe, "BoardDxe");
  o.dxeErrors = report.dxe.errors;
  o.dxeCalls = callNamesBetween(report.log, report.dxeLogStart, report.log.size());
  return o;
}

// Goes through every field without stopping at the first mismatch; an empty result means that the
// outcomes agree within the tolerance.
std::vector<std::string> differences(const Outcome& actual, const Outcome& expected, const Tolerance& tolerance) {
  std::vector<std::string> out;
  // Takes the verdict ready made, so that the error lists, matched by pattern, print in the same
  // form as the fields compared with ==.
  auto report = [&](const char* field, bool same, const auto& a, const auto& e) {
    if (!same) out.push_back(fmt::format("{}: got {}, expected {}", field, show(a), show(e)));
  };
  auto compare = [&](const char* field, const auto& a, const auto& e) { report(field, a == e, a, e); };
  compare("PEI entry status", actual.peiEntry, expected.peiEntry);
  compare("PPIs", actual.ppis, expected.ppis);
  compare("board settings", actual.settings, expected.settings);
  compare("lane writes", actual.laneWrites, expected.laneWrites);
  compare("BoardPei pool buffers", actual.peiModuleBuffers, expected.peiModuleBuffers);
  report("PEI errors", errorsMatch(actual.peiErrors, expected.peiErrors), actual.peiErrors, expected.peiErrors);
  compare("PEI calls", actual.peiCalls, expected.peiCalls);

  compare("DXE entry status", actual.dxeEntry, expected.dxeEntry);
  compare("SMBIOS changes", actual.changes, expected.changes);
  compare("Setup strings", actual.strings, expected.strings);
  compare("NIC reports", actual.nics, expected.nics);
  compare("BoardDxe pool buffers", actual.dxeModuleBuffers, expected.dxeModuleBuffers);
  report("DXE errors", errorsMatch(actual.dxeErrors, expected.dxeErrors), actual.dxeErrors, expected.dxeErrors);
  // Both sides are collapsed, so runs of different length compare equal, and a message shows the
  // shortened lists.
  compare("DXE calls", collapsed(actual.dxeCalls, tolerance.collapseRunsOf),
          collapsed(expected.dxeCalls, tolerance.collapseRunsOf));
  return out;
}

}  // namespace emu::test

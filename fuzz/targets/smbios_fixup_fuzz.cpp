// BoardDxe's inventory fix-up over any SMBIOS table: the built image runs in
// the emulator, started as on the board, with the SMBIOS edit interface and
// then the fix-up trigger installed. Input: one byte of riser pad levels
// (bits 3:0), then a raw table dump, taken up to its first malformed
// structure and ended by an End-of-Table record where it has none.
//
// The run must not fault, break an emulator rule or keep pool, and its
// SMBIOS changes must be exactly these, in this order: each Physical Memory
// Array before the End-of-Table record written back with 2 devices and no
// other byte changed, each Memory Device before it whose Device Locator is
// exactly "DIMMA2" or "DIMMB2" deleted, then the two slot records the riser
// code picks, the higher instance first.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/board/hardware.hpp"
#include "emu/boot/dxe_platform.hpp"
#include "emu/cpu/guest_fault.hpp"
#include "emu/model/smbios_table.hpp"
#include "finding.hpp"
#include "guest_coverage.hpp"
#include "guest_edges.hpp"

using emu::SmbiosBytes;
using emu::SmbiosChange;
using emu::SmbiosChangeKind;
using emu::SmbiosTable;
using emu::fuzz::finding;
using emu::fuzz::require;

namespace {

constexpr std::uint8_t kMemoryArray = 16, kMemoryDevice = 17, kSystemSlot = 9;
constexpr std::size_t kDeviceCount = 0x0D, kDeviceLocator = 0x10;

SmbiosTable tableOf(std::span<const std::uint8_t> dump) {
  SmbiosTable table;
  bool ended = false;
  while (!dump.empty() && table.indexCount() < 512) {
    std::string error;
    const std::size_t size = emu::smbios::structureSize(dump, &error);
    if (size == 0 || !error.empty()) break;
    SmbiosBytes record(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(size));
    dump = dump.subspan(size);
    try {
      table.append(record);
      ended = ended || emu::smbios::type(record) == emu::smbios::kEndOfTable;
    } catch (const emu::SmbiosError&) {
      // a duplicate handle: the record is left out
    }
  }
  if (!ended) {
    for (std::uint32_t handle = 0xFFFE; handle > 0; --handle) {
      if (table.indexOfHandle(static_cast<std::uint16_t>(handle))) continue;
      table.append(emu::smbios::kEndOfTable, static_cast<std::uint16_t>(handle), {}, {});
      break;
    }
  }
  return table;
}

bool isRemovedSlot(const SmbiosBytes& r) {
  if (r.size() <= kDeviceLocator) return false;
  const std::optional<std::string> locator = emu::smbios::string(r, r[kDeviceLocator]);
  return locator && (*locator == "DIMMA2" || *locator == "DIMMB2");
}

struct ExpectedChange {
  SmbiosChangeKind kind;
  std::uint16_t handle;
  SmbiosBytes after;      // for a write
  bool optional = false;  // a write the firmware may leave out
};

std::vector<ExpectedChange> expectedChanges(const SmbiosTable& table, std::uint8_t riserCode) {
  std::vector<ExpectedChange> out;
  std::vector<std::uint16_t> slots;  // type 9 handles in index order
  bool walking = true;
  for (std::size_t i = 0; i < table.indexCount(); ++i) {
    const auto record = table.readByIndex(static_cast<std::uint16_t>(i));
    if (!record) continue;
    const std::uint8_t type = emu::smbios::type(*record);
    const std::uint16_t handle = emu::smbios::handle(*record);
    if (type == kSystemSlot) slots.push_back(handle);
    if (!walking) continue;
    if (type == emu::smbios::kEndOfTable) {
      walking = false;
    } else if (type == kMemoryArray && record->size() >= kDeviceCount + 2) {
      SmbiosBytes after = *record;
      after[kDeviceCount] = 2;
      after[kDeviceCount + 1] = 0;
      // A record too short for the field holds it in its string set.
      out.push_back({SmbiosChangeKind::Write, handle, after, emu::smbios::length(*record) < kDeviceCount + 2});
    } else if (type == kMemoryDevice && isRemovedSlot(*record)) {
      out.push_back({SmbiosChangeKind::Delete, handle, {}});
    }
  }
  const unsigned first = riserCode == 0x0C ? 2 : 3;
  const unsigned second = riserCode == 0x0C || riserCode == 0x0E ? 1 : 2;
  for (unsigned instance : {first, second}) {
    if (instance > slots.size()) continue;
    out.push_back({SmbiosChangeKind::Delete, slots[instance - 1], {}});
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(instance - 1));
  }
  return out;
}

void checkChanges(const std::vector<SmbiosChange>& actual, const std::vector<ExpectedChange>& expected) {
  std::size_t a = 0;
  for (const ExpectedChange& e : expected) {
    const bool matches = a < actual.size() && actual[a].kind == e.kind && actual[a].handle == e.handle &&
                         (e.kind == SmbiosChangeKind::Delete || actual[a].after == e.after);
    if (matches) {
      ++a;
    } else if (!e.optional) {
      finding(fmt::format("change {} should be a {} of handle 0x{:04X}", a,
                          e.kind == SmbiosChangeKind::Write ? "write" : "deletion", e.handle));
    }
  }
  require(a == actual.size(), fmt::format("{} more SMBIOS change(s) than the fix-up makes", actual.size() - a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  emu::Board board = emu::defaultBoard();
  const std::uint8_t levels = data[0] & 0x0F;
  for (unsigned i = 0; i < emu::kRiserPadCount; ++i)
    board.riserPads[i] = {0, static_cast<std::uint8_t>((levels >> i) & 1)};
  board.smbios = tableOf(std::span(data + 1, size - 1));

  emu::EventLog log;
  auto hardware = emu::buildHardware(board, log);
  emu::DxePlatform dxe(board, *hardware, log, std::string(BOARDFW_IMAGE_DIR) + "/BoardDxe.efi");
  const emu::fuzz::GuestEdges edges(dxe.machine(), dxe.image());
  try {
    dxe.start();
    dxe.install(emu::PlatformInterface::SmbiosEditProtocol);
    dxe.install(emu::PlatformInterface::FixupTriggerProtocol);
  } catch (const emu::GuestFault& fault) {
    finding(std::string("guest fault in the fix-up: ") + fault.what());
  }
  emu::fuzz::recordGuestCoverage(log);

  for (const std::string& e : dxe.machine().errors()) finding("emulator caught: " + e);
  const auto pool = dxe.machine().outstandingPoolByOwner();
  if (auto it = pool.find("BoardDxe"); it != pool.end())
    finding(fmt::format("BoardDxe keeps {} pool buffer(s) after the fix-up", it->second.size()));
  checkChanges(dxe.smbios().changes(), expectedChanges(board.smbios, levels));
  return 0;
}

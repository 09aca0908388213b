// BoardDxe's pad access over any chipset, pad identifier and register
// contents: the built image's ValidatePad, ReadPadOwner and ReadPadInput,
// called in the emulator as the riser code calls them. Input: the chipset
// device ID, a PadId (mostly near the valid ranges), the values of the
// pad's ownership and DW0 registers, and the caller's out cell.
//
// The results are held against the pad group layout the GPIO model keeps:
// the status, the out cell (written on EFI_SUCCESS only), the cached
// series, and the hardware reads (the device ID, then the ownership
// register and the DW0 register, 32 bits each, nothing written).
#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/board/hardware.hpp"
#include "emu/boot/dxe_platform.hpp"
#include "emu/cpu/guest_fault.hpp"
#include "emu/uefi/efi.hpp"
#include "finding.hpp"
#include "guest_coverage.hpp"
#include "guest_edges.hpp"

using emu::fuzz::finding;
using emu::fuzz::require;

namespace {

using emu::efi::kInvalidParameter;
using emu::efi::kSuccess;
using emu::efi::kUnsupported;
constexpr std::uint64_t kDeviceIdAddress = 0xE00F8002;

// One BoardDxe, loaded once: the pad access keeps no state but the cached
// series, which each input resets.
struct Rig {
  emu::Board board = emu::defaultBoard();
  emu::EventLog log;
  std::unique_ptr<emu::BoardHardware> hardware = emu::buildHardware(board, log);
  emu::DxePlatform dxe{board, *hardware, log, std::string(BOARDFW_IMAGE_DIR) + "/BoardDxe.efi"};
  std::uint64_t cell = dxe.machine().allocateTable(8);
  emu::fuzz::GuestEdges edges{dxe.machine(), dxe.image()};
};

Rig& rig() {
  static Rig r;
  return r;
}

std::uint8_t seriesCode(std::uint16_t deviceId) {
  switch (deviceId & 0xFFE0) {
    case 0xA300: return 1;
    case 0x9D80: return 2;
    default: return 0xFF;
  }
}

struct Pad {
  std::uint32_t id;
  std::optional<unsigned> group;  // set when the pad is valid on the series
  unsigned number;
};

std::uint32_t fuzzedPadId(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeIntegral<std::uint32_t>();
  const std::uint32_t code = in.ConsumeBool() ? 3 : 4;
  const std::uint32_t group = in.ConsumeIntegralInRange<std::uint32_t>(0, 18);
  const std::uint32_t pad = in.ConsumeIntegralInRange<std::uint32_t>(0, 44);
  return code << 24 | group << 16 | pad;
}

Pad classify(std::uint32_t id, std::uint8_t series) {
  const emu::PadSeries table = series == 2 ? emu::PadSeries::LP : emu::PadSeries::H;
  const std::uint32_t code = id >> 24, group = (id >> 16) & 0xFF, number = id & 0xFFFF;
  const auto layouts = emu::padGroupLayouts(table);
  const bool valid = code == (series == 2 ? 4u : 3u) && group < layouts.size() && number < layouts[group].padCount;
  return {id, valid ? std::optional<unsigned>(group) : std::nullopt, number};
}

void checkAccesses(const std::vector<emu::DeviceAccess>& accesses, std::uint8_t series,
                   const std::vector<std::uint64_t>& padReads, const char* operation) {
  std::vector<std::uint64_t> reads;
  unsigned deviceIdReads = 0;
  for (const emu::DeviceAccess& a : accesses) {
    require(!a.write, fmt::format("{} wrote 0x{:X}", operation, a.address));
    if (a.address == kDeviceIdAddress && a.width == 2) {
      ++deviceIdReads;
      continue;
    }
    require(a.width == 4, fmt::format("{} read 0x{:X} with {} bytes", operation, a.address, a.width));
    reads.push_back(a.address);
  }
  require(reads == padReads, fmt::format("{} read the wrong pad registers ({} reads, {} expected)", operation,
                                         reads.size(), padReads.size()));
  if (series != 0xFF) require(deviceIdReads <= 1, fmt::format("{} read a cached device ID again", operation));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Rig& r = rig();
  r.edges.restart();
  emu::Machine& m = r.dxe.machine();

  std::uint16_t deviceId = in.ConsumeIntegral<std::uint16_t>();
  if (in.ConsumeBool()) deviceId = (in.ConsumeBool() ? 0xA300 : 0x9D80) | (deviceId & 0x1F);
  const std::uint8_t series = seriesCode(deviceId);
  const Pad pad = classify(fuzzedPadId(in), series);
  const std::uint32_t ownership = in.ConsumeIntegral<std::uint32_t>();
  const std::uint32_t dw0 = in.ConsumeIntegral<std::uint32_t>();
  const std::uint32_t cellBefore = in.ConsumeIntegral<std::uint32_t>();

  r.hardware->lpc().set16(0x02, deviceId);
  m.write8(r.dxe.symbol("ChipsetSeries"), 0xFF);
  std::vector<std::uint64_t> padReads;
  std::uint32_t owner = 0;
  if (pad.group) {
    const emu::PadSeries table = series == 2 ? emu::PadSeries::LP : emu::PadSeries::H;
    const std::uint64_t ownAddress = emu::padOwnershipAddress(table, *pad.group, pad.number);
    const std::uint64_t dw0Address = emu::padDw0Address(table, *pad.group, pad.number);
    r.hardware->gpio().setRegister(ownAddress, ownership);
    r.hardware->gpio().setRegister(dw0Address, dw0);
    owner = (r.hardware->gpio().reg(ownAddress) >> emu::padOwnershipShift(pad.number)) & 3;
    padReads = {ownAddress};
    if (owner == 0) padReads.push_back(dw0Address);
  }

  try {
    r.log.clear();
    const bool valid = (r.dxe.call("ValidatePad", {pad.id}) & 0xFF) != 0;
    require(valid == pad.group.has_value(), fmt::format("ValidatePad(0x{:08X}) says {}", pad.id, valid));
    checkAccesses(r.log.deviceAccesses(), series, {}, "ValidatePad");

    m.write32(r.cell, cellBefore);
    r.log.clear();
    const std::uint64_t ownerStatus = r.dxe.call("ReadPadOwner", {pad.id, r.cell});
    emu::fuzz::recordGuestCoverage(r.log);
    require(ownerStatus == (pad.group ? kSuccess : kInvalidParameter),
            fmt::format("ReadPadOwner(0x{:08X}) returned 0x{:X}", pad.id, ownerStatus));
    require(m.read32(r.cell) == (pad.group ? owner : cellBefore), "ReadPadOwner left the wrong owner");
    checkAccesses(r.log.deviceAccesses(), series,
                  pad.group ? std::vector{padReads.front()} : std::vector<std::uint64_t>{}, "ReadPadOwner");

    m.write32(r.cell, cellBefore);
    r.log.clear();
    const std::uint64_t inputStatus = r.dxe.call("ReadPadInput", {pad.id, r.cell});
    emu::fuzz::recordGuestCoverage(r.log);
    const std::uint64_t expected = !pad.group ? kInvalidParameter : owner != 0 ? kUnsupported : kSuccess;
    require(inputStatus == expected,
            fmt::format("ReadPadInput(0x{:08X}) returned 0x{:X}, not 0x{:X}", pad.id, inputStatus, expected));
    const std::uint32_t cellAfter =
        expected == kSuccess ? (r.hardware->gpio().reg(padReads.back()) >> 1) & 1 : cellBefore;
    require(m.read32(r.cell) == cellAfter, "ReadPadInput left the wrong value in the caller's cell");
    checkAccesses(r.log.deviceAccesses(), series, padReads, "ReadPadInput");
    require(m.read8(r.dxe.symbol("ChipsetSeries")) == series, "ChipsetSeries caches the wrong series");
  } catch (const emu::GuestFault& fault) {
    finding(std::string("guest fault in pad access: ") + fault.what());
  }
  return 0;
}

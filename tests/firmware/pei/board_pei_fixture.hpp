// BoardPei on the emulated board, with the few levers its suite needs beyond
// the shared fixture: PEI services replaced by test traps (to answer with a
// warning after doing the work, or to run code between two guest calls), a
// second place for the EFI_PEI_SERVICES ** (as after the PEI Foundation has
// moved itself), and rows of the image's constant tables rewritten in guest
// memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/layout.h"
#include "emu/cpu/machine.hpp"
#include "emu/hw/lanes.hpp"
#include "emu/pei/pei_services_layout.hpp"
#include "emu/platform/platform_interfaces.hpp"
#include "emu/uefi/efi.hpp"
#include "emu/uefi/guid.hpp"
#include "expected_firmware_facts.h"
#include "firmware_fixture.hpp"

namespace emu {
// Lane writes read as addresses and values in a failure message.
inline void PrintTo(const LaneWrite& w, std::ostream* os) {
  *os << std::hex << "{0x" << w.address << ", " << std::dec << w.width << " bytes, 0x" << std::hex << w.value
      << std::dec << "}";
}
}  // namespace emu

namespace emu::test::boardpei {

inline constexpr Guid kBoardHookPpiGuid = Guid::from(board::kBoardHookPpiGuid);
inline constexpr Guid kBoardSettingsPpiGuid = Guid::from(board::kBoardSettingsPpiGuid);
inline constexpr std::uint32_t kDescriptorFlags =
    pei_layout::kDescriptorPpi | pei_layout::kDescriptorTerminateList;  // 0x80000010
inline constexpr unsigned kSettingRows = expected::kSettingCount;
inline constexpr std::uint64_t kWarnBufferTooSmall = 4;

using trap::kSetBoardSetting;

// One LaneRegisterEntry as it lies in the image.
struct LaneRow {
  std::uint8_t laneIndex;
  std::uint8_t laneKind;
  std::uint16_t registerOffset;
  std::uint32_t value;
};

class BoardPeiFixture : public PeiFixture {
 protected:
  // The module's own pool buffers, by the owner the pool records.
  std::vector<PoolBuffer> modulePool() {
    const auto byOwner = machine().outstandingPoolByOwner();
    auto it = byOwner.find("BoardPei");
    return it == byOwner.end() ? std::vector<PoolBuffer>{} : it->second;
  }

  // Puts a test trap, logged under `name`, into the services table slot of
  // that name. Call after build() and before the first guest call.
  void replaceService(std::string_view name, unsigned argCount, TrapHandler handler) {
    build();
    const std::uint64_t trap = machine().addTrap(std::string(name), argCount, std::move(handler));
    machine().write32(services().servicesTable() + pei_layout::peiServiceOffset(name),
                      static_cast<std::uint32_t>(trap));
  }

  // AllocatePool that hands out a real buffer and then answers `status`.
  void allocatePoolAnswering(std::uint64_t status, bool nullBuffer = false) {
    replaceService("AllocatePool", 3, [this, status, nullBuffer](TrapCall& call) -> std::uint64_t {
      std::uint64_t buffer = 0;
      if (!nullBuffer)
        buffer = machine().allocatePool(call.args[1], efi::kEfiBootServicesData, machine().ownerOf(call.returnAddress));
      machine().write32(call.args[2], static_cast<std::uint32_t>(buffer));
      return efi::efiStatus(status, 4);
    });
  }

  // The PPI that the services' database holds for LocatePpi's arguments
  // (GUID pointer, instance), 0 when there is none.
  std::uint64_t databasePpi(const TrapCall& call) {
    auto found = services().locatePpi(readGuid(machine(), call.args[1]), static_cast<unsigned>(call.args[2]));
    return found ? found->ppi : 0;
  }

  // Row `row` of LaneRegisterTable, rewritten in the loaded image.
  void writeLaneRow(unsigned row, const LaneRow& r) {
    const std::uint64_t at = symbol("LaneRegisterTable") + board::kLaneRegisterEntrySize * row;
    machine().write8(at, r.laneIndex);
    machine().write8(at + 1, r.laneKind);
    machine().write16(at + 2, r.registerOffset);
    machine().write32(at + 4, r.value);
  }
};

// How the EFI_PEI_SERVICES ** gets its new place.
enum class ServicesMove {
  NewIdtBase,     // a new IDT, the new pointer in the word below its base
  RewrittenWord,  // the same IDT, the word below its base rewritten
};

inline const char* moveName(ServicesMove m) { return m == ServicesMove::NewIdtBase ? "NewIdtBase" : "RewrittenWord"; }
inline void PrintTo(ServicesMove m, std::ostream* os) { *os << moveName(m); }

// A second EFI_PEI_SERVICES ** (a cell of its own, pointing at `table`),
// made current the way `move` says. Returns the new pointer.
inline std::uint64_t moveServicesPointer(Machine& machine, ServicesMove move, std::uint64_t table) {
  const std::uint64_t cell = machine.allocateTable(4, 4);
  machine.write32(cell, static_cast<std::uint32_t>(table));
  if (move == ServicesMove::NewIdtBase) {
    const std::uint64_t base = machine.allocateTable(8 + pei_layout::kIdtSize, 16) + 8;
    machine.write32(base - 4, static_cast<std::uint32_t>(cell));
    machine.setIdtBase(base, static_cast<std::uint16_t>(pei_layout::kIdtSize - 1));
  } else {
    machine.write32(machine.idtBase() - 4, static_cast<std::uint32_t>(cell));
  }
  return cell;
}

}  // namespace emu::test::boardpei

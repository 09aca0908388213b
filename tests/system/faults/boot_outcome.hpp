// What a whole boot did, reduced to the parts a failed service call can
// change: entry statuses, the effects the firmware had, the pool it kept,
// the errors the emulator caught and the services each phase called. Two
// outcomes compare field by field, so a sweep can state what one fault
// should have changed and name every field where a run went another way.
#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/boot/board_boot.hpp"

namespace emu::test {

struct SettingOutcome {
  std::uint32_t number = 0;
  std::uint32_t record = 0;
  friend auto operator<=>(const SettingOutcome&, const SettingOutcome&) = default;
};

struct ChangeOutcome {
  SmbiosChangeKind kind = SmbiosChangeKind::Write;
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  friend auto operator<=>(const ChangeOutcome&, const ChangeOutcome&) = default;
};

struct StringOutcome {
  std::string name;
  std::uint64_t id = 0;
  std::string text;
  friend auto operator<=>(const StringOutcome&, const StringOutcome&) = default;
};

struct NicOutcome {
  std::uint64_t status = 0;
  std::array<std::uint8_t, 10> first{};
  std::array<std::uint8_t, 7> second{};
  friend auto operator<=>(const NicOutcome&, const NicOutcome&) = default;
};

struct Outcome {
  // PEI phase
  std::optional<std::uint64_t> peiEntry;
  std::vector<std::string> ppis;  // GUID names, in installation order
  std::vector<SettingOutcome> settings;
  std::vector<LaneWrite> laneWrites;
  std::size_t peiModuleBuffers = 0;  // BoardPei's pool buffers still allocated
  std::vector<std::string> peiErrors;
  std::vector<std::string> peiCalls;  // service names in call order

  // DXE phase
  std::optional<std::uint64_t> dxeEntry;
  std::vector<ChangeOutcome> changes;
  std::vector<StringOutcome> strings;
  std::vector<NicOutcome> nics;
  std::size_t dxeModuleBuffers = 0;  // BoardDxe's pool buffers still allocated
  std::vector<std::string> dxeErrors;
  std::vector<std::string> dxeCalls;
};

Outcome outcomeOf(const BootReport& report);

// How a run may differ from its expectation without counting as a
// difference.
struct Tolerance {
  // Runs of consecutive calls of this service count as one call, in both
  // outcomes (for a walk whose length is the firmware's own choice).
  std::optional<std::string> collapseRunsOf;
};

// One line per field in which `actual` differs from `expected`; empty when
// the run went as expected. An expected error that ends in '*' matches any
// error beginning with the text before it.
std::vector<std::string> differences(const Outcome& actual, const Outcome& expected, const Tolerance& tolerance = {});

}  // namespace emu::test

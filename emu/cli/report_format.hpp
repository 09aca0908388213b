// The boot report as text for people and as one JSON document for tools.
// The report says what the firmware did and what it left in its globals;
// what the emulator's models hold is given apart, labelled as theirs.
#pragma once
#include <optional>
#include <string>

#include "emu/boot/board_boot.hpp"
#include "emu/cli/trace_filter.hpp"

namespace emu {

// Version of the JSON document's layout (its "format" member).
inline constexpr int kReportJsonFormat = 1;

// `trace`: the trace entries to add; none when nullopt.
std::string formatReportText(const BootReport& report, const std::optional<TraceFilter>& trace);
std::string formatReportJson(const BootReport& report, const std::optional<TraceFilter>& trace);

}  // namespace emu

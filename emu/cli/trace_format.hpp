// The boot's trace, every entry in the context of the work it belongs to:
// as text, a header line per phase, step, entry point, notification run and
// board hook call, the entries indented below it; as JSON, one object per
// entry carrying the labels of those sections. Statuses by name.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "emu/boot/board_boot.hpp"
#include "emu/cli/trace_filter.hpp"

namespace emu {

std::string formatTraceText(const BootReport& report, const TraceFilter& filter);
nlohmann::json formatTraceJson(const BootReport& report, const TraceFilter& filter);

// "0x1A2B": addresses and values in the report's JSON and text.
std::string hexValue(std::uint64_t value, unsigned digits = 0);

}  // namespace emu

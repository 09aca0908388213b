// The boot report as text for people and as one JSON document for tools.
#pragma once
#include <string>

#include "platform/board_boot.hpp"

namespace emu {

std::string formatReportText(const BootReport& report, bool trace);
std::string formatReportJson(const BootReport& report, bool trace);

}  // namespace emu

// Whole-file reading and atomic writing for the firmware file tool (an
// output appears complete or not at all), through pecoff's readFile and
// writeFile; faults are pecoff::Error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwfs {

std::vector<std::uint8_t> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, std::span<const std::uint8_t> data);
void writeWholeFile(const std::string& path, const std::string& text);

}  // namespace fwfs

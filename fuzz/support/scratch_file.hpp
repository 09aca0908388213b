// Files for the code under test that reads its input from disk: one private
// directory per fuzzing process, removed when the process ends.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace emu::fuzz {

// The process's scratch directory (created on first use).
const std::filesystem::path& scratchDir();
// Writes `bytes` to scratchDir()/name, replacing what was there; returns the path.
std::filesystem::path writeScratch(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace emu::fuzz

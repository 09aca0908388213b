// A board file and the boards it starts from (`base = "default"` or
// `base = "other.toml"`, relative to the file that names it), laid into one
// TOML table before the board is read: the base's table first, then the
// file's table over it. Tables merge key by key; any other value, and every
// array (also an array of tables such as [[nic]]), replaces the base's.
// Every node keeps the source region of the file it stands in, so an error
// names that file and line.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace emu {

struct LayeredBoardTable {
  toml::table root;
  // Each file of the chain, as errors name it -> the folder its relative
  // paths (a base, an SMBIOS dump) start from.
  std::map<std::string, std::filesystem::path> folders;
};

// The board text `text` of `file` (its relative paths starting from
// `folder`) with its bases laid under it; BoardError on a syntax error in any
// file of the chain, a base that is no board file, or a chain that loops.
LayeredBoardTable layBoardTable(std::string_view text, const std::string& file, const std::filesystem::path& folder);

// The text of a board file; BoardError naming it when it is no regular file
// or cannot be read.
std::string readBoardText(const std::filesystem::path& file);

// What the built-in default board is called, in errors and as a base.
inline constexpr std::string_view kDefaultBoardFile = "default.toml";
inline constexpr std::string_view kDefaultBaseName = "default";

}  // namespace emu

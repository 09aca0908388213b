// Where the board's images are found when no folder is given.
#pragma once
#include <filesystem>

namespace emu {

// The images folder of an installed tree when the running program is the
// installed one (the images folder at its fixed place relative to the
// program's bin folder, holding BoardDxe.efi); otherwise `buildTreeDir`, the
// build tree's own images folder.
std::filesystem::path defaultImageDir(const std::filesystem::path& buildTreeDir);

}  // namespace emu

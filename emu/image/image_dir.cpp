#include "emu/image/image_dir.hpp"

#include <system_error>

namespace emu {

std::filesystem::path defaultImageDir(const std::filesystem::path& buildTreeDir) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return buildTreeDir;
  // BOARDFW_INSTALLED_IMAGE_DIR: the installed images folder relative to the
  // installed bin folder, as the install rules lay them out.
  const std::filesystem::path installed = program.parent_path() / BOARDFW_INSTALLED_IMAGE_DIR;
  if (std::filesystem::is_regular_file(installed / "BoardDxe.efi", ec)) return installed.lexically_normal();
  return buildTreeDir;
}

}  // namespace emu

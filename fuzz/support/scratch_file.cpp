/*
 * Makes one uniquely named directory under the system's temporary directory on the first
 * scratchDir() call and writes input files into it. The directory is held by a function-local
 * static, so later calls share it and its destructor runs at normal exit.
 */
#include "scratch_file.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace emu::fuzz {

namespace {

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "boardfw-fuzz-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so afterwards pattern holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
    path = pattern;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& scratchDir() {
  static const ScratchDir dir;
  return dir.path;
}

std::filesystem::path writeScratch(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path path = scratchDir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace emu::fuzz

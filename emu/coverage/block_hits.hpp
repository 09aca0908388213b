// Executed guest blocks of the loaded images, by image file: what the
// coverage report is made of. A block is its RVA and size in bytes (the
// emulator may translate blocks that start inside others, so both are the
// key), with the number of times it ran.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace emu::coverage {

// Key of a block: RVA in the upper bits, size in the lower 24.
inline constexpr std::uint64_t blockKey(std::uint64_t rva, std::uint32_t size) { return rva << 24 | size; }
inline constexpr std::uint64_t blockRva(std::uint64_t key) { return key >> 24; }
inline constexpr std::uint32_t blockSize(std::uint64_t key) { return static_cast<std::uint32_t>(key & 0xFFFFFF); }

using BlockCounts = std::unordered_map<std::uint64_t, std::uint64_t>;  // blockKey -> executions

class BlockHits {
 public:
  // The blocks of the image file at `path` (made absolute), created empty.
  BlockCounts& image(const std::filesystem::path& path);
  const std::map<std::string, BlockCounts>& images() const { return images_; }
  bool empty() const { return images_.empty(); }
  // Adds the counts of `other` to these.
  void merge(const BlockHits& other);

  // {"images": [{"path": ..., "blocks": [[rva, size, count], ...]}]}; the
  // reader refuses anything else with a one-line std::runtime_error.
  nlohmann::json toJson() const;
  static BlockHits fromJson(const nlohmann::json& document);
  void writeFile(const std::filesystem::path& path) const;
  static BlockHits readFile(const std::filesystem::path& path);

 private:
  std::map<std::string, BlockCounts> images_;
};

}  // namespace emu::coverage

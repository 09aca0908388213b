/*
 * Keeps execution counts by image path and block, and carries them to and from JSON files. merge
 * and fromJson add to counts already present instead of replacing them. Only image normalizes its
 * path; the other two take keys as they find them.
 */
#include "emu/coverage/block_hits.hpp"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace emu::coverage {

BlockCounts& BlockHits::image(const std::filesystem::path& path) {
  // Spellings such as a/../b and b share one entry, though links are not resolved. Map nodes do
  // not move, so the returned reference survives later additions.
  return images_[std::filesystem::absolute(path).lexically_normal().string()];
}

void BlockHits::merge(const BlockHits& other) {
  for (const auto& [path, blocks] : other.images_) {
    // Creates the entry even if the other side has no blocks, so an image that never ran is kept.
    BlockCounts& mine = images_[path];
    for (const auto& [key, count] : blocks) mine[key] += count;
  }
}

nlohmann::json BlockHits::toJson() const {
  nlohmann::json images = nlohmann::json::array();
  for (const auto& [path, blocks] : images_) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, count] : blocks) list.push_back({blockRva(key), blockSize(key), count});
    images.push_back({{"path", path}, {"blocks", std::move(list)}});
  }
  return {{"images", std::move(images)}};
}

BlockHits BlockHits::fromJson(const nlohmann::json& document) {
  BlockHits out;
  try {
    for (const nlohmann::json& image : document.at("images")) {
      BlockCounts& blocks = out.images_[image.at("path").get<std::string>()];
      for (const nlohmann::json& block : image.at("blocks")) {
        const auto rva = block.at(0).get<std::uint64_t>();
        const auto size = block.at(1).get<std::uint32_t>();
        // These are the limits of blockKey: a size above 24 bits would spill into the RVA, and an
        // RVA above 40 bits would lose its top.
        if (size == 0 || size > 0xFFFFFF || rva >> 40) throw std::runtime_error("block out of range");
        blocks[blockKey(rva, size)] += block.at(2).get<std::uint64_t>();
      }
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(fmt::format("not a block coverage document ({})", e.what()));
  }
  return out;
}

void BlockHits::writeFile(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << toJson().dump() << '\n';
  // The stream remembers earlier errors, so this one check also covers a failed open.
  if (!out.flush()) throw std::runtime_error(fmt::format("{}: cannot write", path.string()));
}

BlockHits BlockHits::readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("{}: cannot read", path.string()));
  try {
    return fromJson(nlohmann::json::parse(in));
  } catch (const nlohmann::json::parse_error& e) {
    // Malformed JSON ends here; fromJson's own errors are runtime_errors and get the path below.
    throw std::runtime_error(fmt::format("{}: not a block coverage document ({})", path.string(), e.what()));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(fmt::format("{}: {}", path.string(), e.what()));
  }
}

}  // namespace emu::coverage

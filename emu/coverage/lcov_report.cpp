#include "emu/coverage/lcov_report.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/coverage/line_table.hpp"
#include "emu/image/image.hpp"

namespace emu::coverage {

namespace {

struct FileCounts {
  std::map<unsigned, std::uint64_t> lines;
  std::map<std::string, std::pair<unsigned, std::uint64_t>> functions;  // name -> line, count
};

// Executions of each byte of the image: the sum over the blocks that hold it.
std::vector<std::uint64_t> byteCounts(const BlockCounts& blocks, std::uint64_t imageSize) {
  std::vector<std::uint64_t> out(imageSize);
  for (const auto& [key, count] : blocks) {
    const std::uint64_t begin = blockRva(key), end = std::min(imageSize, begin + blockSize(key));
    for (std::uint64_t b = begin; b < end; ++b) out[b] += count;
  }
  return out;
}

void addImage(const LineTable& table, const BlockCounts& blocks, const std::filesystem::path& sourceRoot,
              std::map<std::string, FileCounts>& files) {
  const std::vector<std::uint64_t> bytes = byteCounts(blocks, table.imageSize);
  std::vector<std::string> relative;
  for (const std::string& file : table.files) {
    const std::filesystem::path p(file);
    const std::filesystem::path r = p.is_absolute() ? p.lexically_relative(sourceRoot) : p;
    const bool inside = !r.empty() && *r.begin() != "..";
    relative.push_back(inside ? r.lexically_normal().generic_string() : std::string());
  }
  // This image's counts per line first (the most-run range of a line), then
  // added to what other images gave the same file.
  std::map<std::pair<std::size_t, unsigned>, std::uint64_t> lines;
  for (const LineRange& range : table.ranges) {
    std::uint64_t most = 0;
    for (std::uint64_t b = range.begin; b < range.end && b < bytes.size(); ++b) most = std::max(most, bytes[b]);
    std::uint64_t& count = lines[{range.file, range.line}];
    count = std::max(count, most);
  }
  for (const auto& [where, count] : lines)
    if (!relative[where.first].empty()) files[relative[where.first]].lines[where.second] += count;
  for (const FunctionEntry& f : table.functions) {
    if (relative[f.file].empty()) continue;
    auto& [line, count] = files[relative[f.file]].functions[f.name];
    line = f.line;
    count += f.entry < bytes.size() ? bytes[f.entry] : 0;
  }
}

// The blocks of the shipped image at `image` at their places in the
// companion. The two hold the same code and data, but not always at the
// same RVAs: the companion's extra section headers can push its first
// section further (BoardPei's 32-byte alignment), so each block moves by the
// distance between its section's place in the one and in the other.
BlockCounts inCompanion(const BlockCounts& blocks, const std::filesystem::path& image, const LineTable& table) {
  struct Move {
    std::uint64_t begin, end;
    std::int64_t by;
  };
  std::vector<Move> moves;
  const LoadedImage shipped = loadImage(image, 0, MapFile::Optional);
  for (const ImageSection& s : shipped.sections)
    for (const SectionPlace& c : table.sections)
      if (c.name == s.name)
        moves.push_back(
            {s.address, s.address + s.size, static_cast<std::int64_t>(c.rva) - static_cast<std::int64_t>(s.address)});
  BlockCounts out;
  for (const auto& [key, count] : blocks) {
    const std::uint64_t rva = blockRva(key);
    for (const Move& m : moves)
      if (rva >= m.begin && rva < m.end) out[blockKey(rva + static_cast<std::uint64_t>(m.by), blockSize(key))] += count;
  }
  return out;
}

}  // namespace

LcovReport formatLcov(const BlockHits& hits, const std::vector<std::filesystem::path>& images,
                      const std::filesystem::path& sourceRoot) {
  BlockHits all = hits;
  for (const std::filesystem::path& image : images) all.image(image);
  LcovReport report;
  std::map<std::string, FileCounts> files;
  const std::filesystem::path root = std::filesystem::absolute(sourceRoot).lexically_normal();
  for (const auto& [image, blocks] : all.images()) {
    const std::filesystem::path companion = companionOf(image);
    if (!std::filesystem::exists(companion)) {
      report.withoutCompanion.emplace_back(image);
      continue;
    }
    const LineTable table = readLineTable(companion);
    addImage(table, inCompanion(blocks, image, table), root, files);
  }
  for (const auto& [file, counts] : files) {
    report.text += fmt::format("TN:\nSF:{}\n", file);
    unsigned functionsHit = 0, linesHit = 0;
    for (const auto& [name, f] : counts.functions) report.text += fmt::format("FN:{},{}\n", f.first, name);
    for (const auto& [name, f] : counts.functions) {
      report.text += fmt::format("FNDA:{},{}\n", f.second, name);
      functionsHit += f.second != 0;
    }
    report.text += fmt::format("FNF:{}\nFNH:{}\n", counts.functions.size(), functionsHit);
    for (const auto& [line, count] : counts.lines) {
      report.text += fmt::format("DA:{},{}\n", line, count);
      linesHit += count != 0;
    }
    report.text += fmt::format("LF:{}\nLH:{}\nend_of_record\n", counts.lines.size(), linesHit);
  }
  return report;
}

void writeLcovFile(const std::filesystem::path& path, const LcovReport& report) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << report.text;
  if (!out.flush()) throw std::runtime_error(fmt::format("{}: cannot write", path.string()));
}

}  // namespace emu::coverage

#include "emu/image/image_cache.hpp"

#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace emu {
namespace {

// A file's bytes. The contents, not the size and modification time, say
// whether a file changed: a file rewritten within one tick of the
// filesystem's clock keeps its time (a fuzzer's scratch image does).
using FileStamp = std::vector<char>;

std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One read of the whole file: it is compared, not parsed.
  FileStamp bytes(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  if (in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;  // grew meanwhile: load it afresh
  return bytes;
}

struct Entry {
  std::string path;
  std::uint64_t imageBase = 0;
  MapFile map = MapFile::Required;
  FileStamp image;
  std::optional<FileStamp> mapFile;  // nullopt: no map file beside the image
  LoadedImage loaded;
};

// A handful of images at most: the board's two, the test guests.
constexpr std::size_t kKept = 16;

struct Cache {
  std::mutex mutex;
  std::list<Entry> entries;  // most recently used first
};

// Never destroyed: loads may happen while other statics go.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

}  // namespace

LoadedImage cachedImage(const std::filesystem::path& path, std::uint64_t imageBase, MapFile map,
                        const std::function<LoadedImage()>& load) {
  std::filesystem::path mapPath = path;
  mapPath.replace_extension(".map");
  if (map != MapFile::Required) return load();
  const std::optional<FileStamp> image = stampOf(path);
  if (!image) return load();  // the loader names the fault
  const std::optional<FileStamp> mapFile = stampOf(mapPath);

  Cache& c = cache();
  const std::string key = path.string();
  {
    std::lock_guard lock(c.mutex);
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
      if (it->path != key || it->imageBase != imageBase || it->map != map) continue;
      if (it->image == *image && it->mapFile == mapFile) {
        c.entries.splice(c.entries.begin(), c.entries, it);
        return c.entries.front().loaded;
      }
      c.entries.erase(it);  // the file changed: load it again
      break;
    }
  }
  LoadedImage loaded = load();
  std::lock_guard lock(c.mutex);
  c.entries.push_front(Entry{key, imageBase, map, *image, mapFile, loaded});
  if (c.entries.size() > kKept) c.entries.pop_back();
  return loaded;
}

}  // namespace emu

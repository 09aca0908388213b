#include "emu/board/board_base.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/board/node_type_name.hpp"
#include "emu/board/quoting.hpp"

namespace emu {

namespace fs = std::filesystem;

namespace {

// Board files are a few kilobytes; anything far larger is no board file (and
// is not read to its end).
constexpr std::size_t kMaxBoardFileSize = 16u << 20;

struct ChainLink {
  std::string file;  // as errors name it
  std::string id;    // the same file however it is named
};

toml::table parseText(std::string_view text, const std::string& file) {
  try {
    return toml::parse(text, std::string_view(file));
  } catch (const toml::parse_error& e) {
    throw BoardError(file, e.source().begin.line, "", "syntax error: " + escaped(e.description()));
  }
}

// Lays `over` onto `under`, key by key: two tables merge, anything else in
// `over` replaces what `under` holds at that key. Nodes are moved, so they
// keep their source regions.
void layOver(toml::table& under, toml::table& over) {
  for (auto&& [key, node] : over) {
    toml::node* below = under.get(key.str());
    if (below && below->is_table() && node.is_table()) {
      layOver(*below->as_table(), *node.as_table());
      continue;
    }
    under.erase(key.str());
    under.insert(key, std::move(node));
  }
}

// smbios.dump and smbios.record are two ways of giving one table: a file
// that gives either replaces both of its base's.
void dropReplacedSmbiosSource(toml::table& under, const toml::table& over) {
  const toml::table* o = over["smbios"].as_table();
  toml::table* u = under["smbios"].as_table();
  if (!o || !u || !(o->contains("dump") || o->contains("record"))) return;
  u->erase("dump");
  u->erase("record");
}

std::string chainText(const std::vector<ChainLink>& chain, const std::string& last) {
  std::string s;
  for (const ChainLink& l : chain) s += quote(l.file) + " -> ";
  return s + quote(last);
}

toml::table lay(std::string_view text, const std::string& file, const fs::path& folder, std::vector<ChainLink>& chain,
                LayeredBoardTable& out) {
  out.folders[file] = folder;
  toml::table root = parseText(text, file);
  const toml::node* base = root.get("base");
  if (!base) return root;
  const std::size_t line = base->source().begin.line;
  if (!base->is_string())
    throw BoardError(file, line, "base", "expected a string (\"default\" or a board file), got " + nodeTypeName(*base));
  const std::string& named = base->as_string()->get();

  const bool builtIn = named == kDefaultBaseName;
  std::string baseFile(kDefaultBoardFile);
  std::string id = "the built-in default board";
  fs::path baseFolder;
  if (!builtIn) {
    fs::path p(named);
    if (p.is_relative()) p = folder / p;
    p = p.lexically_normal();
    baseFile = p.string();
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
      throw BoardError(file, line, "base", "no board file " + quote(baseFile) + " to start from");
    id = fs::weakly_canonical(p, ec).string();
    baseFolder = p.parent_path();
  }
  for (const ChainLink& l : chain)
    if (l.id == id) throw BoardError(file, line, "base", "base boards loop: " + chainText(chain, baseFile));
  const std::string baseText = builtIn ? std::string(defaultBoardText()) : readBoardText(baseFile);

  chain.push_back({baseFile, id});
  toml::table under = lay(baseText, baseFile, baseFolder, chain, out);
  chain.pop_back();

  root.erase("base");
  under.erase("name");  // a board's name is its own: by default its file's
  dropReplacedSmbiosSource(under, root);
  layOver(under, root);
  return under;
}

}  // namespace

LayeredBoardTable layBoardTable(std::string_view text, const std::string& file, const fs::path& folder) {
  LayeredBoardTable out;
  std::error_code ec;
  const fs::path self = folder / fs::path(file).filename();
  std::vector<ChainLink> chain{{file, fs::weakly_canonical(self, ec).string()}};
  out.root = lay(text, file, folder, chain, out);
  return out;
}

std::string readBoardText(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) throw BoardError(file.string(), 0, "", "cannot open the board file");
  if (!fs::is_regular_file(file, ec)) throw BoardError(file.string(), 0, "", "not a file (a board file is expected)");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw BoardError(file.string(), 0, "", "cannot open the board file");
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBoardFileSize)
      throw BoardError(file.string(), 0, "",
                       "larger than " + std::to_string(kMaxBoardFileSize >> 20) + " MiB: no board file");
  }
  if (in.bad()) throw BoardError(file.string(), 0, "", "cannot read the board file");
  return text;
}

}  // namespace emu

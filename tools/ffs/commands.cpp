/*
 * Runs the tool's commands: each one loads its inputs through the Job, has the library build the
 * result in memory, and writes or prints it at the end. The Job's current file is shared state
 * that must be set before a step that can fail, because failures are reported against it and
 * discardOutput decides by it whether the output may be removed. Faults leave as exceptions, so a
 * command that returns has succeeded.
 */
#include "commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "error.hpp"
#include "ffs_file.hpp"
#include "file_io.hpp"
#include "insert.hpp"
#include "module_files.hpp"
#include "rebase.hpp"
#include "report.hpp"
#include "volume.hpp"

namespace fwfs {

namespace {

// Base 0 lets stoull take the 0x prefix itself. The whole text must be consumed: "0x1000" uses 6
// of 6 characters, "12zz" 2 of 4. A failed conversion sets `used` to 0, which differs from any
// length but that of an empty text, hence the separate test. A leading minus is refused because
// stoull would wrap "-1" to a huge value.
std::uint64_t parseAddress(const std::string& text, const char* what) {
  std::size_t used = 0;
  std::uint64_t v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || text[0] == '-') {
    throw Error(fmt::format("{} '{}' is not a number (decimal, or hex with 0x)", what, text));
  }
  return v;
}

// Without a name the file's stem is used, so out/BoardPei.te is BoardPei. A board module brings
// its own GUID, and a kind or GUID that contradicts it is an error; another module has no GUID to
// fall back on and must be given one.
ModuleInfo moduleFor(const std::string& input, const std::string& name, const std::string& guid, ModuleKind kind) {
  ModuleInfo m;
  m.name = name.empty() ? std::filesystem::path(input).stem().string() : name;
  m.kind = kind;
  const auto known = boardModule(m.name);
  if (known) {
    if (known->kind != kind) {
      throw Error(fmt::format("{} is a {} module", m.name, known->kind == ModuleKind::Peim ? "PEIM" : "driver"));
    }
    m.file = known->file;
  }
  if (!guid.empty()) {
    const Guid g = parseGuid(guid);
    if (known && g != m.file) {
      throw Error(fmt::format("{} has the fixed file GUID {}, not {}", m.name, m.file.str(), g.str()));
    }
    m.file = g;
  } else if (!known) {
    throw Error(fmt::format("module {} is not one of the board's (BoardPei, BoardDxe): give its --guid", m.name));
  }
  return m;
}

}  // namespace

std::vector<std::uint8_t> Job::load(const std::string& path) {
  concerns(path);
  return readWholeFile(path);
}

// The path is recorded before writing, so that discardOutput can tell a failure of this very write
// from a later one.
void Job::write(const std::string& path, std::span<const std::uint8_t> bytes) {
  concerns(path);
  writeWholeFile(path, bytes);
}

void Job::write(const std::string& path, const std::string& text) {
  concerns(path);
  writeWholeFile(path, text);
}

void runPeim(const Arguments& a, Job& job) {
  const std::vector<std::uint8_t> te = job.load(a.input);
  const ModuleInfo m = moduleFor(a.input, a.name, a.guid, ModuleKind::Peim);
  const Buffer depex = alwaysTrueDepex();
  job.write(a.output, makePeimFile(m, te, depex));
  // If this second write fails, the current file is the depex, and discardOutput removes the FFS
  // file already written.
  if (!a.depexOut.empty()) job.write(a.depexOut, depex);
}

void runDriver(const Arguments& a, Job& job) {
  const std::vector<std::uint8_t> pe = job.load(a.input);
  const ModuleInfo m = moduleFor(a.input, a.name, a.guid, ModuleKind::Driver);
  job.write(a.output, makeDriverFile(m, pe));
}

void runInf(const Arguments& a, Job& job) {
  // There is no input file here, so a failure is reported against the module name.
  job.concerns(a.name);
  const auto m = boardModule(a.name);
  if (!m) throw Error(fmt::format("module {} is not one of the board's (BoardPei, BoardDxe)", a.name));
  job.write(a.output, makeBinaryInf(*m));
}

void runRebase(const Arguments& a, Job& job) {
  std::vector<std::uint8_t> image = job.load(a.input);
  rebaseImage(image, parseAddress(a.address, "address"));
  job.write(a.output, image);
}

void runVolume(const Arguments& a, Job& job) {
  // A power of two shares no bit with the number below it: 0x1000 & 0xFFF is 0, but 0x1800 &
  // 0x17FF is 0x1000.
  if (a.blockSize == 0 || (a.blockSize & (a.blockSize - 1)) != 0 || a.blockSize < 8) {
    throw Error(fmt::format("block size {} is not a power of two of at least 8", a.blockSize));
  }
  std::vector<Buffer> contents;
  for (const std::string& f : a.files) {
    contents.push_back(job.load(f));
    const FileView v = parseFile(contents.back(), 0);
    // parseFile has already refused a size larger than the buffer, so a mismatch here means extra
    // bytes after the file.
    if (v.size != contents.back().size()) {
      throw Error(fmt::format("holds {:#x} bytes, its file header says {:#x}", contents.back().size(), v.size));
    }
  }
  job.write(a.output, makeVolume(contents, a.blockSize));
}

void runList(const Arguments& a, Job& job) {
  const std::vector<std::uint8_t> data = job.load(a.input);
  const Listing l = listFirmware(data);
  // The listing is printed before the problems are raised, so a faulty image can still be
  // inspected.
  for (const std::string& line : l.lines) fmt::print("{}\n", line);
  if (!l.problems.empty()) {
    throw Error(fmt::format("{} problem{}, the first: {}", l.problems.size(), l.problems.size() == 1 ? "" : "s",
                            l.problems.front()));
  }
}

void runInsert(const Arguments& a, Job& job) {
  const std::vector<std::uint8_t> image = job.load(a.input);
  InsertOptions options;
  if (!a.volumeBase.empty()) options.volumeBase = parseAddress(a.volumeBase, "volume base");
  std::vector<InsertFile> in;
  for (const std::string& f : a.files) {
    // The a-priori names are matched as text, so a path must be spelled the same way in both
    // places.
    InsertFile i{f, job.load(f), std::find(a.apriori.begin(), a.apriori.end(), f) != a.apriori.end()};
    in.push_back(std::move(i));
  }
  for (const std::string& named : a.apriori) {
    if (std::find(a.files.begin(), a.files.end(), named) == a.files.end()) {
      job.concerns(named);
      throw Error("named by --apriori, but not among the files to insert");
    }
  }
  // Loading left the last PEIM as the current file; faults from the insertion belong to the image.
  job.concerns(a.input);
  InsertReport report;
  const Buffer out = insertFiles(image, in, options, report);
  job.write(a.output, out);
  fmt::print("PEI volume {}, runs at {:#x}, reached through: {}\n", report.volume, report.volumeBase,
             fmt::join(report.path, " / "));
  for (const PlacedFile& p : report.placed) {
    fmt::print("  {} at {:#x}, image at {:#x}{}\n", p.name.str(), p.offset, p.imageAddress,
               p.apriori ? ", a-priori" : "");
  }
  fmt::print("  free space {:#x} -> {:#x} bytes\n", report.freeBefore, report.freeAfter);
}

void discardOutput(const Arguments& a, const Job& job) {
  // Never leave a stale output behind a failure, nor remove an input.
  std::error_code ec;
  // equivalent compares the files themselves, not their paths, so another spelling of an input's
  // path is recognised too. With `ec` it returns false instead of throwing when a path does not
  // exist.
  bool isInput = !a.input.empty() && std::filesystem::equivalent(a.input, a.output, ec);
  for (const std::string& f : a.files) isInput = isInput || std::filesystem::equivalent(f, a.output, ec);
  if (a.output.empty() || job.current() == a.output || isInput) return;
  std::filesystem::remove(a.output, ec);
}

}  // namespace fwfs

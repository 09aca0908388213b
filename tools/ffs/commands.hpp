// The commands of ffs-tool, apart from their command line: each reads its
// inputs, builds its output and writes it, through a Job that knows which
// file the step at hand concerns, so that a failure names that file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwfs {

// What the command line gave, for whichever command was chosen.
struct Arguments {
  std::string input, output, name, guid, depexOut, address, volumeBase;
  std::vector<std::string> files, apriori;
  std::size_t blockSize = 0x1000;
};

// The file the current step reads or writes; a failure is reported against it.
class Job {
 public:
  std::vector<std::uint8_t> load(const std::string& path);
  void write(const std::string& path, std::span<const std::uint8_t> bytes);
  void write(const std::string& path, const std::string& text);
  void concerns(std::string file) { current_ = std::move(file); }
  const std::string& current() const { return current_; }

 private:
  std::string current_;
};

void runPeim(const Arguments& a, Job& job);
void runDriver(const Arguments& a, Job& job);
void runInf(const Arguments& a, Job& job);
void runRebase(const Arguments& a, Job& job);
void runVolume(const Arguments& a, Job& job);
void runList(const Arguments& a, Job& job);
void runInsert(const Arguments& a, Job& job);

// After a failure: removes a partly written output unless it is one of the
// inputs, or the failure was about that very file before it was written.
void discardOutput(const Arguments& a, const Job& job);

}  // namespace fwfs

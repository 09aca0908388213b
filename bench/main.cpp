// boardfw-bench: measures the built images and the emulator that runs them,
// in one run, and sets every figure beside what it must be. Prints tables;
// writes the same figures as JSON.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "report.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Measures BoardDxe and BoardPei in the emulator: sizes, cost per path, growth, boot time."};
  std::string imageDir = BOARDFW_IMAGE_DIR;
  std::string guestDir = BOARDFW_GUEST_DIR;
  std::string boardemu = BOARDEMU_PATH;
  std::string jsonFile;
  unsigned runs = 50;
  unsigned processRuns = 20;
  bool noTiming = false;
  std::vector<unsigned> sizes = {10, 100, 1'000, 10'000};
  app.add_option("--images", imageDir, "folder with BoardPei.te, BoardDxe.efi and their map files")
      ->capture_default_str();
  app.add_option("--guests", guestDir, "folder with the CPU probe guest (cpu_probe64.efi)")->capture_default_str();
  app.add_option("--boardemu", boardemu, "the boardemu command timed as a process")->capture_default_str();
  app.add_option("--json", jsonFile, "also write the figures to this JSON file");
  // A median needs at least one figure; a growth point at least one period
  // of ten records.
  app.add_option("--runs", runs, "boots timed in process")->capture_default_str()->check(CLI::Range(1u, 100'000u));
  app.add_option("--process-runs", processRuns, "boots timed as a process")
      ->capture_default_str()
      ->check(CLI::Range(1u, 10'000u));
  app.add_option("--records", sizes, "SMBIOS table sizes of the fix-up growth (multiples of 10)")
      ->capture_default_str()
      ->check(CLI::Range(10u, 1'000'000u));
  app.add_flag("--no-timing", noTiming, "leave out the wall-time figures");
  try {
    app.parse(argc, argv);
    for (unsigned records : sizes) {
      if (records % 10 != 0)
        throw CLI::ValidationError("--records", fmt::format("{} is not a multiple of 10", records));
    }
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    fmt::print(stderr, "boardfw-bench: {}\n", e.what());
    return 2;
  }

  try {
    const std::filesystem::path images(imageDir);
    const emu::Board board = emu::defaultBoard();
    bench::Results results;
    // Timing first, so that its first boot is the first of the process.
    if (!noTiming) results.timing = bench::measureBootTiming(board, images, guestDir, boardemu, runs, processRuns);
    results.dxe = bench::measureImage(images / "BoardDxe.efi");
    results.pei = bench::measureImage(images / "BoardPei.te");
    results.paths = bench::measurePaths(board, images);
    results.growth = bench::measureGrowth(sizes, images, 5);

    const std::string tables = bench::formatTables(results);
    std::fwrite(tables.data(), 1, tables.size(), stdout);
    if (!jsonFile.empty()) {
      std::ofstream out(jsonFile);
      out << bench::toJson(results).dump(2) << '\n';
      if (!out) throw std::runtime_error("cannot write " + jsonFile);
    }
    // Missed targets are figures, not failures: the exit status says only
    // whether the measurement itself worked.
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "boardfw-bench: {}\n", e.what());
    return 2;
  }
}

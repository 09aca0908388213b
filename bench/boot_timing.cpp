/*
 * Times whole boots and the parts they are made of, and gathers the figures in one BootTiming.
 * measureBootTiming drives the helpers in a fixed order: bare engines, in-process boots, machine
 * starts, guest calls, then child processes. The boot median has to be known before the share and
 * the rates that divide by it. The helpers keep their setup outside the timed stretch, and a
 * failed boot throws rather than yielding a figure.
 */
#include "boot_timing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <unicorn/unicorn.h>

#include "call_costs.hpp"
#include "emu/board/hardware.hpp"
#include "emu/boot/board_boot.hpp"
#include "emu/cpu/machine.hpp"
#include "emu/cpu/memory_map.hpp"
#include "emu/image/image.hpp"
#include "median.hpp"

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One machine of `mode` with the board's devices, `image` mapped, and one
// call of `function` (a symbol of one short block).
double startMachine(emu::Mode mode, const emu::Board& board, const std::filesystem::path& image,
                    std::string_view function) {
  // The log, the devices and the image are ready before the clock starts, so reading the file is
  // not timed. Log and hardware are declared ahead of the machine that is given them, so they are
  // destroyed after it.
  emu::EventLog log;
  auto hardware = emu::buildHardware(board, log);
  const emu::LoadedImage loaded = emu::loadImage(image, emu::memory_map::kImagesBase);
  const auto start = Clock::now();
  emu::Machine machine(mode, log, &hardware->bus());
  machine.mapDevices();
  machine.mapImage(loaded);
  machine.call(loaded.symbol(function), {});
  // The value is computed before the locals are destroyed, so taking the machine down is not
  // counted.
  return msSince(start);
}

// uc_open and a first one-page map, on an engine of its own.
double engineStart() {
  const auto start = Clock::now();
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) != UC_ERR_OK) throw std::runtime_error("unicorn: cannot open an engine");
  uc_mem_map(uc, 0x100000, 0x1000, UC_PROT_READ | UC_PROT_WRITE);
  const double ms = msSince(start);
  uc_close(uc);
  return ms;
}

double guestCallMicroseconds(const emu::Board& board, const std::filesystem::path& imageDir) {
  emu::EventLog log;
  auto hardware = emu::buildHardware(board, log);
  const emu::LoadedImage image = emu::loadImage(imageDir / "BoardDxe.efi", emu::memory_map::kImagesBase);
  emu::Machine machine(emu::Mode::X64, log, &hardware->bus());
  machine.mapImage(image);
  const std::uint64_t function = image.symbol("DxeHookReturnTrue");
  // An untimed call first, so that translating the block is not spread over the timed ones.
  machine.call(function, {});
  constexpr unsigned kCalls = 20'000;
  const auto start = Clock::now();
  for (unsigned i = 0; i < kCalls; ++i) machine.call(function, {});
  // Milliseconds to microseconds, then per call: 40 ms for 20,000 calls is 40 x 1000 / 20,000 = 2
  // us.
  return msSince(start) * 1000.0 / kCalls;
}

double runProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // argv wants writable char pointers, so the arguments are copied. The copies are complete before
  // their addresses are taken; growing the vector afterwards would leave argv dangling.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int err = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, and on failure there is no child to wait for.
  if (err != 0) throw std::runtime_error(fmt::format("cannot start {}: error {}", name, err));
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = msSince(start);
  // A child ended by a signal fails here too, and its time is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("{} boot failed (status {})", name, status));
  return ms;
}

}  // namespace

BootTiming measureBootTiming(const emu::Board& board, const std::filesystem::path& imageDir,
                             const std::filesystem::path& guestDir, const std::filesystem::path& boardemu,
                             unsigned runs, unsigned processRuns) {
  BootTiming t;
  // At least one, since the result of min_element below is dereferenced and needs a figure.
  t.runs = std::max(runs, 1u);
  // Before anything else of the emulator has run in this process.
  std::vector<double> engines;
  for (unsigned i = 0; i < 5; ++i) engines.push_back(engineStart());
  t.engineStartMs = median(engines);
  std::vector<double> times;
  // One boot more than runs: with 50 runs, boot 0 gives firstMs and boots 1 to 50 give the median
  // and minimum.
  for (unsigned i = 0; i <= t.runs; ++i) {
    const auto start = Clock::now();
    const emu::BootReport report = emu::bootBoard(board, {imageDir});
    const double ms = msSince(start);
    if (report.failed()) throw std::runtime_error("the default board's boot failed");
    if (i == 0) {
      t.firstMs = ms;
      t.serviceCallsPerBoot = report.log.serviceCalls().size();
    } else {
      times.push_back(ms);
    }
  }
  t.medianMs = median(times);
  t.minMs = *std::min_element(times.begin(), times.end());

  std::vector<double> starts;
  for (unsigned i = 0; i < t.runs; ++i)
    starts.push_back(startMachine(emu::Mode::Ia32, board, imageDir / "BoardPei.te", "PeiHookReturnTrue") +
                     startMachine(emu::Mode::X64, board, imageDir / "BoardDxe.efi", "DxeHookReturnTrue"));
  t.startupMs = median(starts);

  t.startupShare = t.medianMs > 0 ? t.startupMs / t.medianMs : 0;
  // With 400 service calls and a median of 8 ms, 400 / 0.008 = 50,000 calls per second.
  t.serviceCallsPerSecond = t.medianMs > 0 ? t.serviceCallsPerBoot / (t.medianMs / 1000.0) : 0;
  t.guestCallMicroseconds = guestCallMicroseconds(board, imageDir);
  t.guestCallsPerSecond = t.guestCallMicroseconds > 0 ? 1e6 / t.guestCallMicroseconds : 0;
  const CallCosts costs = measureCallCosts(board, guestDir);
  t.serviceCallMicroseconds = costs.serviceCallMicroseconds;
  t.deviceAccessMicroseconds = costs.deviceAccessMicroseconds;

  t.processRuns = processRuns;
  std::vector<double> processTimes;
  for (unsigned i = 0; i < processRuns; ++i)
    processTimes.push_back(runProcess(boardemu, {"boot", "--images", imageDir.string()}));
  t.processMedianMs = median(processTimes);
  return t;
}

}  // namespace bench

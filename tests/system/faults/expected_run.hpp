// The run a fault should produce, built from the fault-free baseline: the
// baseline's outcome, with the calls the firmware should no longer make
// taken out (and the few it should add put in). The effect of a call goes
// with it: a dropped SMBIOS write or deletion, Setup string replacement or
// board setting is taken out of the expected outcome as well.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baseline.hpp"
#include "boot_outcome.hpp"
#include "emu/platform/platform_interfaces.hpp"

namespace emu::test {

// Service names as the emulator logs them.
namespace svc {
inline constexpr std::string_view kAllocatePool = "AllocatePool";
inline constexpr std::string_view kFreePool = "FreePool";
inline constexpr std::string_view kInstallProtocolInterface = "InstallProtocolInterface";
inline constexpr std::string_view kUninstallProtocolInterface = "UninstallProtocolInterface";
inline constexpr std::string_view kCreateEvent = "CreateEvent";
inline constexpr std::string_view kCreateEventEx = "CreateEventEx";
inline constexpr std::string_view kRegisterProtocolNotify = "RegisterProtocolNotify";
inline constexpr std::string_view kCloseEvent = "CloseEvent";
inline constexpr std::string_view kLocateProtocol = "LocateProtocol";
inline constexpr std::string_view kCopyMem = "CopyMem";
inline constexpr std::string_view kInstallPpi = "InstallPpi";
inline constexpr std::string_view kLocatePpi = "LocatePpi";
// The platform interfaces' traps, as the registry names them.
using emu::trap::kDeleteRecord;
using emu::trap::kLocatePort;
using emu::trap::kReadRecordByIndex;
using emu::trap::kReadRecordByType;
using emu::trap::kReplaceSetupString;
using emu::trap::kSetBoardSetting;
using emu::trap::kWriteRecord;
}  // namespace svc

struct Expectation {
  std::string rule;  // the failure handling that applies, in words
  Outcome outcome;
  Tolerance tolerance;
};

class ExpectedRun {
 public:
  ExpectedRun(const Baseline& baseline, Phase phase);

  const Baseline& baseline() const { return baseline_; }
  const SweptCall& at(std::size_t position) const { return calls_.at(position); }
  Outcome& outcome() { return outcome_; }

  // The first call of `service` after `position` in the same DXE step (or,
  // in PEI, anywhere later), unless a call named in `stopAt` comes first.
  std::optional<std::size_t> next(std::size_t position, std::string_view service,
                                  std::initializer_list<std::string_view> stopAt = {}) const;
  // One past the last call of the step that made `position` (the end of
  // the phase in PEI).
  std::size_t stepEnd(std::size_t position) const;

  // The call is not made, and its effect is not seen.
  void drop(std::size_t position);
  void dropRange(std::size_t from, std::size_t to);  // [from, to)
  // Every call of the DXE steps for which `pick` holds.
  template <typename Pick>
  void dropSteps(Pick pick) {
    for (const SweptCall& c : calls_)
      if (const BootStep* step = baseline_.stepOf(c); step != nullptr && pick(*step)) drop(c.position);
  }
  // The call is made but has no effect (the emulator skipped it).
  void dropEffect(std::size_t position);
  // An extra call of `service` just before `position`.
  void insertBefore(std::size_t position, std::string_view service);

  Expectation finish(std::string rule, Tolerance tolerance = {});

 private:
  const Baseline& baseline_;
  Phase phase_;
  const std::vector<SweptCall>& calls_;
  Outcome outcome_;
  std::vector<bool> dropped_;
  std::map<std::size_t, std::vector<std::string>> inserted_;
};

}  // namespace emu::test

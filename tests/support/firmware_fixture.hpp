// Fixtures of the firmware suites: the built images on a board that the test
// configures (the default board unless changed before build()), with the
// whole log at hand.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/layout.h"
#include "emu/board/board.hpp"
#include "emu/board/hardware.hpp"
#include "emu/boot/dxe_platform.hpp"
#include "emu/boot/pei_platform.hpp"
#include "emu/log.hpp"
#include "emu/uefi/efi.hpp"

namespace emu::test {

inline std::filesystem::path imageDir() { return BOARDFW_IMAGE_DIR; }

// EFI status values as a 64-bit guest returns them (emu::efi32 holds a
// 32-bit guest's).
namespace efi64 = emu::efi;

// Names of the service calls from position `from` of the log, in order.
inline std::vector<std::string> callNames(const EventLog& log, std::size_t from = 0) {
  std::vector<std::string> out;
  for (const ServiceCall& c : log.serviceCalls(from)) out.push_back(c.name);
  return out;
}

// The service calls named `name` from position `from` of the log, in order.
inline std::vector<ServiceCall> callsNamed(const EventLog& log, std::string_view name, std::size_t from = 0) {
  std::vector<ServiceCall> out;
  for (const ServiceCall& c : log.serviceCalls(from))
    if (c.name == name) out.push_back(c);
  return out;
}

// BoardDxe on an x64 machine. Edit `board` first, then build() (loads the
// image, nothing runs) or start() (build, then BoardDxeEntry).
class DxeFixture : public ::testing::Test {
 protected:
  void build() {
    if (dxe) return;
    hardware = buildHardware(board, log);
    dxe = std::make_unique<DxePlatform>(board, *hardware, log, imageDir() / "BoardDxe.efi");
  }
  std::uint64_t start() {
    build();
    return dxe->start();
  }
  Machine& machine() { return dxe->machine(); }
  BootServices& services() { return dxe->bootServices(); }
  std::uint64_t symbol(std::string_view name) { return dxe->symbol(name); }
  std::uint64_t call(std::string_view name, std::vector<std::uint64_t> args = {}) {
    return dxe->call(name, std::move(args));
  }
  std::uint64_t install(PlatformInterface which) { return dxe->install(which); }
  std::size_t mark() const { return log.size(); }
  std::vector<DeviceAccess> accessesSince(std::size_t from) const { return log.deviceAccesses(from); }
  std::vector<ServiceCall> callsSince(std::size_t from) const { return log.serviceCalls(from); }
  // A zero-filled guest buffer the test owns (not pool: it never shows in the balance).
  std::uint64_t scratch(std::uint64_t size) { return machine().allocateTable(size, 16); }

  Board board = defaultBoard();
  EventLog log;
  std::unique_ptr<BoardHardware> hardware;
  std::unique_ptr<DxePlatform> dxe;
};

// BoardPei on an IA-32 machine. Edit `board` first, then build() or start().
class PeiFixture : public ::testing::Test {
 protected:
  void build() {
    if (pei) return;
    hardware = buildHardware(board, log);
    pei = std::make_unique<PeiPlatform>(*hardware, log, imageDir() / "BoardPei.te");
    if (board.settingsPpi) pei->installSettingsPpi();
  }
  std::uint64_t start() {
    build();
    return pei->start();
  }
  Machine& machine() { return pei->machine(); }
  PeiServices& services() { return pei->peiServices(); }
  std::uint64_t symbol(std::string_view name) { return pei->symbol(name); }
  std::uint64_t call(std::string_view name, std::vector<std::uint64_t> args = {}) {
    return pei->call(name, std::move(args));
  }
  std::size_t mark() const { return log.size(); }

  Board board = defaultBoard();
  EventLog log;
  std::unique_ptr<BoardHardware> hardware;
  std::unique_ptr<PeiPlatform> pei;
};

}  // namespace emu::test

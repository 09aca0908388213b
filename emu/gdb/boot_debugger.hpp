// gdb on one phase of a boot: listens on the loopback address from the
// start, and when the chosen phase's machine is ready attaches the stub to
// it, so that the guest stops before the first instruction of the phase's
// entry point and waits there for gdb. The other phase runs freely.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emu/cpu/machine.hpp"
#include "emu/gdb/connection.hpp"
#include "emu/gdb/stub.hpp"
#include "emu/image/image.hpp"

namespace emu::gdb {

class BootDebugger {
 public:
  // Listens now; std::runtime_error when the port cannot be had.
  BootDebugger(std::uint16_t port, bool pei);
  std::uint16_t port() const { return listener_.port(); }
  // For BootOptions::beforePhase: attaches to the machine of the chosen
  // phase (is64 false: PEI) and returns what keeps it attached.
  std::shared_ptr<void> attach(bool is64, Machine& machine, const LoadedImage& image);
  // The boot is over with this exit status.
  void finish(int status) { stub_.finish(status); }

 private:
  TcpListener listener_;
  bool pei_;
  std::string announcement_;
  GdbStub stub_;
};

// What gdb adds to the addresses of the image's debug companion (the file
// beside it with the extension .debug) to find them in the guest:
// `symbol-file -o OFFSET FILE`. nullopt when there is no companion or it
// does not hold the image's first section.
std::optional<std::uint64_t> companionOffset(const LoadedImage& image);

}  // namespace emu::gdb

// The GDB remote serial protocol over one connection, as a Debugger of one
// machine: gdb is served while the guest is stopped, and the guest runs
// while gdb waits for a stop reply. Packets served: qSupported (with
// QStartNoAckMode, swbreak and the target description), qXfer:features:read,
// ?, g/G, p/P, m/M, Z0/z0 (and Z1/z1, served alike), c, s, vCont, D, k and
// the thread queries of a target with one thread. Anything else gets the
// empty reply that tells gdb it is not supported.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "emu/cpu/debug_target.hpp"
#include "emu/gdb/connection.hpp"
#include "emu/gdb/packet.hpp"

namespace emu::gdb {

class GdbStub final : public Debugger {
 public:
  // `connect` is called at the first stop and returns the connection to gdb
  // (it waits for gdb). `kill` is called when gdb kills the target; it ends
  // the boot and need not return.
  GdbStub(std::function<std::unique_ptr<Connection>()> connect, std::function<void()> kill);

  DebugResume stopped(DebugTarget& target, const DebugStop& stop) override;
  bool interruptRequested() override;
  // The boot is over: a gdb waiting for the guest to stop is told that it
  // exited with `status`, and the connection is closed.
  void finish(int status);

 private:
  // The reply to one packet; a resume when the packet lets the guest go on.
  std::optional<DebugResume> handle(DebugTarget& target, std::string_view packet);
  std::string query(DebugTarget& target, std::string_view packet);
  std::string readMemory(DebugTarget& target, std::string_view args);
  std::string writeMemory(DebugTarget& target, std::string_view args);
  std::string breakpoint(DebugTarget& target, std::string_view packet);
  std::string readRegister(DebugTarget& target, std::string_view args);
  std::string writeRegister(DebugTarget& target, std::string_view args);
  std::string writeRegisters(DebugTarget& target, std::string_view args);
  std::optional<DebugResume> resume(DebugTarget& target, char action, std::string_view address);
  std::optional<std::string> receive();
  void send(std::string_view body);

  std::function<std::unique_ptr<Connection>()> connect_;
  std::function<void()> kill_;
  std::unique_ptr<Connection> connection_;
  PacketReader reader_;
  std::deque<std::string> pending_;  // packets that came while the guest ran
  bool ackMode_ = true;
  bool running_ = false;  // gdb waits for a stop reply
  bool gone_ = false;     // gdb detached or the connection ended
  DebugStop last_;
};

// The stop reply for `stop`: "T05swbreak:;" at a breakpoint, "T05" after a
// step and at the entry point, "T02" on gdb's interrupt, and for a guest
// fault SIGSEGV ("T0b"), SIGILL for an invalid instruction ("T04") or
// SIGXCPU for a run over the instruction budget ("T18").
std::string stopReply(const DebugStop& stop);

}  // namespace emu::gdb

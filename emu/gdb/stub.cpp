/*
 * Answers gdb's requests while the guest is stopped and tells the caller how to go on. stopped()
 * connects at the first stop, then feeds each packet from receive() to handle() until one of them
 * resumes or detaches. While the guest runs, interruptRequested() polls the same connection
 * through the same reader and queues whole packets for the next stop. Once gone_ is set, by a
 * detach, a kill, a lost connection or finish(), later stops return Detach at once.
 */
#include "emu/gdb/stub.hpp"

#include <fmt/format.h>

#include "emu/gdb/target_description.hpp"

namespace emu::gdb {

namespace {

// gdb's own signal numbers.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigSegv = 11, kSigXcpu = 24;

// PacketSize is in hex: 0x4000 is 16384 characters. readMemory() returns at most 0x1000 bytes,
// 8192 hex digits, and so stays below it. Each feature named here needs its counterpart below,
// such as the swbreak field in stopReply().
constexpr std::string_view kSupported =
    "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+;vContSupported+";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "addr,len" into two numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> addressAndLength(std::string_view args) {
  const std::size_t comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto a = parseHexNumber(args.substr(0, comma));
  auto n = parseHexNumber(args.substr(comma + 1));
  if (!a || !n) return std::nullopt;
  return std::pair{*a, *n};
}

}  // namespace

// The signal number is written as two hex digits: a breakpoint gives "T05swbreak:;", an exhausted
// budget (24) "T18", and a fault other than that or an invalid instruction "T0b". Entry and step
// stops share the plain "T05" at the end.
std::string stopReply(const DebugStop& stop) {
  switch (stop.kind) {
    case DebugStopKind::Breakpoint: return fmt::format("T{:02x}swbreak:;", kSigTrap);
    case DebugStopKind::Interrupt: return fmt::format("T{:02x}", kSigInt);
    case DebugStopKind::Fault:
      if (stop.fault == FaultKind::BudgetExhausted) return fmt::format("T{:02x}", kSigXcpu);
      if (stop.fault == FaultKind::InvalidInstruction) return fmt::format("T{:02x}", kSigIll);
      return fmt::format("T{:02x}", kSigSegv);
    case DebugStopKind::Entry:
    case DebugStopKind::Step: break;
  }
  return fmt::format("T{:02x}", kSigTrap);
}

GdbStub::GdbStub(std::function<std::unique_ptr<Connection>()> connect, std::function<void()> kill)
    : connect_(std::move(connect)), kill_(std::move(kill)) {}

// Blocks until gdb resumes, detaches or disconnects; the return value says how the guest goes on.
DebugResume GdbStub::stopped(DebugTarget& target, const DebugStop& stop) {
  if (gone_) return DebugResume::Detach;
  if (!connection_) connection_ = connect_();
  last_ = stop;
  // gdb waits for a stop reply only after it has resumed the guest. At the first stop it has
  // resumed nothing yet, so nothing is sent, and a '?' is answered from last_.
  if (running_) {
    running_ = false;
    send(stopReply(stop));
  }
  for (;;) {
    std::optional<std::string> packet = receive();
    if (!packet) break;  // the connection ended: run on as if detached
    if (std::optional<DebugResume> r = handle(target, *packet)) {
      // Only Step and Continue keep the connection; Detach leaves the loop for the same cleanup as
      // a lost connection.
      if (*r != DebugResume::Detach) {
        running_ = true;
        return *r;
      }
      break;
    }
  }
  gone_ = true;
  connection_.reset();
  return DebugResume::Detach;
}

// Reads only what has already arrived, so the guest is not held up. A packet cut off in the middle
// stays in reader_ and is completed by a later call or by receive().
bool GdbStub::interruptRequested() {
  if (!connection_ || gone_) return false;
  while (std::optional<std::uint8_t> byte = connection_->read(false)) {
    std::optional<Received> r = reader_.feed(*byte);
    if (!r) continue;
    if (r->kind == Received::Kind::Interrupt) return true;
    // A packet while the guest runs waits for the next stop.
    if (r->kind == Received::Kind::Packet) {
      if (ackMode_) connection_->write("+");
      pending_.push_back(std::move(r->body));
    }
  }
  return false;
}

// The exit status is sent only when gdb is waiting for the outcome of a resume. It is cut to one
// byte, so 1 gives "W01" and 256 gives "W00".
void GdbStub::finish(int status) {
  if (connection_ && running_) send(fmt::format("W{:02x}", status & 0xFF));
  running_ = false;
  gone_ = true;
  connection_.reset();
}

std::optional<std::string> GdbStub::receive() {
  // Queued packets go first to keep gdb's order. interruptRequested() has acknowledged them
  // already, so no '+' is sent here.
  if (!pending_.empty()) {
    std::string packet = std::move(pending_.front());
    pending_.pop_front();
    return packet;
  }
  for (;;) {
    std::optional<std::uint8_t> byte = connection_->read(true);
    if (!byte) return std::nullopt;
    std::optional<Received> r = reader_.feed(*byte);
    if (!r) continue;
    if (r->kind == Received::Kind::BadPacket) {
      // The '-' asks gdb to send the packet again, and the loop goes on to wait for it.
      if (ackMode_) connection_->write("-");
      continue;
    }
    if (r->kind != Received::Kind::Packet) continue;  // acks, and an interrupt while stopped
    if (ackMode_) connection_->write("+");
    return std::move(r->body);
  }
}

void GdbStub::send(std::string_view body) {
  const std::string packet = framePacket(body);
  for (;;) {
    connection_->write(packet);
    if (!ackMode_) return;
    // Resent until gdb acknowledges it.
    std::optional<Received> r;
    while (!r || (r->kind != Received::Kind::Ack && r->kind != Received::Kind::Nak)) {
      std::optional<std::uint8_t> byte = connection_->read(true);
      // With the stream ended no acknowledgement can come, so sending gives up; the next blocking
      // read in receive() then ends the session.
      if (!byte) return;
      r = reader_.feed(*byte);
    }
    if (r->kind == Received::Kind::Ack) return;
  }
}

// nullopt means the packet was dealt with and the guest stays stopped; a value ends the loop in
// stopped(). An empty reply tells gdb that a request is not supported.
std::optional<DebugResume> GdbStub::handle(DebugTarget& target, std::string_view p) {
  if (p.empty()) {
    send("");
    return std::nullopt;
  }
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': send(stopReply(last_)); return std::nullopt;
    case 'g': {
      std::string out;
      // The registers are joined without separators in the order of registers(), the same order
      // that writeRegisters() takes them apart in.
      for (const GdbRegister& r : registers(target.is64())) out += toHex(target.readRegister(r.reg));
      send(out);
      return std::nullopt;
    }
    case 'G': send(writeRegisters(target, args)); return std::nullopt;
    case 'p': send(readRegister(target, args)); return std::nullopt;
    case 'P': send(writeRegister(target, args)); return std::nullopt;
    case 'm': send(readMemory(target, args)); return std::nullopt;
    case 'M': send(writeMemory(target, args)); return std::nullopt;
    case 'Z':
    case 'z': send(breakpoint(target, p)); return std::nullopt;
    case 'c':
    // No reply is sent for a successful resume: gdb gets its answer as the stop reply of the next
    // stop, or from finish().
    case 's': return resume(target, p[0], args);
    // The OK has to go out before returning, because stopped() closes the connection on Detach.
    case 'D': send("OK"); return DebugResume::Detach;
    case 'k':
      // gdb expects no reply and closes the connection once it has
      // forgotten the target; the boot ends after that.
      while (connection_->read(true)) {
      }
      connection_.reset();
      gone_ = true;
      kill_();
      return DebugResume::Detach;
    case 'H':
    case 'T': send("OK"); return std::nullopt;
    case 'v':
      if (p == "vCont?") {
        send("vCont;c;C;s;S");
        return std::nullopt;
      }
      if (startsWith(p, "vCont;")) {
        // The first action is the one for the only thread.
        const char action = p.size() > 6 ? p[6] : 'c';
        return resume(target, action == 's' || action == 'S' ? 's' : 'c', {});
      }
      if (startsWith(p, "vKill")) {
        send("OK");  // unlike "k", answered
        return handle(target, "k");
      }
      send("");
      return std::nullopt;
    case 'Q':
      if (p == "QStartNoAckMode") {
        // The OK still travels in acknowledged mode.
        send("OK");
        // From here on send() no longer waits for '+', and neither receive() nor
        // interruptRequested() writes acknowledgements.
        ackMode_ = false;
        return std::nullopt;
      }
      send("");
      return std::nullopt;
    case 'q': send(query(target, p)); return std::nullopt;
    default: send(""); return std::nullopt;
  }
}

std::string GdbStub::query(DebugTarget& target, std::string_view p) {
  if (startsWith(p, "qSupported")) return std::string(kSupported);
  if (startsWith(p, "qXfer:features:read:target.xml:")) {
    auto range = addressAndLength(p.substr(std::string_view("qXfer:features:read:target.xml:").size()));
    if (!range) return "E01";
    const std::string xml = targetXml(target.is64());
    // An offset at or past the end gets an empty last chunk; this also keeps substr() from
    // throwing.
    if (range->first >= xml.size()) return "l";
    const std::string chunk = xml.substr(range->first, range->second);
    // 'm' promises more and 'l' marks the last chunk. With 1000 bytes of XML, "0,200" (hex)
    // returns 'm' and 512 bytes, and "200,200" returns 'l' and the other 488.
    return (range->first + chunk.size() >= xml.size() ? "l" : "m") + chunk;
  }
  if (startsWith(p, "qXfer:")) return "E00";
  // The guest appears as a single thread with number 1, and the "l" below ends the thread list
  // after it.
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  // The boot runs with or without gdb: leaving gdb detaches, not kills.
  if (startsWith(p, "qAttached")) return "1";
  if (startsWith(p, "qSymbol")) return "OK";
  return {};
}

std::string GdbStub::readMemory(DebugTarget& target, std::string_view args) {
  auto range = addressAndLength(args);
  if (!range) return "E01";
  // A longer request is cut to 0x1000 bytes and gets a shorter reply rather than an error.
  const std::vector<std::uint8_t> bytes = target.peek(range->first, std::min<std::uint64_t>(range->second, 0x1000));
  if (bytes.empty() && range->second != 0) return "E14";  // EFAULT
  return toHex(bytes);
}

std::string GdbStub::writeMemory(DebugTarget& target, std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  auto range = addressAndLength(args.substr(0, colon));
  auto bytes = fromHex(args.substr(colon + 1));
  // The stated length must match the data: "1000,2:abcd" writes two bytes at 0x1000, while
  // "1000,3:abcd" is refused before anything is written.
  if (!range || !bytes || bytes->size() != range->second) return "E01";
  return target.poke(range->first, *bytes) ? "OK" : "E14";
}

std::string GdbStub::breakpoint(DebugTarget& target, std::string_view p) {
  // Zt,addr,kind: types 0 (software) and 1 (hardware) both stop before the
  // instruction; watchpoints are not served.
  if (p.size() < 3 || (p[1] != '0' && p[1] != '1') || p[2] != ',') return {};
  const std::string_view rest = p.substr(3);
  const std::size_t comma = rest.find(',');
  // Without a second comma, substr() takes the whole rest as the address. The kind after the comma
  // is not looked at.
  auto address = parseHexNumber(rest.substr(0, comma));
  if (!address) return "E01";
  if (p[0] == 'Z')
    target.addBreakpoint(*address);
  else
    target.removeBreakpoint(*address);
  return "OK";
}

std::string GdbStub::readRegister(DebugTarget& target, std::string_view args) {
  auto n = parseHexNumber(args);
  const auto regs = registers(target.is64());
  // The number is hex and indexes the list from registers(): "p10" asks for entry 16.
  if (!n || *n >= regs.size()) return "E01";
  return toHex(target.readRegister(regs[*n].reg));
}

std::string GdbStub::writeRegister(DebugTarget& target, std::string_view args) {
  const std::size_t eq = args.find('=');
  if (eq == std::string_view::npos) return "E01";
  auto n = parseHexNumber(args.substr(0, eq));
  auto value = fromHex(args.substr(eq + 1));
  const auto regs = registers(target.is64());
  // The value must have exactly the register's width, so a 32-bit register takes eight hex digits.
  if (!n || !value || *n >= regs.size() || value->size() != regs[*n].bits / 8) return "E01";
  target.writeRegister(regs[*n].reg, *value);
  return "OK";
}

std::string GdbStub::writeRegisters(DebugTarget& target, std::string_view args) {
  auto bytes = fromHex(args);
  if (!bytes) return "E01";
  std::size_t at = 0;
  for (const GdbRegister& r : registers(target.is64())) {
    const std::size_t size = r.bits / 8;
    // Data that is too short writes the registers it covers in full and leaves the others as they
    // were; bytes beyond the last register are ignored.
    if (at + size > bytes->size()) break;
    target.writeRegister(r.reg, std::span(*bytes).subspan(at, size));
    at += size;
  }
  return "OK";
}

std::optional<DebugResume> GdbStub::resume(DebugTarget& target, char action, std::string_view address) {
  if (!address.empty()) {
    auto pc = parseHexNumber(address);
    // A malformed address leaves the program counter alone and the guest stopped.
    if (!pc) {
      send("E01");
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(target.is64() ? 8 : 4);
    // Register bytes go in little-endian order: 0x00601000 on a 32-bit guest becomes 00 10 60 00.
    // Address bits above the guest's width are dropped.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(*pc >> (8 * i));
    target.writeRegister(DebugRegister::Rip, bytes);
  }
  return action == 's' ? DebugResume::Step : DebugResume::Continue;
}

}  // namespace emu::gdb

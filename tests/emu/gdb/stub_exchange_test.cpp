// The stub on recorded packet exchanges with gdb (the packets a gdb 13
// session sends), against a target whose registers and memory the test
// holds: what the stub answers, and what it does to the target.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include <fmt/format.h>

#include "emu/gdb/packet.hpp"
#include "emu/gdb/stub.hpp"
#include "emu/gdb/target_description.hpp"

namespace emu::gdb {
namespace {

// gdb's side: bytes it sends, and everything the stub wrote.
class RecordedConnection final : public Connection {
 public:
  // The output goes to a string that the caller owns, so it can still be read after the stub has
  // dropped the connection.
  explicit RecordedConnection(std::string input, std::string* output) : output_(output) {
    for (char c : input) input_.push_back(static_cast<std::uint8_t>(c));
  }
  std::optional<std::uint8_t> read(bool) override {
    if (input_.empty()) {
      // The connection counts as closed only when a read finds nothing left, not when the last
      // byte is taken, so the final packet is still handled.
      closed_ = true;
      return std::nullopt;
    }
    const std::uint8_t b = input_.front();
    input_.pop_front();
    return b;
  }
  bool closed() const override { return closed_; }
  void write(std::string_view bytes) override { output_->append(bytes); }

 private:
  std::deque<std::uint8_t> input_;
  std::string* output_;
  bool closed_ = false;
};

class FakeTarget final : public DebugTarget {
 public:
  explicit FakeTarget(bool wide) : wide_(wide) {
    // Sixteen bytes are mapped, each holding the low byte of its address: 0x1002 reads as 2.
    // Everything else is unmapped.
    for (std::uint64_t a = 0x1000; a < 0x1010; ++a) memory[a] = static_cast<std::uint8_t>(a);
  }
  bool is64() const override { return wide_; }
  std::vector<std::uint8_t> readRegister(DebugRegister r) override {
    auto it = registers.find(r);
    std::vector<std::uint8_t> out = it != registers.end() ? it->second : std::vector<std::uint8_t>{};
    // A register that no test has set reads as zeros, in its full width.
    out.resize(size(r), 0);
    return out;
  }
  void writeRegister(DebugRegister r, std::span<const std::uint8_t> value) override {
    registers[r].assign(value.begin(), value.end());
  }
  std::vector<std::uint8_t> peek(std::uint64_t address, std::size_t n) override {
    std::vector<std::uint8_t> out;
    // The read ends at the first unmapped byte, so the result may be shorter than asked: 8 bytes
    // from 0x100e give 2, and an unmapped start gives none.
    for (std::size_t i = 0; i < n && memory.count(address + i); ++i) out.push_back(memory[address + i]);
    return out;
  }
  bool poke(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    // The whole range is checked before the first byte is stored, so a refused write changes
    // nothing.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!memory.count(address + i)) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) memory[address + i] = bytes[i];
    return true;
  }
  void addBreakpoint(std::uint64_t a) override { breakpoints.insert(a); }
  void removeBreakpoint(std::uint64_t a) override { breakpoints.erase(a); }

  // This relies on the order of the enumerators: those up to Rip have the guest's word size, St0
  // to St7 take 10 bytes, and the others 4.
  std::size_t size(DebugRegister r) const {
    if (r >= DebugRegister::St0 && r <= DebugRegister::St7) return 10;
    return r <= DebugRegister::Rip ? (wide_ ? 8 : 4) : 4;
  }

  bool wide_;
  // Values are held as the guest's bytes, lowest first, the same order in which the protocol sends
  // them.
  std::map<DebugRegister, std::vector<std::uint8_t>> registers;
  std::map<std::uint64_t, std::uint8_t> memory;
  std::set<std::uint64_t> breakpoints;
};

// gdb's packets in acknowledged mode: each one framed, and gdb's '+' for
// each reply the stub sends.
std::string fromGdb(std::initializer_list<std::string_view> packets) {
  std::string s;
  // The '+' stands in the input before the stub has replied, which works because the stub reads it
  // only after sending its reply.
  for (std::string_view p : packets) s += framePacket(p) + "+";
  return s;
}

struct Session {
  // Both callbacks capture this, so a Session must stay where it was built.
  explicit Session(std::string input, bool wide = true) : target(wide) {
    // The script is captured by value, so each connection the stub opens would start again from
    // its first packet.
    stub = std::make_unique<GdbStub>([this, input] { return std::make_unique<RecordedConnection>(input, &output); },
                                     [this] { killed = true; });
  }
  // Plays the part of the running guest: it reports a stop and returns how the stub wants to go
  // on. Packets behind the one that resumes stay queued for the next stop, so a test's calls have
  // to follow its script.
  DebugResume stop(DebugStopKind kind, std::uint64_t pc = 0x1000, std::optional<FaultKind> fault = std::nullopt) {
    return stub->stopped(target, DebugStop{kind, pc, fault});
  }
  std::string output;
  FakeTarget target;
  bool killed = false;
  // Declared last and therefore destroyed first, while the output string and the flag its
  // callbacks use still exist.
  std::unique_ptr<GdbStub> stub;
};

TEST(GdbStub, AnswersTheHandshakeOfGdb) {
  Session s(fromGdb({"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=i386", "vMustReplyEmpty",
                     "Hg0", "qTStatus", "?", "qAttached", "qC", "qfThreadInfo", "qsThreadInfo", "D"}));
  EXPECT_EQ(s.stop(DebugStopKind::Entry), DebugResume::Detach);
  // Each packet gets a '+' and then its reply. The empty replies, to vMustReplyEmpty and qTStatus,
  // tell gdb that the packet is not supported. The thread queries describe a single thread with id
  // 1.
  const std::string expected = "+" +
                               framePacket(
                                   "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+;"
                                   "vContSupported+") +
                               "+" + framePacket("") + "+" + framePacket("OK") + "+" + framePacket("") + "+" +
                               framePacket("T05") + "+" + framePacket("1") + "+" + framePacket("QC1") + "+" +
                               framePacket("m1") + "+" + framePacket("l") + "+" + framePacket("OK");
  EXPECT_EQ(s.output, expected);
  // Once detached, the guest runs on without asking gdb.
  EXPECT_EQ(s.stop(DebugStopKind::Breakpoint), DebugResume::Detach);
}

TEST(GdbStub, NoAckModeAndABadChecksum) {
  // A packet with a wrong checksum is answered '-' while acknowledgements
  // are on; after QStartNoAckMode nothing is acknowledged.
  Session s("$?#00" + framePacket("?") + "+" + framePacket("QStartNoAckMode") + "+" + framePacket("?") +
            framePacket("D"));
  s.stop(DebugStopKind::Entry);
  // The packet that switches acknowledgements off is itself still acknowledged; the two replies
  // after it come without a '+'.
  EXPECT_EQ(s.output, "-+" + framePacket("T05") + "+" + framePacket("OK") + framePacket("T05") + framePacket("OK"));
}

TEST(GdbStub, ServesTheTargetDescriptionInPieces) {
  for (bool wide : {true, false}) {
    const std::string xml = targetXml(wide);
    // Offset and length are hex, so the first request takes 64 characters and the second starts
    // right behind them.
    Session s(fromGdb({"QStartNoAckMode"}) + framePacket("qXfer:features:read:target.xml:0,40") +
                  framePacket("qXfer:features:read:target.xml:40,fff") +
                  framePacket(fmt::format("qXfer:features:read:target.xml:{:x},10", xml.size())) +
                  framePacket("qXfer:features:read:other.xml:0,10") + framePacket("D"),
              wide);
    s.stop(DebugStopKind::Entry);
    // An 'm' reply says that more follows, an 'l' reply that this was the last piece. A read
    // starting exactly at the end gives a bare 'l', and an unknown document gives an error.
    EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("m" + xml.substr(0, 0x40)) +
                            framePacket("l" + xml.substr(0x40)) + framePacket("l") + framePacket("E00") +
                            framePacket("OK"));
  }
}

TEST(GdbStub, ReadsAndWritesRegistersInTheDescriptionsOrder) {
  // Register numbers are hex: p10 asks for register 16, which is rip. P2 brings 2 bytes for an
  // 8-byte register and p99 lies past the 40 registers, so both get E01.
  Session s(fromGdb({"QStartNoAckMode"}) + framePacket("p10") + framePacket("P10=0010000100000000") +
            framePacket("p10") + framePacket("P2=1122") + framePacket("p99") + framePacket("g") + framePacket("D"));
  s.target.registers[DebugRegister::Rip] = {0x00, 0x10, 0, 0, 0, 0, 0, 0};
  s.target.registers[DebugRegister::Rcx] = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
  s.stop(DebugStopKind::Entry);
  // Built after the session, so it holds the rip that the P packet wrote; the stub's answer to g
  // came after that write as well.
  std::string g;
  for (const GdbRegister& r : registers(true)) g += toHex(s.target.readRegister(r.reg));
  // 276 bytes at two hex digits each: 16 general registers, rip, eflags, 6 segment registers, 8
  // x87 registers and 8 x87 control registers.
  EXPECT_EQ(g.size(), 2u * (16 * 8 + 8 + 4 + 6 * 4 + 8 * 10 + 8 * 4));
  // Register 2 of x86-64 is rcx.
  EXPECT_EQ(g.substr(2 * 16, 16), "4433221100000000");
  EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("0010000000000000") + framePacket("OK") +
                          framePacket("0010000100000000") + framePacket("E01") + framePacket("E01") + framePacket(g) +
                          framePacket("OK"));
  // The value arrives lowest byte first, so 0010000100000000 sets rip to 0x01001000.
  EXPECT_EQ(s.target.registers[DebugRegister::Rip], (std::vector<std::uint8_t>{0, 0x10, 0, 1, 0, 0, 0, 0}));
}

// The bodies of the packets in what the stub wrote.
std::vector<std::string> bodies(std::string_view output) {
  // Acknowledgements are read too but dropped, so the replies can be indexed by packet.
  PacketReader reader;
  std::vector<std::string> out;
  for (char c : output)
    if (auto r = reader.feed(static_cast<std::uint8_t>(c)); r && r->kind == Received::Kind::Packet)
      out.push_back(r->body);
  return out;
}

TEST(GdbStub, IA32RegistersAreOf32Bits) {
  Session s(fromGdb({"QStartNoAckMode"}) + framePacket("p8") + framePacket("g") + framePacket("D"), false);
  s.target.registers[DebugRegister::Rip] = {0xc0, 0x01, 0x00, 0x01};
  s.stop(DebugStopKind::Entry);
  const std::vector<std::string> replies = bodies(s.output);
  // One reply each for QStartNoAckMode, p8, g and D, so the register answers are at 1 and 2.
  ASSERT_EQ(replies.size(), 4u);
  // Register 8 of i386 is eip; the whole set is 176 bytes, eip at byte 32.
  EXPECT_EQ(replies[1], "c0010001");
  EXPECT_EQ(replies[2].size(), 2u * 176);
  EXPECT_EQ(replies[2].substr(2 * 32, 8), "c0010001");
  EXPECT_EQ(registers(false).size(), 32u);
  EXPECT_EQ(registers(true).size(), 40u);
}

TEST(GdbStub, ReadsAndWritesMemory) {
  Session s(fromGdb({"QStartNoAckMode"}) + framePacket("m1000,4") + framePacket("m100e,8") + framePacket("m0,4") +
            framePacket("M1002,2:abcd") + framePacket("m1000,4") + framePacket("M0,1:00") + framePacket("M1000,2:ab") +
            framePacket("D"));
  s.stop(DebugStopKind::Entry);
  // The read at 0x100e returns only the 2 bytes that exist, while one with no mapped byte gives
  // E14. M1002 shows in the second read of 0x1000. The last write announces 2 bytes but carries 1
  // and gets E01.
  EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("00010203") + framePacket("0e0f") + framePacket("E14") +
                          framePacket("OK") + framePacket("0001abcd") + framePacket("E14") + framePacket("E01") +
                          framePacket("OK"));
}

TEST(GdbStub, BreakpointsStepsAndStopReplies) {
  // gdb inserts a breakpoint, continues, finds the guest at it, removes it,
  // steps once (vCont;s) and continues into a fault.
  Session s(fromGdb({"QStartNoAckMode"}) + framePacket("Z0,1004,1") + framePacket("Z1,1008,1") +
            framePacket("Z2,1000,4") + framePacket("vCont?") + framePacket("vCont;c") + framePacket("z0,1004,1") +
            framePacket("vCont;s:1;c") + framePacket("c") + framePacket("s1008") + framePacket("c") + framePacket("c") +
            framePacket("?") + framePacket("D"));
  // Z0 and Z1 both end up as plain breakpoints in the target. Z2, a write watchpoint, gets the
  // empty reply and sets nothing.
  EXPECT_EQ(s.stop(DebugStopKind::Entry), DebugResume::Continue);
  EXPECT_EQ(s.target.breakpoints, (std::set<std::uint64_t>{0x1004, 0x1008}));
  // In "vCont;s:1;c" the first action that fits thread 1 wins, so the guest steps; the c would be
  // for other threads.
  EXPECT_EQ(s.stop(DebugStopKind::Breakpoint, 0x1004), DebugResume::Step);
  EXPECT_EQ(s.target.breakpoints, (std::set<std::uint64_t>{0x1008}));
  EXPECT_EQ(s.stop(DebugStopKind::Step, 0x1005), DebugResume::Continue);
  // "s ADDR" resumes from ADDR.
  EXPECT_EQ(s.stop(DebugStopKind::Interrupt, 0x1006), DebugResume::Step);
  EXPECT_EQ(s.target.registers[DebugRegister::Rip], (std::vector<std::uint8_t>{0x08, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.stop(DebugStopKind::Fault, 0x1008, FaultKind::UnmappedRead), DebugResume::Continue);
  EXPECT_EQ(s.stop(DebugStopKind::Fault, 0x1009, FaultKind::BudgetExhausted), DebugResume::Continue);
  EXPECT_EQ(s.stop(DebugStopKind::Fault, 0x100a, FaultKind::InvalidInstruction), DebugResume::Detach);
  // The entry stop sends no reply by itself, as gdb has not resumed the guest yet; each later stop
  // answers the packet that resumed it. The number is the signal in hex: 05 for a breakpoint or
  // step, 02 for the interrupt, 0b (SIGSEGV) for the unmapped read, 18 (SIGXCPU) for the spent
  // budget and 04 (SIGILL) for the bad instruction. The '?' repeats the last one.
  EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("OK") + framePacket("OK") + framePacket("") +
                          framePacket("vCont;c;C;s;S") + framePacket("T05swbreak:;") + framePacket("OK") +
                          framePacket("T05") + framePacket("T02") + framePacket("T0b") + framePacket("T18") +
                          framePacket("T04") + framePacket("T04") + framePacket("OK"));
}

TEST(GdbStub, AnInterruptWhileTheGuestRuns) {
  // gdb's Ctrl-C (0x03) arrives while the guest runs; the stub notices it
  // when asked and reports the stop as SIGINT.
  Session s(fromGdb({"QStartNoAckMode"}) + framePacket("vCont;c") + "\x03" + framePacket("D"));
  EXPECT_EQ(s.stop(DebugStopKind::Entry), DebugResume::Continue);
  EXPECT_TRUE(s.stub->interruptRequested());
  // One Ctrl-C is reported once. Asking again must not lose the D packet that is already waiting,
  // which the next stop still answers.
  EXPECT_FALSE(s.stub->interruptRequested());
  EXPECT_EQ(s.stop(DebugStopKind::Interrupt, 0x1002), DebugResume::Detach);
  EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("T02") + framePacket("OK"));
}

TEST(GdbStub, TheEndOfTheBootAndKill) {
  {
    Session s(fromGdb({"QStartNoAckMode"}) + framePacket("c"));
    EXPECT_EQ(s.stop(DebugStopKind::Entry), DebugResume::Continue);
    // The guest's end answers the pending c packet: W and the exit status in hex.
    s.stub->finish(1);
    EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("W01"));
  }
  {
    Session s(fromGdb({"QStartNoAckMode"}) + framePacket("vKill;a410"));
    EXPECT_EQ(s.stop(DebugStopKind::Entry), DebugResume::Detach);
    // The kill reaches the owner through the callback; the stop itself still returns Detach.
    EXPECT_TRUE(s.killed);
    EXPECT_EQ(s.output, "+" + framePacket("OK") + framePacket("OK"));
  }
  {
    // gdb gone without a word: the guest runs on.
    Session s(fromGdb({"QStartNoAckMode"}));
    // The input ends after the first packet, so the stub finds the connection closed while it
    // waits for a command.
    EXPECT_EQ(s.stop(DebugStopKind::Entry), DebugResume::Detach);
    EXPECT_FALSE(s.killed);
  }
}

TEST(GdbTargetDescription, NamesTheCoreRegistersGdbRequires) {
  struct Case {
    bool wide;
    const char* architecture;
    std::vector<const char*> names;
  };
  // One bitsize is checked for a whole list, so the x86-64 list leaves out eflags, which has 32
  // bits there too.
  for (const Case& c : {Case{false, "i386", {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags"}},
                        Case{true, "i386:x86-64", {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8"}}}) {
    const std::string xml = targetXml(c.wide);
    EXPECT_NE(xml.find(fmt::format("<architecture>{}</architecture>", c.architecture)), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.i386.core\">"), std::string::npos);
    for (std::size_t i = 0; i < c.names.size(); ++i)
      EXPECT_NE(xml.find(fmt::format("name=\"{}\" bitsize=\"{}\"", c.names[i], c.wide ? 64 : 32)), std::string::npos)
          << c.names[i];
    const auto regs = registers(c.wide);
    EXPECT_EQ(regs.back().name, "fop");
    // Numbers count from 0 in the order of registers(), so the last one is 31 for i386 and 39 for
    // x86-64.
    EXPECT_NE(xml.find(fmt::format("name=\"fop\" bitsize=\"32\" type=\"int\" regnum=\"{}\"", regs.size() - 1)),
              std::string::npos);
  }
}

}  // namespace
}  // namespace emu::gdb

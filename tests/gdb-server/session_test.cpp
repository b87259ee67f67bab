// The protocol on bytes, against a target in ordinary memory: what gdb sends,
// what it gets back, and what reaches the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gdb/packet.hpp"
#include "gdb/session.hpp"

namespace {

using gdb::Reg;
using gdb::Stop;

// RAM at 0x20000000; a register file; runs that end as the test says.
class FakeTarget final : public gdb::DebugTarget {
 public:
  static constexpr std::uint32_t kRam = 0x2000'0000;
  // Indexed by gdb's register numbers: 13 is sp, 15 pc, 16 xpsr, 17 msp and 22 control.
  std::array<std::uint32_t, gdb::kRegisterCount> regs{};
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(256);
  std::map<std::uint32_t, int> breakpoints;  // address -> times inserted, net
  std::vector<std::pair<std::uint32_t, std::uint32_t>> watchpoints;
  // How the next resume ends, used once. The default value stands for a slice that ran out without
  // a stop.
  Stop next_run{};
  void end_next_run_with(const Stop &stop) { next_run = stop; }
  // A step adds 1 and a resume adds its whole budget, so a test can tell from the total whether
  // the session really ran the target.
  std::uint64_t cycles = 0;
  int resets = 0;
  // One entry per resume call; a run that the session holds back while halted leaves no entry.
  std::vector<std::uint64_t> budgets;

  std::uint32_t read_register(Reg reg) override { return regs.at(static_cast<std::size_t>(reg)); }
  void write_register(Reg reg, std::uint32_t value) override { regs.at(static_cast<std::size_t>(reg)) = value; }
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
    // The lower bound comes first, because the unsigned subtraction would wrap for an address
    // below RAM. A read of 4 at 0x200000fe gives 0xfe + 4 = 258, more than 256, and is refused
    // whole with out untouched.
    if (address < kRam || address - kRam + out.size() > ram.size()) {
      return false;
    }
    std::copy_n(ram.begin() + (address - kRam), out.size(), out.begin());
    return true;
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> in) override {
    // The same bounds as for reading, checked before the copy, so a refused write changes nothing.
    if (address < kRam || address - kRam + in.size() > ram.size()) {
      return false;
    }
    std::copy(in.begin(), in.end(), ram.begin() + (address - kRam));
    return true;
  }
  // Moves pc by 2, the size of a 16-bit Thumb instruction, without looking at memory. Tests use
  // the pc to see whether a step reached the target.
  Stop step() override {
    regs[15] += 2;
    ++cycles;
    return {Stop::Kind::step, 0};
  }
  // Takes the whole budget as used even when a stop is queued, and leaves pc alone: a test that
  // wants a stop at an address sets regs[15] itself. The exchange puts the default back, so a
  // queued stop cannot end two runs.
  Stop resume(std::uint64_t budget) override {
    budgets.push_back(budget);
    cycles += budget;
    return std::exchange(next_run, Stop{});
  }
  void insert_breakpoint(std::uint32_t address) override { ++breakpoints[address]; }
  void remove_breakpoint(std::uint32_t address) override {
    // Removing an address that was never inserted creates an entry and takes it to -1, which is
    // not erased. An unbalanced removal by the session therefore shows up as a map that isn't
    // empty.
    if (--breakpoints[address] == 0) {
      breakpoints.erase(address);
    }
  }
  void insert_watchpoint(std::uint32_t address, std::uint32_t length) override {
    watchpoints.emplace_back(address, length);
  }
  void remove_watchpoint(std::uint32_t address, std::uint32_t length) override {
    std::erase(watchpoints, std::pair{address, length});
  }
  // Only pc changes; the tests recognise a reset by this value and by the count.
  void reset() override {
    ++resets;
    regs[15] = 0x0800'4000;
  }
  [[nodiscard]] gdb::BoardTime time() const override { return {cycles, 64'000'000}; }
};

// gdb's side: packets out, replies (payloads) back, acknowledgements off
// unless a test wants them.
class GdbSessionTest : public ::testing::Test {
 protected:
  // Attaching first halts the target, which most packets here rely on. A failed assertion in SetUp
  // keeps the test's body from running.
  void SetUp() override {
    session.attach();
    ASSERT_EQ(ask("QStartNoAckMode"), "OK");
  }

  // The payloads of the packets in what the session sent.
  static std::vector<std::string> replies(std::string_view sent) {
    // The output is parsed with the real reader, so a reply with bad framing or a wrong checksum
    // does not count as a packet and the test sees it as absent.
    gdb::PacketReader reader;
    std::vector<gdb::Incoming> pieces;
    reader.feed(sent, pieces);
    std::vector<std::string> out;
    for (const gdb::Incoming &p : pieces) {
      // Acknowledgements are skipped, which lets this serve sessions that still send '+' too.
      if (p.kind == gdb::Incoming::Kind::packet) {
        out.push_back(p.payload);
      }
    }
    return out;
  }

  // take_output empties the buffer, but whatever an earlier run left there comes back together
  // with this packet's replies. Tests take a stop reply out before they ask something else.
  std::vector<std::string> send(std::string_view payload) {
    session.receive(gdb::frame(payload));
    return replies(session.take_output());
  }

  // The one reply to a packet.
  std::string ask(std::string_view payload) {
    const std::vector<std::string> got = send(payload);
    EXPECT_EQ(got.size(), 1U) << payload;
    return got.empty() ? std::string{"<none>"} : got.front();
  }

  // Declared before the session, which is given a reference to it, so it is built first and
  // destroyed last.
  FakeTarget target;
  gdb::Session session{target, false};
};

// Without the fixture, whose SetUp already turns acknowledgements off. The steps share one session
// and depend on their order: the reply to the first "?" is the one sent again after "-".
TEST(GdbSessionAcks, AcknowledgesAndResendsUntilNoAckMode) {
  FakeTarget target;
  gdb::Session session(target, false);
  session.attach();
  session.receive("$?#3f");
  EXPECT_EQ(session.take_output(), "+$T05thread:1;#d7");
  // A bad checksum is refused; gdb sends again.
  session.receive("$?#00");
  EXPECT_EQ(session.take_output(), "-");
  // gdb refused our reply: the same again.
  session.receive("-");
  EXPECT_EQ(session.take_output(), "$T05thread:1;#d7");
  session.receive("+");
  // The "+" before this released the kept reply, so this refusal finds nothing to repeat.
  session.receive("-");
  EXPECT_EQ(session.take_output(), "") << "nothing left to resend once acknowledged";
  // The switch is acknowledged itself, then nothing is.
  session.receive(gdb::frame("QStartNoAckMode"));
  EXPECT_EQ(session.take_output(), "+$OK#9a");
  session.receive("$?#3f");
  EXPECT_EQ(session.take_output(), "$T05thread:1;#d7");
}

TEST_F(GdbSessionTest, AttachingHaltsARunningTarget) {
  // A separate pair, because the fixture's session was attached, and so halted, in SetUp.
  FakeTarget t;
  gdb::Session s(t, false);
  EXPECT_FALSE(s.halted());
  s.attach();
  EXPECT_TRUE(s.halted());
}

TEST_F(GdbSessionTest, RegistersInTheDescriptionsOrderLittleEndian) {
  for (std::size_t n = 0; n < target.regs.size(); ++n) {
    // The low byte is the register's number, so a register in the wrong place shows. Register 15
    // holds 0x0A0B0C0F and reads as 0f0c0b0a, lowest byte first.
    target.regs.at(n) = 0x0A0B0C00U + static_cast<std::uint32_t>(n);
  }
  const std::string all = ask("g");
  ASSERT_EQ(all.size(), 23U * 8);
  EXPECT_EQ(all.substr(0, 8), "000c0b0a");            // r0
  EXPECT_EQ(all.substr(std::size_t{15} * 8, 8), "0f0c0b0a");       // pc
  EXPECT_EQ(all.substr(std::size_t{22} * 8, 8), "160c0b0a");       // control
  EXPECT_EQ(ask("p10"), "100c0b0a");                  // xpsr is 0x10
  EXPECT_EQ(ask("P11=78563412"), "OK");               // msp
  EXPECT_EQ(target.regs[17], 0x12345678U);
  // Register numbers are hexadecimal: 17 is 23, one past control at 22.
  EXPECT_EQ(ask("p17"), "E01") << "past the last register";
  EXPECT_EQ(ask("P0=1234"), "E01") << "a short value";

  std::string written;
  for (int n = 0; n < gdb::kRegisterCount; ++n) {
    // Register n gets 0x80000000 + n; for 13 the bytes are 0d 00 00 80. Dropping the first 8
    // digits further down leaves 22 registers, and G must refuse a block that isn't complete.
    written += gdb::to_hex(std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(n), 0, 0, 0x80});
  }
  EXPECT_EQ(ask("G" + written), "OK");
  EXPECT_EQ(target.regs[13], 0x8000000DU);
  EXPECT_EQ(ask("G" + written.substr(8)), "E01") << "one register short";
}

TEST_F(GdbSessionTest, MemoryReadsAndWritesHexAndBinary) {
  EXPECT_EQ(ask("M20000010,4:0102037d"), "OK");
  EXPECT_EQ(ask("m20000010,4"), "0102037d");
  // X carries raw bytes with # $ } * escaped.
  const std::array<std::uint8_t, 5> raw = {'#', '$', '}', '*', 0x03};
  EXPECT_EQ(ask("X20000020,5:" + gdb::escape_binary(raw)), "OK");
  // Read back as hex, which shows that the escapes were undone before the bytes reached memory.
  EXPECT_EQ(ask("m20000020,5"), "23247d2a03");
  EXPECT_EQ(ask("X20000020,0:"), "OK") << "gdb's probe for X";
  EXPECT_EQ(ask("X20000020,2:a"), "E01") << "fewer bytes than announced";
  EXPECT_EQ(ask("M20000010,2:01"), "E01");
  // Two kinds of error: E14 when the request is well formed but the target refuses the address,
  // E01 when the request itself cannot be right.
  EXPECT_EQ(ask("m10000000,4"), "E14") << "unmapped";
  EXPECT_EQ(ask("M10000000,1:00"), "E14");
  EXPECT_EQ(ask("mffffffff,2"), "E01") << "past the top of the address space, not wrapped to 0";
  EXPECT_EQ(ask("m20000000,100000"), "E01") << "more than a packet holds";
  EXPECT_EQ(ask("m2000000g,4"), "E01");
}

TEST_F(GdbSessionTest, BreakpointsOfBothKindsAtOneAddressAreOneForTheTarget) {
  EXPECT_EQ(ask("Z0,8000100,2"), "OK");
  EXPECT_EQ(ask("Z1,8000100,2"), "OK");
  EXPECT_EQ(ask("Z0,8000100,2"), "OK") << "inserting twice is one breakpoint";
  // The count of 1 matters as much as the address: three insert packets must reach the target as a
  // single insertion.
  EXPECT_EQ(target.breakpoints, (std::map<std::uint32_t, int>{{0x8000100, 1}}));
  EXPECT_EQ(ask("z0,8000100,2"), "OK");
  EXPECT_EQ(target.breakpoints.size(), 1U) << "the hardware one is still there";
  EXPECT_EQ(ask("z1,8000100,2"), "OK");
  EXPECT_TRUE(target.breakpoints.empty());
  // A removal passed on here would leave -1 in the fake's map, and the check for an empty map
  // would fail.
  EXPECT_EQ(ask("z1,8000100,2"), "OK") << "removing one that is gone";
  EXPECT_TRUE(target.breakpoints.empty());
  // The empty reply tells gdb that the packet is not supported, unlike an error, which says that
  // this request failed.
  EXPECT_EQ(ask("Z3,20000000,4"), "") << "read watchpoints are not offered";
  EXPECT_EQ(ask("Z2,20000000,0"), "E01");
}

TEST_F(GdbSessionTest, ContinueRunsInSlicesUntilABreakpointStopsIt) {
  // Announces that gdb understands swbreak; the protocol lets a stop reply carry that field only
  // after this.
  ask("qSupported:multiprocess+;swbreak+;hwbreak+");
  ask("Z0,8000100,2");
  // Continuing only marks the target as running. The instructions are executed in run, which the
  // owner calls slice by slice.
  EXPECT_TRUE(send("c").empty()) << "no reply until it stops";
  EXPECT_FALSE(session.halted());
  session.run(1000);
  EXPECT_EQ(session.take_output(), "") << "a slice that ran out is no stop";
  target.next_run = {Stop::Kind::breakpoint, 0};
  // The fake does not move pc during a run, so the test puts it on the breakpoint to match the
  // stop.
  target.regs[15] = 0x8000100;
  session.run(1000);
  EXPECT_EQ(replies(session.take_output()), std::vector<std::string>{"T05thread:1;swbreak:;"});
  EXPECT_TRUE(session.halted());
  // The budgets below hold two entries for three calls: this one must return without resuming the
  // target.
  session.run(1000);
  EXPECT_EQ(target.budgets, (std::vector<std::uint64_t>{1000, 1000})) << "halted: the target stands still";
}

TEST_F(GdbSessionTest, AWatchpointStopSaysWhichAddress) {
  EXPECT_EQ(ask("Z2,20000004,4"), "OK");
  EXPECT_EQ(target.watchpoints.size(), 1U);
  send("vCont;c");
  // The access is inside the watched range 0x20000004 to 0x20000007 but not at its start; the
  // reply must carry the address that was hit.
  target.next_run = {Stop::Kind::watchpoint, 0x20000006};
  session.run(500);
  EXPECT_EQ(replies(session.take_output()), std::vector<std::string>{"T05thread:1;watch:20000006;"});
  EXPECT_EQ(ask("z2,20000004,4"), "OK");
  EXPECT_TRUE(target.watchpoints.empty());
}

TEST_F(GdbSessionTest, GdbsStepOverAWatchpointDoesNotRunAnotherInstruction) {
  // gdb takes ARM watchpoints to stop before the write, so it steps over the
  // writing instruction before reading the value. Ours stop after it.
  ask("Z2,20000004,4");
  send("vCont;c");
  target.regs[15] = 0x8000052;
  target.next_run = {Stop::Kind::watchpoint, 0x20000004};
  session.run(500);
  (void)session.take_output();
  // The watchpoint is removed before the step, in gdb's order, so the session has to remember the
  // stop beyond the removal.
  ask("z2,20000004,4");
  EXPECT_EQ(ask("vCont;s:1"), "T05thread:1;");
  EXPECT_EQ(target.regs[15], 0x8000052U) << "the step over the write is the write itself, done";
  // The 500 are the run's budget alone. A step passed on to the target would have made it 501.
  EXPECT_EQ(target.cycles, 500U);
  // Only one step is absorbed; a session that went on swallowing them would leave gdb stuck at
  // this pc.
  EXPECT_EQ(ask("vCont;s:1"), "T05thread:1;");
  EXPECT_EQ(target.regs[15], 0x8000054U) << "the next step is a real one";
}

TEST_F(GdbSessionTest, AFaultWithNoGdbAttachedWaitsForOne) {
  // A target of its own: the fixture's has a gdb attached already.
  FakeTarget t;
  gdb::Session s(t, false);
  t.end_next_run_with({Stop::Kind::fault, 0});
  s.run(1000);
  EXPECT_TRUE(s.halted());
  EXPECT_EQ(s.take_output(), "") << "nobody to tell";
  s.run(1000);
  EXPECT_EQ(t.budgets.size(), 1U) << "stays halted";
  // Attaching to a target that has already stopped must keep the reason: the answer below is
  // signal 0x0b, 11, not the 05 of a plain attach. This session still acknowledges, and replies
  // filters the '+' out.
  s.attach();
  s.receive(gdb::frame("?"));
  EXPECT_EQ(replies(s.take_output()), std::vector<std::string>{"T0bthread:1;"}) << "SIGSEGV";
}

TEST_F(GdbSessionTest, InterruptHaltsARunningTargetOnly) {
  session.receive("\x03");
  EXPECT_EQ(session.take_output(), "") << "already halted";
  send("c");
  // The interrupt is a bare byte outside any packet, so it goes to receive unframed. The stop is
  // reported as signal 2, SIGINT, and "?" repeats it afterwards.
  session.receive("\x03");
  EXPECT_EQ(replies(session.take_output()), std::vector<std::string>{"T02thread:1;"});
  EXPECT_TRUE(session.halted());
  EXPECT_EQ(ask("?"), "T02thread:1;");
}

TEST_F(GdbSessionTest, StepsOneInstruction) {
  target.regs[15] = 0x8000200;
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S;t");
  // The first action that fits a thread applies. Thread 1 steps, and the "c" for the remaining
  // threads has none to act on, so the target must not start running.
  EXPECT_EQ(ask("vCont;s:1;c"), "T05thread:1;");
  EXPECT_EQ(target.regs[15], 0x8000202U);
  EXPECT_EQ(ask("s8000300"), "T05thread:1;") << "a step from a given address";
  // pc was first set to 0x8000300, then moved by the fake's 2.
  EXPECT_EQ(target.regs[15], 0x8000302U);
  EXPECT_TRUE(session.halted());
  EXPECT_EQ(ask("vCont;s:2"), "E01") << "no such thread";
}

TEST_F(GdbSessionTest, DetachRemovesEveryPointAndLetsTheTargetRun) {
  ask("Z0,8000100,2");
  ask("Z1,8000104,2");
  ask("Z2,20000000,4");
  EXPECT_EQ(ask("D"), "OK");
  // The "D" packet is answered and marks the session as closing; detach is a separate call, made
  // here by the test in place of the session's owner.
  EXPECT_TRUE(session.closing());
  session.detach();
  EXPECT_TRUE(target.breakpoints.empty());
  EXPECT_TRUE(target.watchpoints.empty());
  // Detaching leaves the program running, and the check after it keeps this apart from "k", which
  // asks for the end of the run.
  EXPECT_FALSE(session.halted());
  EXPECT_FALSE(session.kill_requested());
}

TEST_F(GdbSessionTest, KillGetsNoReplyAndAsksToEndTheRun) {
  EXPECT_TRUE(send("k").empty());
  EXPECT_TRUE(session.kill_requested());
}

TEST_F(GdbSessionTest, TargetDescriptionInPiecesNamesTheMProfileRegisters) {
  std::string xml;
  for (std::size_t offset = 0;;) {
    // Offset and length in hex: 0x40 bytes at a time.
    std::array<char, 32> range{};
    (void)std::snprintf(range.data(), range.size(), "%zx,40", offset);
    const std::string reply = ask(std::string("qXfer:features:read:target.xml:") + range.data());
    // Fatal, because an empty reply, meaning "not supported", would make substr(1) throw.
    ASSERT_FALSE(reply.empty());
    xml += reply.substr(1);
    // The first character is a marker, 'm' for more to come and 'l' for the last piece, so it does
    // not count towards the offset.
    offset += reply.size() - 1;
    if (reply[0] == 'l') {
      break;
    }
    ASSERT_EQ(reply[0], 'm');
    // Every piece but the last must be full: the marker and 0x40 = 64 characters.
    ASSERT_EQ(reply.size(), 1U + 0x40);
  }
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos);
  EXPECT_EQ(xml.find("<reg", xml.find("name=\"control\"")), std::string::npos) << "control is the last register";
  int regs = 0;
  // The space after "<reg" keeps longer tag names out of the count. The total has to match the
  // number of registers that "g" sends, or gdb would misread that reply.
  for (std::size_t at = xml.find("<reg "); at != std::string::npos; at = xml.find("<reg ", at + 1)) {
    ++regs;
  }
  EXPECT_EQ(regs, gdb::kRegisterCount);
  // An offset past the end is a valid request and gives the end marker with no data; a document
  // the session doesn't know is an error.
  EXPECT_EQ(ask("qXfer:features:read:target.xml:100000,64"), "l");
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,64"), "E00");
}

TEST_F(GdbSessionTest, AnswersTheConnectionQueries) {
  const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+");
  // The size is hexadecimal: 0x1000 is 4096 bytes.
  EXPECT_NE(supported.find("PacketSize=1000"), std::string::npos);
  EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
  // "1" says that gdb attached to something already running, so on quitting it detaches instead of
  // killing it.
  EXPECT_EQ(ask("qAttached"), "1");
  EXPECT_EQ(ask("qC"), "QC1");
  // The thread list comes in parts: "m1" names the only thread, and "l" to the follow-up query
  // ends the list.
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("Hc-1"), "OK");
  EXPECT_EQ(ask("T1"), "OK");
  // Anything not offered: an empty reply.
  for (const char *packet : {"vMustReplyEmpty", "qTStatus", "qOffsets", "!", "vFlashDone", "bc"}) {
    EXPECT_EQ(ask(packet), "") << packet;
  }
}

TEST_F(GdbSessionTest, MonitorCommandsAnswerInHex) {
  // Sends the command as hex and decodes the answer. A reply such as "OK" or "E01" is not valid
  // hex and comes back as "<not hex>", which fails the comparisons below.
  const auto monitor = [this](std::string_view command) {
    const auto bytes = gdb::from_hex(ask("qRcmd," + gdb::to_hex(command)));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string{"<not hex>"};
  };
  // Three seconds of cycles plus 32; 32 / 64,000,000 s is 500 ns, which shows that the fraction is
  // kept down to nanoseconds.
  target.cycles = 64'000'000ULL * 3 + 32;
  EXPECT_EQ(monitor("time"), "board time 3.000000500 s (192000032 cycles at 64000000 Hz)\n");
  // Any address other than the reset entry, so that the pc checked below can only come from the
  // target's reset.
  target.regs[15] = 0x8001234;
  EXPECT_NE(monitor("reset").find("reset entry"), std::string::npos);
  EXPECT_EQ(target.resets, 1);
  EXPECT_EQ(target.regs[15], 0x8004000U);
  EXPECT_TRUE(session.halted());
  EXPECT_NE(monitor("help").find("time"), std::string::npos);
  EXPECT_NE(monitor("frobnicate").find("unknown monitor command \"frobnicate\""), std::string::npos);
}

}  // namespace

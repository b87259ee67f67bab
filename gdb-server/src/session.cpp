/*
 * Answers gdb's packets on behalf of one DebugTarget, bytes in and bytes out. receive() cuts the
 * input into pieces and passes good packets to handle(), which picks the method that decodes the
 * arguments, works on the target and queues a reply with send(). A continue queues no reply: it
 * clears halted_, and later run() calls advance the target until a stop goes through stopped(),
 * the path a single step reports by as well. The breakpoint and watchpoint sets mirror what was
 * inserted in the target, so that detach() can take it out again.
 */
#include "gdb/session.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace gdb {
namespace {

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

// gdb's own Cortex-M features: org.gnu.gdb.arm.m-profile for the core and
// xPSR, org.gnu.gdb.arm.m-system for the stack pointers, with the mask and
// control registers beside them. No group attribute, so that plain
// `info registers` lists them all. Numbered in order: the numbers of Reg.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0" type="int"/>
    <reg name="r1" bitsize="32" type="int"/>
    <reg name="r2" bitsize="32" type="int"/>
    <reg name="r3" bitsize="32" type="int"/>
    <reg name="r4" bitsize="32" type="int"/>
    <reg name="r5" bitsize="32" type="int"/>
    <reg name="r6" bitsize="32" type="int"/>
    <reg name="r7" bitsize="32" type="int"/>
    <reg name="r8" bitsize="32" type="int"/>
    <reg name="r9" bitsize="32" type="int"/>
    <reg name="r10" bitsize="32" type="int"/>
    <reg name="r11" bitsize="32" type="int"/>
    <reg name="r12" bitsize="32" type="int"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32" type="int"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32" type="int"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
    <reg name="primask" bitsize="32" type="int"/>
    <reg name="basepri" bitsize="32" type="int"/>
    <reg name="faultmask" bitsize="32" type="int"/>
    <reg name="control" bitsize="32" type="int"/>
  </feature>
</target>
)";

// The signal gdb is told a stop came with: a fault as SIGSEGV, any other as SIGTRAP.
int signal_of(const Stop &stop) { return stop.kind == Stop::Kind::fault ? kSigSegv : kSigTrap; }

// Registers travel as target memory would hold them, lowest byte first: 0x20000100 becomes
// "00010020", not "20000100".
std::string word_hex(std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8U),
                                             static_cast<std::uint8_t>(value >> 16U),
                                             static_cast<std::uint8_t>(value >> 24U)};
  return to_hex(bytes);
}

// The reverse of word_hex(). It takes exactly eight digits, so a shortened value is refused rather
// than padded.
std::optional<std::uint32_t> word_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != 4) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>((*bytes)[0]) | (static_cast<std::uint32_t>((*bytes)[1]) << 8U) |
         (static_cast<std::uint32_t>((*bytes)[2]) << 16U) | (static_cast<std::uint32_t>((*bytes)[3]) << 24U);
}

// "ADDR,LENGTH" (and what follows a ':' into `rest`).
struct Range {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
};

// With `rest` given the colon is required, as in "20000000,4:01020304", where `rest` becomes
// "01020304". Without it, a colon and what follows are ignored.
std::optional<Range> parse_range(std::string_view args, std::string_view *rest = nullptr) {
  const std::size_t comma = args.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view length_text = args.substr(comma + 1);
  const std::size_t colon = length_text.find(':');
  if (rest != nullptr) {
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    *rest = length_text.substr(colon + 1);
  }
  // When there is no colon, npos makes substr() keep the whole text.
  length_text = length_text.substr(0, colon);
  const auto address = parse_hex_number(args.substr(0, comma));
  const auto length = parse_hex_number(length_text);
  // parse_hex_number() allows 64 bits, so both values are checked before they are narrowed to 32.
  if (!address || !length || *address > 0xFFFFFFFFU || *length > 0xFFFFFFFFU) {
    return std::nullopt;
  }
  return Range{static_cast<std::uint32_t>(*address), static_cast<std::uint32_t>(*length)};
}

// A range that runs past the top of the 32-bit address space is refused
// whole, not wrapped round to address 0.
bool fits(const Range &range) { return range.length <= 0x1'0000'0000ULL - range.address; }

// At 72,000,000 Hz, 108,000,000 cycles give 1 second and a rest of 36,000,000 cycles, which is
// 500,000,000 ns: "1.500000000 s".
std::string format_time(const BoardTime &time) {
  // A rate of 0 counts as 1, since the divisions below would otherwise divide by zero.
  const std::uint64_t hz = time.cycles_per_second == 0 ? 1 : time.cycles_per_second;
  const std::uint64_t seconds = time.cycles / hz;
  const std::uint64_t rest = time.cycles % hz;
  // Nanoseconds of the part second, without overflow for any clock rate
  // below 18 GHz.
  const std::uint64_t nanoseconds = rest * 1'000'000'000ULL / hz;
  std::array<char, 128> text{};
  (void)std::snprintf(text.data(), text.size(), "board time %llu.%09llu s (%llu cycles at %llu Hz)\n",
                      static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(nanoseconds),
                      static_cast<unsigned long long>(time.cycles), static_cast<unsigned long long>(hz));
  return text.data();
}

}  // namespace

Session::Session(DebugTarget &target, bool start_halted) : target_(target), halted_(start_halted) {}

void Session::attach() {
  // A fresh reader drops a packet that the previous connection left half received.
  reader_ = PacketReader{};
  output_.clear();
  unacknowledged_.clear();
  no_ack_ = false;
  attached_ = true;
  closing_ = false;
  stop_reasons_ = false;
  watch_step_pending_ = false;
  // A target that had halted already keeps its stop, so the new gdb learns from `?` about a fault
  // that happened before it came. One that was running gets a plain SIGTRAP stop.
  if (!halted_) {
    halted_ = true;
    last_stop_ = Stop{};
    last_signal_ = kSigTrap;
  }
}

void Session::detach() {
  // Must come while the sets are still filled: they are the record of what to remove from the
  // target. Left in place, a breakpoint would halt a board that no gdb is there to continue.
  remove_all_points();
  attached_ = false;
  halted_ = false;
  closing_ = false;
  unacknowledged_.clear();
}

void Session::receive(std::string_view bytes) {
  std::vector<Incoming> pieces;
  reader_.feed(bytes, pieces);
  for (Incoming &piece : pieces) {
    switch (piece.kind) {
      case Incoming::Kind::packet:
        // The acknowledgement is queued ahead of the reply that handle() adds. QStartNoAckMode
        // itself still gets its `+`, because no_ack_ changes later, inside handle().
        if (!no_ack_) {
          output_ += '+';
        }
        handle(piece.payload);
        break;
      case Incoming::Kind::bad_packet:
        if (!no_ack_) {
          output_ += '-';
        }
        break;
      case Incoming::Kind::ack:
        unacknowledged_.clear();
        break;
      case Incoming::Kind::nack:
        // This is the last packet with its frame, ready to go out unchanged; it is empty, and adds
        // nothing, once gdb has acknowledged it.
        output_ += unacknowledged_;
        break;
      case Incoming::Kind::interrupt:
        // Only a running target has anything to stop; an interrupt that
        // crossed a stop reply on the wire is answered by that reply.
        if (!halted_) {
          // An interrupt is no stop of the target's own, so it is recorded with kind none and told
          // to gdb by its signal: "T02thread:1;".
          stopped(Stop{}, kSigInt);
        }
        break;
    }
    if (closing_) {
      return;  // what came after `D` or `k` is not ours to answer
    }
  }
}

void Session::run(std::uint64_t budget) {
  if (halted_) {
    return;
  }
  const Stop stop = target_.resume(budget);
  // Kind none means that the budget ran out. The target counts as running still, gdb hears
  // nothing, and the next slice goes on from here.
  if (stop.kind != Stop::Kind::none) {
    stopped(stop, signal_of(stop));
  }
}

void Session::send(std::string_view payload) {
  std::string packet = frame(payload);
  output_ += packet;
  // One packet is remembered at a time, the newest. In no-ack mode gdb won't ask for it again, so
  // no copy is kept.
  if (!no_ack_) {
    unacknowledged_ = std::move(packet);
  }
}

void Session::send_binary_reply(char kind, std::span<const std::uint8_t> data) {
  std::string payload(1, kind);
  payload += escape_binary(data);
  send(payload);
}

// Records a stop and reports it. The state is set before the reply is built, because stop_reply()
// reads last_stop_ and last_signal_ and is also what answers a later `?`.
void Session::stopped(const Stop &stop, int signal) {
  halted_ = true;
  watch_step_pending_ = stop.kind == Stop::Kind::watchpoint;
  last_stop_ = stop;
  last_signal_ = signal;
  // With no gdb attached the stop is just kept; halted_ holds the target until one attaches and
  // asks.
  if (attached_) {
    send(stop_reply());
  }
}

// Built from the stored stop alone, so `?` can repeat it. A watchpoint hit at 0x20000010 gives
// "T05thread:1;watch:20000010;".
std::string Session::stop_reply() const {
  std::array<char, 8> head{};
  (void)std::snprintf(head.data(), head.size(), "T%02x", static_cast<unsigned>(last_signal_));
  std::string reply = head.data();
  reply += "thread:1;";
  if (last_stop_.kind == Stop::Kind::watchpoint) {
    std::array<char, 24> watch{};
    (void)std::snprintf(watch.data(), watch.size(), "watch:%x;", static_cast<unsigned>(last_stop_.data_address));
    reply += watch.data();
  } else if (last_stop_.kind == Stop::Kind::breakpoint && stop_reasons_) {
    // Stop doesn't say which sort of breakpoint was hit, so the PC is looked up in the sets. An
    // address in both is reported as a software breakpoint.
    const std::uint32_t pc = target_.read_register(Reg::pc);
    if (software_breakpoints_.contains(pc)) {
      reply += "swbreak:;";
    } else if (hardware_breakpoints_.contains(pc)) {
      reply += "hwbreak:;";
    }
  }
  return reply;
}

void Session::handle(std::string_view packet) {
  if (packet.empty()) {
    send("");
    return;
  }
  const std::string_view args = packet.substr(1);
  switch (packet.front()) {
    case '?':
      send(stop_reply());
      return;
    case 'q':
    case 'Q':
      query(packet);
      return;
    case 'g':
      read_registers();
      return;
    case 'G':
      write_registers(args);
      return;
    case 'p':
      read_register(args);
      return;
    case 'P':
      write_register(args);
      return;
    case 'm':
      read_memory(args);
      return;
    case 'M':
      write_memory(args, false);
      return;
    case 'X':
      write_memory(args, true);
      return;
    case 'Z':
      point(args, true);
      return;
    case 'z':
      point(args, false);
      return;
    case 's':
      // The optional address has to be in the PC before the target moves. step() answers within
      // this call; `c` is answered by a later stop.
      resume_at(args);
      step();
      return;
    case 'c':
      resume_at(args);
      cont();
      return;
    case 'S':
    case 'C': {
      // A signal to deliver has no meaning on a bare core: resume as asked.
      const std::size_t semicolon = args.find(';');
      // `S` and `C` carry "SIGNAL;ADDR". The signal is dropped, and without a semicolon the PC
      // stays as it is.
      resume_at(semicolon == std::string_view::npos ? std::string_view{} : args.substr(semicolon + 1));
      packet.front() == 'S' ? step() : cont();
      return;
    }
    case 'v':
      if (args == "Cont?") {
        send("vCont;c;C;s;S;t");
      } else if (args.starts_with("Cont;")) {
        vcont(args.substr(5));
      } else if (args.starts_with("Kill")) {
        // Unlike `k`, vKill gets an answer. closing_ then makes receive() skip the rest of the
        // input.
        send("OK");
        kill_requested_ = true;
        closing_ = true;
      } else {
        send("");
      }
      return;
    case 'H':
      // One thread: whichever gdb selects (0 any, -1 all, 1) is it.
      send("OK");
      return;
    case 'T':
      send(args == "1" ? "OK" : "E01");
      return;
    case 'D':
      send("OK");
      closing_ = true;
      return;
    case 'k':
      // No reply: gdb does not wait for one.
      kill_requested_ = true;
      closing_ = true;
      return;
    default:
      // Not supported: an empty reply, as the protocol asks.
      send("");
      return;
  }
}

void Session::query(std::string_view packet) {
  if (packet.starts_with("qSupported")) {
    // gdb lists "swbreak+" among its features if it understands the stop reasons; stop_reply()
    // leaves them out for one that doesn't.
    stop_reasons_ = packet.find("swbreak+") != std::string_view::npos;
    std::array<char, 160> reply{};
    (void)std::snprintf(reply.data(), reply.size(),
                        "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+",
                        kPacketSize);
    send(reply.data());
  } else if (packet == "QStartNoAckMode") {
    send("OK");  // acknowledged still; none after it
    // Set after send(), so the OK is first stored as unacknowledged; clearing the copy keeps a
    // late `-` from repeating it.
    no_ack_ = true;
    unacknowledged_.clear();
  } else if (packet.starts_with("qXfer:features:read:")) {
    target_description(packet.substr(20));
  } else if (packet == "qAttached" || packet.starts_with("qAttached:")) {
    send("1");  // the board was there before gdb: quitting detaches
  } else if (packet == "qC") {
    send("QC1");
  } else if (packet == "qfThreadInfo") {
    send("m1");
  } else if (packet == "qsThreadInfo") {
    // The thread list was complete in the first answer, so the follow-up says that the list has
    // ended.
    send("l");
  } else if (packet.starts_with("qRcmd,")) {
    monitor(packet.substr(6));
  } else if (packet.starts_with("qSymbol")) {
    send("OK");  // no symbols wanted
  } else {
    send("");
  }
}

void Session::target_description(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") {
    send("E00");
    return;
  }
  // Here the range is an offset into the XML and a length, both in hex, as in "target.xml:0,ffb".
  const auto range = parse_range(args.substr(colon + 1));
  if (!range) {
    send("E01");
    return;
  }
  // An offset at or past the end gets an empty last piece; substr() would throw for one beyond the
  // end.
  if (range->address >= kTargetXml.size()) {
    send("l");
    return;
  }
  // substr() cuts the length down to what is left, so gdb may ask for more than there is. `m`
  // tells it to ask again from a further offset, `l` that this was the last piece.
  const std::string_view part = kTargetXml.substr(range->address, range->length);
  const bool last = range->address + part.size() >= kTargetXml.size();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(part.data()), part.size());
  send_binary_reply(last ? 'l' : 'm', bytes);
}

void Session::read_registers() {
  std::string reply;
  reply.reserve(static_cast<std::size_t>(kRegisterCount) * 8);
  // The loop relies on Reg being numbered without gaps from 0, in the order of the target
  // description; gdb splits the reply by position.
  for (int n = 0; n < kRegisterCount; ++n) {
    reply += word_hex(target_.read_register(static_cast<Reg>(n)));
  }
  send(reply);
}

void Session::write_registers(std::string_view hex) {
  // 23 registers of eight digits make 184 characters; anything else is refused.
  if (hex.size() != static_cast<std::size_t>(kRegisterCount) * 8) {
    send("E01");
    return;
  }
  // The whole packet is decoded before the first register is written, so a bad digit in the last
  // value leaves the target as it was.
  std::array<std::uint32_t, kRegisterCount> values{};
  for (std::size_t n = 0; n < values.size(); ++n) {
    const auto value = word_from_hex(hex.substr(n * 8, 8));
    if (!value) {
      send("E01");
      return;
    }
    values.at(n) = *value;
  }
  for (std::size_t n = 0; n < values.size(); ++n) {
    target_.write_register(static_cast<Reg>(n), values.at(n));
  }
  send("OK");
}

void Session::read_register(std::string_view args) {
  const auto n = parse_hex_number(args);
  // The number is hex: "pf" asks for register 15, the PC, and "p16" for 22, control.
  if (!n || *n >= kRegisterCount) {
    send("E01");
    return;
  }
  send(word_hex(target_.read_register(static_cast<Reg>(*n))));
}

void Session::write_register(std::string_view args) {
  const std::size_t equals = args.find('=');
  const auto n = parse_hex_number(args.substr(0, equals));
  // Without an `=` the value stays empty and the packet is refused below.
  const auto value = equals == std::string_view::npos ? std::nullopt : word_from_hex(args.substr(equals + 1));
  if (!n || *n >= kRegisterCount || !value) {
    send("E01");
    return;
  }
  target_.write_register(static_cast<Reg>(*n), *value);
  send("OK");
}

void Session::read_memory(std::string_view args) {
  const auto range = parse_range(args);
  // Half of kPacketSize because each byte takes two digits: 2048 bytes make 4096 characters.
  // Checking first also bounds the buffer allocated below.
  if (!range || !fits(*range) || range->length > kPacketSize / 2) {
    send("E01");
    return;
  }
  std::vector<std::uint8_t> bytes(range->length);
  if (!target_.read_memory(range->address, bytes)) {
    send("E14");  // EFAULT, as gdbserver answers
    return;
  }
  send(to_hex(bytes));
}

void Session::write_memory(std::string_view args, bool binary) {
  std::string_view data;
  const auto range = parse_range(args, &data);
  if (!range || !fits(*range)) {
    send("E01");
    return;
  }
  const auto bytes = binary ? unescape_binary(data) : from_hex(data);
  // The length is compared after decoding, since an escaped byte takes two characters in an `X`
  // packet and one in the range.
  if (!bytes || bytes->size() != range->length) {
    send("E01");
    return;
  }
  // gdb probes for `X` with an empty write.
  if (!bytes->empty() && !target_.write_memory(range->address, *bytes)) {
    send("E14");
    return;
  }
  send("OK");
}

void Session::point(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND (a breakpoint's kind is its instruction's size, ignored:
  // an emulator stops on the PC alone). Conditions (";X...") aren't offered.
  if (args.size() < 2 || args[1] != ',') {
    send("E01");
    return;
  }
  const char type = args[0];
  const auto range = parse_range(args.substr(2));
  if (!range) {
    send("E01");
    return;
  }
  const std::uint32_t address = range->address;
  // The target has one set of PC breakpoints while gdb keeps two sorts, so an address counts as in
  // use when either set holds it.
  const auto in_use = [this](std::uint32_t a) {
    return software_breakpoints_.contains(a) || hardware_breakpoints_.contains(a);
  };
  if (type == '0' || type == '1') {
    std::set<std::uint32_t> &points = type == '0' ? software_breakpoints_ : hardware_breakpoints_;
    // Taken before the sets change. The target is told when an address gains its first user or
    // loses its last one, and repeated `Z` or `z` packets have no further effect.
    const bool was_in_use = in_use(address);
    if (insert) {
      points.insert(address);
      if (!was_in_use) {
        target_.insert_breakpoint(address);
      }
    } else {
      points.erase(address);
      // Removing the software breakpoint at an address that also has a hardware one leaves the
      // target's breakpoint in place.
      if (was_in_use && !in_use(address)) {
        target_.remove_breakpoint(address);
      }
    }
    send("OK");
  } else if (type == '2') {
    // A watchpoint needs a range with at least one byte that ends within the address space.
    if (range->length == 0 || !fits(*range)) {
      send("E01");
      return;
    }
    // Address and length together are the key, so two watchpoints at one address with different
    // lengths are inserted and removed separately.
    const std::pair key{range->address, range->length};
    if (insert && watchpoints_.insert(key).second) {
      target_.insert_watchpoint(range->address, range->length);
    } else if (!insert && watchpoints_.erase(key) != 0) {
      target_.remove_watchpoint(range->address, range->length);
    }
    send("OK");
  } else {
    send("");  // read and access watchpoints are not offered
  }
}

void Session::remove_all_points() {
  for (const std::uint32_t address : software_breakpoints_) {
    // An address in both sets was inserted in the target once; it is left to the next loop, so
    // that it is removed once.
    if (!hardware_breakpoints_.contains(address)) {
      target_.remove_breakpoint(address);
    }
  }
  for (const std::uint32_t address : hardware_breakpoints_) {
    target_.remove_breakpoint(address);
  }
  for (const auto &[address, length] : watchpoints_) {
    target_.remove_watchpoint(address, length);
  }
  software_breakpoints_.clear();
  hardware_breakpoints_.clear();
  watchpoints_.clear();
}

void Session::vcont(std::string_view actions) {
  // The leftmost action that names our thread (or none) applies.
  while (!actions.empty()) {
    const std::size_t semicolon = actions.find(';');
    const std::string_view action = actions.substr(0, semicolon);
    // The rest is cut off before the action is looked at, so the `continue` below moves on to the
    // next one.
    actions = semicolon == std::string_view::npos ? std::string_view{} : actions.substr(semicolon + 1);
    const std::size_t colon = action.find(':');
    // An action without a thread counts as meant for all. In "s:2;c" the step names another thread
    // and is passed over, and the `c` applies.
    const std::string_view thread = colon == std::string_view::npos ? std::string_view{"-1"} : action.substr(colon + 1);
    if (thread != "-1" && thread != "1" && thread != "0") {
      continue;
    }
    // An empty action, as in ";c", gets a character that matches none of the cases and ends in
    // E01.
    const char what = action.empty() ? '\0' : action.front();
    if (what == 'c' || what == 'C') {
      cont();
    } else if (what == 's' || what == 'S') {
      step();
    } else if (what == 't') {
      // A stop request: all-stop answers it with signal 0.
      halted_ = true;
      last_stop_ = Stop{};
      last_signal_ = 0;
      send(stop_reply());
    } else {
      send("E01");
    }
    return;
  }
  send("E01");
}

void Session::resume_at(std::string_view address) {
  if (address.empty()) {
    return;
  }
  if (const auto pc = parse_hex_number(address); pc && *pc <= 0xFFFFFFFFU) {
    target_.write_register(Reg::pc, static_cast<std::uint32_t>(*pc));
  }
}

void Session::step() {
  // The exchange clears the mark as it reads it, so one step is answered without running anything
  // and the next really moves the target. The stop passed on has kind step, which also keeps
  // stopped() from setting the mark again.
  if (std::exchange(watch_step_pending_, false)) {
    // gdb takes an ARM watchpoint to stop before the write and steps over
    // the writing instruction before it looks at the value. Ours has run
    // already: stepping again would stop one instruction late.
    stopped(Stop{Stop::Kind::step, 0}, kSigTrap);
    return;
  }
  const Stop stop = target_.step();
  // The kind is the target's: a step that hits a watchpoint or a fault is reported as that.
  stopped(stop, signal_of(stop));
}

void Session::cont() {
  // Continuing makes the pending step moot; a mark left over would swallow a real step after a
  // later stop.
  watch_step_pending_ = false;
  halted_ = false;
}

void Session::monitor(std::string_view hex_command) {
  // gdb sends the command text in hex: "reset" arrives as "7265736574".
  const auto bytes = from_hex(hex_command);
  if (!bytes) {
    send("E01");
    return;
  }
  std::string command(bytes->begin(), bytes->end());
  while (!command.empty() && command.back() == ' ') {
    command.pop_back();
  }
  std::string output;
  if (command == "reset") {
    target_.reset();
    // After a reset the instruction that hit the watchpoint is no longer the last thing that ran,
    // so the next step must run for real.
    watch_step_pending_ = false;
    output = "board reset: halted at the reset entry (maint flush register-cache shows it)\n";
    last_stop_ = Stop{};
    last_signal_ = kSigTrap;
  } else if (command == "time") {
    output = format_time(target_.time());
  } else if (command == "help" || command.empty()) {
    output = "reset: reset the board; it stays halted at the reset entry\n"
             "time: board time\n" +
             target_.monitor_help();
  } else if (!target_.monitor(command, output)) {
    output = "unknown monitor command \"" + command + "\" (monitor help lists them)\n";
  }
  // Console text goes back in hex. A command with nothing to say gets a bare OK, because an empty
  // reply would mean that the request isn't supported.
  send(output.empty() ? std::string{"OK"} : to_hex(output));
}

}  // namespace gdb

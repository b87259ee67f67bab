// Our instruction set against libunicorn as the oracle: random instruction sequences of every encoding class the
// core supports, and functions of the real firmware image, run on both engines from the same state and compared
// (registers, flags, IT state and memory) after each instruction. Where libunicorn itself departs from the
// architecture, oracle.cpp's table of known faults says so and what the harness does about it.
//
// KNOWN ISSUES (disagreements with our core still open, with the manual's rule):
//  - Coprocessor space (EC00-EFFF, FC00-FFFF 32-bit: VMOV, VLDR, MCR, MRC, CDP ...; e.g. EE00 0A10, any state):
//    ours raises Event::undefined (UFSR.UNDEFINSTR); libunicorn raises NOCP. The manual: a coprocessor
//    instruction for a coprocessor that is absent (the Cortex-M3 has none, CP10/CP11 included) is a UsageFault
//    with UFSR.NOCP. Event has no kind for it, so the harness takes the two as agreeing (both UsageFaults); a
//    fault handler reading UFSR would see the other bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "emu/elf.hpp"
#include "emu/insn.hpp"
#include "oracle.hpp"
#include "thumb_gen.hpp"

namespace emu::oracle {
namespace {

constexpr unsigned sequence_length = 20;
constexpr unsigned step_cap = 4 * sequence_length;

// Sequences from one seed until the first mismatch; the report names the instruction and both states.
void run_sequences(std::span<const Class *const> pool, std::uint32_t seed, unsigned sequences) {
  static Pair pair;  // one library instance for the whole test program: opening it is the slow part
  RandomSource src(seed);
  unsigned compared = 0;
  for (unsigned i = 0; i < sequences; ++i) {
    const Sequence seq = generate(src, pool, sequence_length);
    const Outcome out = run(pair, seq, src, step_cap);
    compared += out.executed;
    ASSERT_TRUE(out.ok) << "sequence " << i << " of seed " << seed << ": " << out.report;
  }
  ::testing::Test::RecordProperty("instructions_compared", static_cast<int>(compared));
}

std::string test_name(const char *cls) {
  std::string name;
  for (const char *p = cls; *p != 0; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name;
}

class EachClass : public ::testing::TestWithParam<const Class *> {};

}  // namespace
void PrintTo(const Class *c, std::ostream *os) { *os << c->name; }
namespace {

// Every instruction of a sequence from one class (an IT block's own instructions from any class allowed there).
TEST_P(EachClass, AgreesWithLibunicorn) {
  const Class *cls = GetParam();
  const std::array<const Class *, 1> pool{cls};
  std::uint32_t seed = 0x5EED0000U;
  for (const char *p = cls->name; *p != 0; ++p) {
    seed = seed * 31U + static_cast<unsigned char>(*p);
  }
  run_sequences(pool, seed, 60);
}

INSTANTIATE_TEST_SUITE_P(Classes, EachClass, ::testing::ValuesIn(all_classes()),
                         [](const ::testing::TestParamInfo<const Class *> &p) { return test_name(p.param->name); });

// All classes mixed: one class's result feeding another's operands, loads of what stores wrote, branches into
// IT blocks.
TEST(Differential, MixedSequences) { run_sequences(all_classes(), 0xD1FF0001U, 800); }

// The generators never produce an encoding the known-fault table says to keep away from libunicorn.
TEST(Differential, GeneratorsKeepClearOfKnownOracleFaults) {
  RandomSource src(7);
  const std::vector<const Class *> all = all_classes();
  for (int i = 0; i < 300; ++i) {
    const Sequence seq = generate(src, all, sequence_length);
    for (const Item &it : seq.items) {
      if (const OracleFault *f = avoided(it.hw1, it.hw2)) {
        FAIL() << it.cls << " " << hex(it.hw1, 4) << " " << hex(it.hw2, 4) << ": " << f->encodings;
      }
    }
  }
}

// Where libunicorn runs a DSP encoding the Cortex-M3 does not have, the comparison can't judge ours: here ours
// is held to the manual directly (UNDEFINED), on an example of each such entry of the known-fault table.
TEST(Differential, OurCoreRefusesTheDspEncodingsLibunicornRuns) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
  };
  static constexpr Case cases[] = {
      {"ssat16 r0, #1, r1", 0xF321, 0x0000},      {"usat16 r0, #15, r1", 0xF3A1, 0x000F},
      {"sxtab r0, r1, r2", 0xFA41, 0xF082},       {"uxtah r0, r1, r2, ror #8", 0xFA11, 0xF092},
      {"smlad r0, r1, r2, r3", 0xFB21, 0x3002},   {"smulwb r0, r1, r2", 0xFB31, 0xF002},
      {"smusd r0, r1, r2", 0xFB41, 0xF002},       {"usada8 r0, r1, r2, r3", 0xFB71, 0x3002},
      {"smlald r0, r1, r2, r3", 0xFBC2, 0x01C3},  {"smlsld r0, r1, r2, r3", 0xFBD2, 0x01C3},
  };
  for (const Case &c : cases) {
    ASSERT_NE(avoided(c.hw1, c.hw2), nullptr) << c.assembly << " is not in the known-fault table";
    const Insn in = decode(c.hw1, c.hw2);
    Cpu cpu;
    in.exec(cpu, in);
    EXPECT_EQ(cpu.event, Event::undefined) << c.assembly << " (" << hex(c.hw1, 4) << " " << hex(c.hw2, 4) << ")";
  }
}

// The harness itself: a mismatch is reported with the instruction, the state before and both states after. An
// encoding our core refuses but libunicorn runs is such a mismatch.
TEST(Differential, ReportsWhatDiffers) {
  Pair pair;
  pair.compared = {{layout::window, layout::window_size}};
  pair.start();
  State s;
  s.r[15] = layout::code;
  s.r[0] = 5;
  pair.set_state(s);
  // MOVS r0, #7 on libunicorn only: the state after differs in r0 and the flags' inputs.
  const std::array<std::uint8_t, 2> movs{0x07, 0x20};
  pair.write_flash(layout::code, movs);
  pair.ours.memory.flash[layout::code - map::flash] = 0x00;  // ours sees MOVS r0, r0 (LSL #0)
  pair.ours.memory.flash[layout::code - map::flash + 1] = 0x00;
  const StepResult r = pair.step("test");
  ASSERT_EQ(r.kind, StepResult::mismatch);
  EXPECT_NE(r.report.find("r0 ours=00000005 unicorn=00000007"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("before"), std::string::npos) << r.report;
}

// --- the image's own functions -------------------------------------------------------------------------------
constexpr std::uint32_t magic_return = 0x0FFFFFF0U;  // LR = this | 1: outside every mapped region
constexpr std::uint32_t stack_top = map::sram + map::sram_size - 0x40U;
constexpr std::uint32_t usart1 = 0x40013800U, usart2 = 0x40004400U;

class ImageFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
      GTEST_SKIP() << "no firmware image at " << BENCH_FIRMWARE_IMAGE << " (cmake --build --preset firmware)";
    }
    elf_ = Elf::read(BENCH_FIRMWARE_IMAGE);
    pair_ = std::make_unique<Pair>(true);
    for (const Segment &seg : elf_->segments()) {
      if (seg.address - map::flash < map::flash_size) {
        pair_->write_flash(seg.address, seg.bytes);
      }
    }
    // What the start-up code does before main: .data from its flash copy (.bss is zero already).
    const std::uint32_t sidata = symbol("_sidata");
    const std::uint32_t sdata = symbol("_sdata");
    const std::uint32_t edata = symbol("_edata");
    const std::uint8_t *from = pair_->ours.memory.host(sidata, edata - sdata);
    pair_->write_sram(sdata, std::vector<std::uint8_t>(from, from + (edata - sdata)));
    // The console port's transmitter empty and its transmission complete: HAL_UART_Transmit's polls end.
    pair_->write(usart1, 4, 0xC0);
    pair_->write(usart2, 4, 0xC0);
    pair_->compared = {{map::sram, map::sram_size}};
    pair_->start();
  }

  std::uint32_t symbol(const char *name) {
    const auto v = elf_->symbol(name);
    if (!v) {
      throw std::runtime_error(std::string("the image has no symbol ") + name);
    }
    return *v;
  }

  // Calls a function of the image with r0-r3 on both engines and compares after each instruction until it
  // returns. `stubs`: functions that return at once on both (r0 = 0), for what waits on time that never passes.
  struct Call {
    bool ok = false;
    std::uint32_t r0 = 0;
    unsigned executed = 0;
  };
  Call call(const char *name, std::array<std::uint32_t, 4> args, const std::vector<const char *> &stubs = {},
            unsigned limit = 200000) {
    std::vector<std::uint32_t> stub_addresses(stubs.size());
    std::transform(stubs.begin(), stubs.end(), stub_addresses.begin(),
                   [this](const char *stub) { return symbol(stub) & ~1U; });
    State s;
    for (unsigned i = 0; i < 4; ++i) {
      s.r[i] = args[i];
    }
    for (unsigned i = 4; i < 13; ++i) {
      s.r[i] = 0x01010101U * i;
    }
    s.r[13] = stack_top;
    s.r[14] = magic_return | 1U;
    s.r[15] = symbol(name) & ~1U;
    pair_->set_state(s);
    Call c;
    for (; c.executed < limit; ++c.executed) {
      const std::uint32_t pc = pair_->pc();
      if (pc == magic_return) {
        for (const ScratchSystem::Region &r : pair_->ours.system.regions) {
          const std::uint8_t *theirs = pair_->theirs.scratch(r.address, static_cast<unsigned>(r.bytes.size()));
          EXPECT_EQ(std::memcmp(r.bytes.data(), theirs, r.bytes.size()), 0)
              << name << ": the peripheral scratch at " << hex(r.address) << " differs";
        }
        c.r0 = pair_->ours.cpu.r[0];
        c.ok = true;
        return c;
      }
      if (std::find(stub_addresses.begin(), stub_addresses.end(), pc) != stub_addresses.end()) {
        pair_->set_reg(0, 0);
        pair_->set_reg(15, pair_->ours.cpu.r[14] & ~1U);
        continue;
      }
      const StepResult r = pair_->step(name);
      const std::string where = elf_->function_at(pc).value_or("?");
      if (r.kind == StepResult::mismatch) {
        ADD_FAILURE() << "in " << where << " (called through " << name << "), instruction " << c.executed << ": "
                      << r.report;
        return c;
      }
      if (r.kind == StepResult::both_faulted) {
        ADD_FAILURE() << name << ": both engines faulted at " << hex(pc) << " in " << where;
        return c;
      }
    }
    ADD_FAILURE() << name << " did not return within " << limit << " instructions";
    return c;
  }

  // The console and module ports as MX_USARTx_UART_Init leaves them: HAL_UART_Init run on both engines.
  void init_ports() {
    for (const auto &[handle, unit] : {std::pair{"huart1", usart1}, std::pair{"huart2", usart2}}) {
      const std::uint32_t h = symbol(handle);
      pair_->write(h, 4, unit);             // Instance
      pair_->write(h + 4, 4, 115200);       // Init.BaudRate
      pair_->write(h + 20, 4, 0x0C);        // Init.Mode: TX and RX
      ASSERT_TRUE(call("HAL_UART_Init", {h, 0, 0, 0}).ok);
    }
  }

  void write_bytes(std::uint32_t address, const std::vector<std::uint8_t> &bytes) { pair_->write_sram(address, bytes); }

  std::optional<Elf> elf_;
  std::unique_ptr<Pair> pair_;
};

TEST_F(ImageFunctions, Crc16) {
  RandomSource bytes_from(16);
  constexpr std::uint32_t buffer = map::sram + 0x6000U;
  for (const std::uint32_t length : {0U, 1U, 2U, 7U, 64U, 255U, 1000U}) {
    std::vector<std::uint8_t> bytes(length);
    std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(bytes_from.take(1)); });
    write_bytes(buffer, bytes);
    const Call c = call("CRC16_Generate", {buffer, length, 0, 0});
    ASSERT_TRUE(c.ok);
    EXPECT_GE(c.executed, length) << "CRC16_Generate over " << length << " bytes";
  }
}

// The receive queue's producer (the DMA completion callback) and consumer, in the states a queue goes through:
// empty, part full, one short of full, and full (the producer's overflow path writes the oldest byte out).
TEST_F(ImageFunctions, ReceiveQueue) {
  init_ports();
  ASSERT_FALSE(HasFatalFailure());
  constexpr std::uint32_t queue_size = 1024;
  for (const char *queue : {"TerminalQueue", "WifiQueue"}) {
    const std::uint32_t q = symbol(queue);
    const std::uint32_t handle = symbol(std::strcmp(queue, "WifiQueue") == 0 ? "huart2" : "huart1");
    for (const std::uint32_t data : {0U, 5U, queue_size - 2, queue_size - 1}) {
      const std::uint32_t tail = (data * 37U + 1000U) % queue_size;
      pair_->write(q + 0, 4, (tail + data) % queue_size);  // head
      pair_->write(q + 4, 4, tail);
      pair_->write(q + 8, 4, data);
      ASSERT_TRUE(call("HAL_UART_RxCpltCallback", {handle, 0, 0, 0}).ok);
      EXPECT_GT(pair_->read(q + 8, 4), 0U) << queue << " after the producer, from " << data;
      // The consumer waits 1 ms on the tick after each byte: that wait returns at once here.
      ASSERT_TRUE(call("GetDataFromUartQueue", {handle, 0, 0, 0}, {"HAL_Delay"}).ok);
    }
  }
}

// The ADC report's formatting: the C library's printf machinery through snprintf, integers and doubles.
TEST_F(ImageFunctions, ReportFormatting) {
  constexpr std::uint32_t out = map::sram + 0x7000U;
  constexpr std::uint32_t format = map::sram + 0x7100U;
  const auto put_format = [&](const char *f) {
    write_bytes(format, std::vector<std::uint8_t>(f, f + std::strlen(f) + 1));
  };
  // What the image wrote, against the host's own printf: the engines agreeing on a wrong string would show.
  const auto written = [&] { return std::string(reinterpret_cast<const char *>(pair_->ours.memory.host(out, 64))); };
  const auto expected = [](auto v) {
    char buf[64];
    if constexpr (std::is_same_v<decltype(v), double>) {
      (void)std::snprintf(buf, sizeof buf, "ADC Vale : %f \r\n", v);
    } else {
      (void)std::snprintf(buf, sizeof buf, "ADC Vale : %d \r\n", v);
    }
    return std::string(buf);
  };
  put_format("ADC Vale : %d \r\n");
  for (const std::int32_t v : {0, 1, 4095, -1, 2147483647}) {
    ASSERT_TRUE(call("snprintf", {out, 64, format, static_cast<std::uint32_t>(v)}).ok);
    EXPECT_EQ(written(), expected(v));
  }
  // A double after three word arguments goes on the stack, 8-byte aligned (AAPCS).
  put_format("ADC Vale : %f \r\n");
  for (const double v : {0.0, 0.99462890625, 3.3, -1.5, 123.456, 1e10}) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    pair_->write(stack_top, 4, static_cast<std::uint32_t>(bits));
    pair_->write(stack_top + 4, 4, static_cast<std::uint32_t>(bits >> 32U));
    ASSERT_TRUE(call("snprintf", {out, 64, format, 0}).ok);
    EXPECT_EQ(written(), expected(v));
  }
}

}  // namespace
}  // namespace emu::oracle

// The remote protocol's framing: checksums, packets cut anywhere across
// reads, acknowledgements and the interrupt byte, and the binary escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/packet.hpp"

namespace {

using gdb::Incoming;

// The char iterators convert element by element, so a char of '\xff' becomes the byte 0xff whether
// char is signed or not. A literal arrives through string_view's strlen, so it would be cut at an
// embedded zero byte.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(GdbFraming, FramesPayloadsWithTheirChecksum) {
  struct Case {
    std::string_view payload;
    std::string_view framed;
  };
  // Checksums as gdb computes them (the sum of the payload's bytes mod 256).
  for (const Case &c : {Case{"", "$#00"}, Case{"OK", "$OK#9a"}, Case{"g", "$g#67"}, Case{"?", "$?#3f"},
                        Case{"qSupported", "$qSupported#37"}, Case{"T05thread:1;", "$T05thread:1;#d7"}}) {
    EXPECT_EQ(gdb::frame(c.payload), c.framed) << c.payload;
  }
}

// An escape is '}' followed by the byte XOR 0x20: '#' is 0x23 and goes out as 0x03, '*' is 0x2a
// and goes out as 0x0a. Bytes outside the four must pass unchanged, zero and 0xff included.
TEST(GdbFraming, EscapesExactlyTheFourSpecialBytes) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {bytes("abc"), "abc"},
      {{'#'}, std::string{'}', '\x03'}},
      {{'$'}, std::string{'}', '\x04'}},
      {{'}'}, std::string{'}', ']'}},
      {{'*'}, std::string{'}', '\x0a'}},
      // 0x03 is an interrupt only between packets: inside one it is data.
      {{0x00, 0x03, 0xff}, std::string{'\x00', '\x03', '\xff'}},
      {{'}', '}'}, "}]}]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gdb::escape_binary(c.data), c.escaped);
    EXPECT_EQ(gdb::unescape_binary(c.escaped), c.data);
  }
  // Round trip over all 256 values. The counter is an int because a uint8_t would wrap to 0 and
  // never reach the bound.
  for (int byte = 0; byte < 256; ++byte) {
    const std::vector<std::uint8_t> one = {static_cast<std::uint8_t>(byte)};
    EXPECT_EQ(gdb::unescape_binary(gdb::escape_binary(one)), one) << byte;
  }
}

// A trailing '}' has no byte to XOR, so the whole text is refused rather than returned as "ab".
TEST(GdbFraming, RefusesAnEscapeWithNothingAfterIt) {
  EXPECT_EQ(gdb::unescape_binary("ab}"), std::nullopt);
}

// Output is lower case, input may be either. An odd digit count or a non-hex character yields no
// value at all, not the part that parsed; the last number, 2 to the 64th, must be refused and not
// wrap to 0.
TEST(GdbFraming, HexBothWays) {
  EXPECT_EQ(gdb::to_hex(bytes("\x01\xab\xff")), "01abff");
  EXPECT_EQ(gdb::to_hex(std::string_view("reset")), "7265736574");
  EXPECT_EQ(gdb::from_hex("01ABff"), (std::vector<std::uint8_t>{0x01, 0xab, 0xff}));
  EXPECT_EQ(gdb::from_hex("abc"), std::nullopt);
  EXPECT_EQ(gdb::from_hex("zz"), std::nullopt);
  EXPECT_EQ(gdb::parse_hex_number("20000004"), 0x20000004U);
  EXPECT_EQ(gdb::parse_hex_number(""), std::nullopt);
  EXPECT_EQ(gdb::parse_hex_number("12x"), std::nullopt);
  EXPECT_EQ(gdb::parse_hex_number("10000000000000000"), std::nullopt);
}

struct ReadCase {
  std::string_view name;
  std::vector<std::string> reads;  // what arrives, read by read
  std::vector<Incoming> expected;
};

// Flattens the pieces to text such as "1:g " so that one comparison covers kinds, payloads and
// order, and a failure prints both sides readably. The kind shows as the enum's number.
std::string describe(const std::vector<Incoming> &pieces) {
  std::string out;
  for (const Incoming &p : pieces) {
    out += std::to_string(static_cast<int>(p.kind)) + ":" + p.payload + " ";
  }
  return out;
}

TEST(GdbFraming, CutsTheStreamIntoPackets) {
  using K = Incoming::Kind;
  // Payloads come out still escaped, and the checksum covers the bytes as sent, '}' included: that
  // is why the last case ends in 9f where the same packet without '}' has 22. A '$' inside a
  // packet drops the unfinished one without a bad_packet, while a wrong checksum reports one and
  // the next packet is still read.
  const std::vector<ReadCase> cases = {
      {"one packet", {"$g#67"}, {{K::packet, "g"}}},
      {"cut in every place", {"$", "q", "C", "#", "b", "4"}, {{K::packet, "qC"}}},
      {"two in one read", {"$g#67$?#3f"}, {{K::packet, "g"}, {K::packet, "?"}}},
      {"acks and interrupt between", {"+-\x03"}, {{K::ack, ""}, {K::nack, ""}, {K::interrupt, ""}}},
      {"upper-case checksum", {"$OK#9A"}, {{K::packet, "OK"}}},
      {"wrong checksum", {"$g#68$?#3f"}, {{K::bad_packet, ""}, {K::packet, "?"}}},
      {"checksum not hex", {"$g#6z"}, {{K::bad_packet, ""}}},
      {"noise before a packet is skipped", {"xx#\r\n$g#67"}, {{K::packet, "g"}}},
      {"0x03 inside a packet is data", {std::string("$X0,1:\x03#") + "22"}, {{K::packet, "X0,1:\x03"}}},
      {"a packet restarted by $", {"$m0,4$g#67"}, {{K::packet, "g"}}},
      {"escaped # does not end a packet", {std::string("$X0,1:}\x03#") + "9f"}, {{K::packet, "X0,1:}\x03"}}},
  };
  for (const ReadCase &c : cases) {
    // A new reader for each case, but the same one across its reads: a half-received packet or
    // checksum must be carried from one feed to the next.
    gdb::PacketReader reader;
    std::vector<Incoming> got;
    for (const std::string &read : c.reads) {
      reader.feed(read, got);
    }
    EXPECT_EQ(describe(got), describe(c.expected)) << c.name;
  }
}

TEST(GdbFraming, DropsAPacketTooLongToKeepAndGoesOn) {
  gdb::PacketReader reader;
  std::vector<Incoming> got;
  const std::string chunk(4096, 'a');
  reader.feed("$", got);
  // The loop's last pass starts at or below the limit and ends above it, so the payload is too
  // long whatever kMaxPayload is. 4096 times 'a' sums to 0 mod 256, so the checksum 00 sent
  // afterwards is correct and only the length can make the packet bad.
  for (std::size_t sent = 0; sent <= gdb::PacketReader::kMaxPayload; sent += chunk.size()) {
    reader.feed(chunk, got);
  }
  reader.feed("#00$g#67", got);
  // Exactly one report for the oversized packet, however many chunks it came in. Fatal, since the
  // lines below index into got.
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].kind, Incoming::Kind::bad_packet);
  EXPECT_EQ(got[1].kind, Incoming::Kind::packet);
  EXPECT_EQ(got[1].payload, "g");
}

}  // namespace

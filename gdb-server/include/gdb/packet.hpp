// The remote protocol's framing: `$payload#cs` packets with a two-digit
// modulo-256 checksum, `+`/`-` acknowledgements, the interrupt byte 0x03
// between packets, and the `}` escape of binary data (`X` packets, `qXfer`
// replies). gdb never sends run-length encoded packets to a stub, and we
// send none.
#ifndef BENCH_GDB_PACKET_HPP
#define BENCH_GDB_PACKET_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

inline constexpr char kInterrupt = '\x03';

[[nodiscard]] std::uint8_t checksum(std::string_view payload);
// `$payload#cs`; the payload must already be escaped where it is binary.
[[nodiscard]] std::string frame(std::string_view payload);

// Binary data with `#`, `$`, `}` and `*` sent as `}` and the byte xor 0x20.
[[nodiscard]] std::string escape_binary(std::span<const std::uint8_t> data);
// nullopt for a `}` with nothing after it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);

// Lower-case hex, two digits a byte, in the order given.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> data);
[[nodiscard]] std::string to_hex(std::string_view text);
// nullopt for an odd length or a character that is not a hex digit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A hex number with no prefix, as in `m20000000,4`; nullopt when empty, not
// hex, or beyond 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_hex_number(std::string_view hex);

// What arrives from gdb, cut into its pieces.
struct Incoming {
  enum class Kind {
    packet,        // a well-formed packet: `payload` (still escaped)
    bad_packet,    // a packet with a wrong checksum, or one too long to keep
    ack,           // `+`
    nack,          // `-`: send the last packet again
    interrupt,     // 0x03 between packets
  };
  Kind kind = Kind::packet;
  std::string payload;
};

class PacketReader {
 public:
  // A packet longer than this is dropped as it arrives and answered as a bad
  // one, so a peer that never sends `#` can't make us hold unbounded data.
  static constexpr std::size_t kMaxPayload = std::size_t{64} * 1024;

  // Appends what `bytes` complete to `out`; a packet cut off at the end of
  // `bytes` is kept for the next call.
  void feed(std::string_view bytes, std::vector<Incoming> &out);

 private:
  enum class State { idle, payload, checksum_high, checksum_low };
  State state_ = State::idle;
  std::string payload_;
  bool overflow_ = false;
  int checksum_high_ = 0;
};

}  // namespace gdb

#endif  // BENCH_GDB_PACKET_HPP

/*
 * Builds checksummed frames out of payloads and cuts an incoming byte stream back into packets,
 * acknowledgements and interrupts. Both directions share checksum() and the hex digit helpers.
 * PacketReader::feed() is a state machine that takes one byte at a time and keeps its state in the
 * reader, so a packet may be split between calls at any byte. It checks the sum over the payload
 * as it was sent, still escaped; undoing the escapes or the hex is a later step.
 */
#include "gdb/packet.hpp"

#include <array>
#include <charconv>
#include <numeric>
#include <system_error>

namespace gdb {
namespace {

constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // -1 lies outside 0 to 15, so a caller can tell a bad character from the digit 0.
  return -1;
}

void append_hex_byte(std::string &out, std::uint8_t byte) {
  out += kDigits.at(byte >> 4U);
  out += kDigits.at(byte & 0xFU);
}

bool needs_escape(std::uint8_t byte) { return byte == '#' || byte == '$' || byte == '}' || byte == '*'; }

}  // namespace

std::uint8_t checksum(std::string_view payload) {
  // The low byte of the sum is the modulo-256 result: "OK" gives 0x4F + 0x4B = 0x9A, which frame()
  // sends as $OK#9a.
  const unsigned sum = std::accumulate(payload.begin(), payload.end(), 0U,
                                       [](unsigned total, char c) { return total + static_cast<std::uint8_t>(c); });
  return static_cast<std::uint8_t>(sum & 0xFFU);
}

std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  append_hex_byte(out, checksum(payload));
  return out;
}

std::string escape_binary(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size());
  for (const std::uint8_t byte : data) {
    if (needs_escape(byte)) {
      // `#` is 0x23, so it goes out as `}` and 0x03, and the receiver can't take it for the end of
      // the packet.
      out += '}';
      out += static_cast<char>(byte ^ 0x20U);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(data[i]);
    if (byte == '}') {
      // The increment moves on to the escaped byte, which is taken as data whatever it is.
      if (++i == data.size()) {
        return std::nullopt;
      }
      byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) ^ 0x20U);
    }
    out.push_back(byte);
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    append_hex_byte(out, byte);
  }
  return out;
}

std::string to_hex(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    append_hex_byte(out, static_cast<std::uint8_t>(c));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return out;
}

std::optional<std::uint64_t> parse_hex_number(std::string_view hex) {
  std::uint64_t value = 0;
  const char *const end = hex.data() + hex.size();
  const auto [stop, error] = std::from_chars(hex.data(), end, value, 16);
  // from_chars stops at the first character that is no digit, so "12g" leaves stop short of end; a
  // number beyond 64 bits shows up in error.
  if (hex.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

void PacketReader::feed(std::string_view bytes, std::vector<Incoming> &out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::idle:
        // Anything else between packets (line noise, a stray `#`) is skipped,
        // as gdb's own stub does.
        if (c == '$') {
          payload_.clear();
          overflow_ = false;
          state_ = State::payload;
        } else if (c == '+') {
          out.push_back({Incoming::Kind::ack, {}});
        } else if (c == '-') {
          out.push_back({Incoming::Kind::nack, {}});
        } else if (c == kInterrupt) {
          out.push_back({Incoming::Kind::interrupt, {}});
        }
        break;
      case State::payload:
        if (c == '#') {
          state_ = State::checksum_high;
        } else if (c == '$') {
          // A packet that never ended: the new one replaces it.
          payload_.clear();
          overflow_ = false;
        } else if (overflow_) {
          // The rest of a packet too long to keep: only its end matters.
        } else if (payload_.size() < kMaxPayload) {
          payload_ += c;
        } else {
          // overflow_ stays set until the next `$`, so the packet is reported as bad at its
          // checksum although payload_ is empty by then.
          overflow_ = true;
          payload_.clear();
          payload_.shrink_to_fit();
        }
        break;
      case State::checksum_high:
        // A bad digit is kept as -1 and judged with the second one, so both checksum characters
        // are consumed before the reader goes back to idle.
        checksum_high_ = hex_value(c);
        state_ = State::checksum_low;
        break;
      case State::checksum_low: {
        const int low = hex_value(c);
        const bool good = !overflow_ && checksum_high_ >= 0 && low >= 0 &&
                          ((checksum_high_ << 4) | low) == checksum(payload_);
        if (good) {
          out.push_back({Incoming::Kind::packet, std::move(payload_)});
        } else {
          out.push_back({Incoming::Kind::bad_packet, {}});
        }
        // After the move the string's contents are unspecified; clearing it gives the reader a
        // known state again.
        payload_.clear();
        state_ = State::idle;
        break;
      }
    }
  }
}

}  // namespace gdb

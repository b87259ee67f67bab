// An ESP8266 with its AT command firmware (the older forms an ESP-01 ships
// with), wired to the board's module line at 115200 8N1.
//
// Supported: power-up banner; a brown-out (brown_out()); echo (ATE0/ATE1);
// AT, AT+RST, AT+GMR,
// AT+CWMODE, AT+CIPMUX, AT+CWSAP, AT+CIPSERVER, AT+CIFSR, AT+CIPSEND (in
// multiple-connection mode, with the ">" prompt and the raw data),
// AT+CIPCLOSE; "+IPD" for client data; CONNECT / CLOSED notices.
// Not modelled: the station side (AT+CWJAP, AT+CIPSTART: no outgoing
// connections), UDP, transparent mode, the stations joining the soft access
// point (no +STA_CONNECTED), baud-rate changes, sleep.
//
// Timing: bytes are taken at the stop-bit end of each character the board
// sends; echo leaves at once, byte for byte; a reply leaves kReplyDelay after
// the line end; the board's line carries everything at character rate. A line
// that ends while a reply is pending gets "busy p...", one that ends between
// the data and "SEND OK" gets "busy s..." (one notice per line [unverified]).
//
// Contexts: the board calls on_byte_from_board and the model's timers inside
// Board::run_for; the network calls on_client_* outside run_for. Never both at
// once, so the model needs no lock.
#ifndef BENCH_SIM_ESP_MODULE_HPP
#define BENCH_SIM_ESP_MODULE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.hpp"
#include "sim/module_network.hpp"
#include "sim/time.hpp"

namespace sim {

struct EspModuleOptions {
  // From power-up (or restart) to "ready".
  Cycles boot_time = milliseconds(250);
  // The boot ROM's text at 74880 baud, which a 115200 receiver sees as
  // damaged characters. Off by default: it shows on the console.
  bool boot_noise = false;
  unsigned boot_noise_chars = 40;
};

// The soft access point's settings (AT+CWSAP).
struct SoftAp {
  std::string ssid;
  std::string password;
  int channel = 1;
  int encryption = 0;
  int max_connections = 4;
  int hidden = 0;
};

class EspModule final : public LineDevice {
 public:
  static constexpr int kLinks = 5;
  // A command line, "AT" and terminator included.
  static constexpr std::size_t kMaxLine = 256;
  static constexpr std::size_t kMaxSend = 2048;
  static constexpr std::uint16_t kDefaultServerPort = 333;
  // From the end of a command line to its reply.
  static constexpr Cycles kReplyDelay = milliseconds(2);
  // From "Recv N bytes" to "SEND OK": the segment out and its ack back.
  static constexpr Cycles kSendTime = milliseconds(10);
  // From an event on the network side to its notice on the line.
  static constexpr Cycles kNoticeDelay = microseconds(200);
  // A link's client data waiting for the line beyond this is left with the
  // network (which then stops reading that link: TCP holds its client back).
  // Each link has its own, so a flooding client holds back no other.
  static constexpr std::size_t kMaxBacklog = 2048;
  // One "+IPD" carries at most one TCP segment's worth.
  static constexpr std::size_t kMaxIpd = 1460;
  static constexpr Cycles kCharacter = kDeviceCharacter;

  // Wires itself to the module line and powers up at board.now().
  explicit EspModule(Board &board, EspModuleOptions options = {});
  ~EspModule() override;
  EspModule(const EspModule &) = delete;
  EspModule &operator=(const EspModule &) = delete;
  EspModule(EspModule &&) = delete;
  EspModule &operator=(EspModule &&) = delete;

  // Without a network the server listens to nobody.
  void set_network(ModuleNetwork *network) { network_ = network; }

  void on_byte_from_board(std::uint8_t byte, Cycles t) override;

  // The supply dips and comes back at `at`: the module starts again from its
  // boot ROM, whose text goes out at 74880 baud (damaged characters at the
  // board's 115200), then "ready". What it keeps is what it keeps across any
  // restart (see restart()); its connections and server are gone.
  void brown_out(Cycles at);

  // The network side. A new connection gets the lowest free link number;
  // -1 when no server runs or all links are taken (the caller closes it).
  int on_client_connected();
  void on_client_data(int link, std::span<const std::uint8_t> data);
  void on_client_closed(int link);
  // How many client bytes the model takes now on `link`.
  [[nodiscard]] std::size_t client_data_room(int link) const;

  // State, for tests and the runner.
  [[nodiscard]] bool ready() const { return phase_ != Phase::booting; }
  [[nodiscard]] bool echo() const { return echo_; }
  [[nodiscard]] int wifi_mode() const { return mode_; }
  [[nodiscard]] bool multiple_links() const { return mux_; }
  [[nodiscard]] bool server_running() const { return server_; }
  [[nodiscard]] std::uint16_t server_port() const { return port_; }
  [[nodiscard]] bool link_connected(int link) const;
  [[nodiscard]] const SoftAp &soft_ap() const { return ap_; }

 private:
  enum class Phase : std::uint8_t { booting, command, data };

  void power_up(Cycles at, bool boot_text);
  void take_command_byte(std::uint8_t byte, Cycles t);
  void take_data_byte(std::uint8_t byte, Cycles t);
  void end_of_line(Cycles t);
  void execute(std::string_view line, Cycles t);

  // The command table (esp_module.cpp) and the commands' work; each returns
  // its reply (the text after the echo).
  struct Commands;
  std::string rst();
  std::string cwmode(std::string_view op, std::string_view args);
  std::string cipmux(std::string_view op, std::string_view args);
  std::string cwsap(std::string_view op, std::string_view args);
  std::string cipserver(std::string_view op, std::string_view args);
  [[nodiscard]] std::string cifsr(std::string_view op) const;
  std::string cipsend(std::string_view op, std::string_view args);
  std::string cipclose(std::string_view op, std::string_view args);
  void restart(Cycles t, bool boot_text);
  void finish_send(Cycles t);

  void reply(std::string text, Cycles at);
  // A client's data for the line, counted against its link's backlog.
  void client_notice(int link, std::string text, Cycles at);
  void send_now(std::string_view text, Cycles at);
  template <typename F>
  void later(Cycles at, F fn);
  [[nodiscard]] bool any_link() const;

  Board &board_;
  EspModuleOptions options_;
  ModuleNetwork *network_ = nullptr;
  // Timers still queued in the board when the model goes, or from before a
  // restart, see these and do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  unsigned epoch_ = 0;

  Phase phase_ = Phase::booting;
  bool echo_ = true;
  // [unverified] a fresh module's mode: soft access point only.
  int mode_ = 2;
  bool mux_ = false;
  bool server_ = false;
  std::uint16_t port_ = kDefaultServerPort;
  SoftAp ap_;
  std::array<bool, kLinks> linked_{};

  // Command parser: bytes before the "AT" head are dropped.
  bool head_ = false;
  std::uint8_t previous_ = 0;
  std::string line_;
  std::size_t line_bytes_ = 0;
  // A line's reply is still being worked out until then: "busy p...".
  Cycles busy_until_ = 0;

  // AT+CIPSEND: its link, the bytes still to come, and what came.
  int send_link_ = -1;
  std::size_t send_left_ = 0;
  std::vector<std::uint8_t> send_data_;
  bool send_failed_ = false;
  // From the end of the data to "SEND OK": "busy s...".
  bool sending_ = false;

  // When the line will have carried everything handed to it so far.
  Cycles tx_free_at_ = 0;
  // Each link's client data not yet out on the line: notices still waiting
  // for their time, and notices on the line with the time their last byte
  // ends.
  struct Backlog {
    std::size_t waiting = 0;
    std::deque<std::pair<Cycles, std::size_t>> on_line;
  };
  std::array<Backlog, kLinks> backlog_{};
};

}  // namespace sim

#endif  // BENCH_SIM_ESP_MODULE_HPP

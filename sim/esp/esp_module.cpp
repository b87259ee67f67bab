#include "sim/esp_module.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace sim {
namespace {

// The module's fixed identity. The soft access point's MAC is the station's
// with the locally administered bit set, as these modules report it.
constexpr std::string_view kStationMac = "18:fe:34:a1:b2:c3";
constexpr std::string_view kApMac = "1a:fe:34:a1:b2:c3";
constexpr std::string_view kApIp = "192.168.4.1";
constexpr std::string_view kDefaultSsid = "ESP_A1B2C3";
// [unverified] the version text; any two lines of this shape do.
constexpr std::string_view kVersion = "AT version:0.21.0.0\r\nSDK version:0.9.5\r\n";

constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";
// The older firmware's answer to a setting it already has.
constexpr std::string_view kNoChange = "no change\r\n\r\nOK\r\n";
constexpr std::string_view kLinkNotValid = "link is not valid\r\n\r\nERROR\r\n";
// The older firmware's prompt: a blank after the ">".
constexpr std::string_view kPrompt = "\r\nOK\r\n> ";
// [unverified] one notice per command line that meets the busy module.
constexpr std::string_view kBusySending = "busy s...\r\n";
constexpr std::string_view kBusyProcessing = "busy p...\r\n";
constexpr std::string_view kReady = "\r\nready\r\n";

constexpr int kMaxSsid = 32;
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 64;
// [unverified] channels 1 to 13, the range allowed nearly everywhere.
constexpr int kMaxChannel = 13;
// [unverified] stations the soft access point admits.
constexpr int kMaxStations = 4;

// The boot ROM talks at 74880 baud.
constexpr Cycles kBootRomCharacter = character_time(74880);

struct Param {
  bool quoted;
  std::string text;
};

// Splits "a","b",1,2 into its parameters. Inside quotes a backslash takes the
// next byte as it is (the module's escape for quote, comma and backslash).
std::optional<std::vector<Param>> split_params(std::string_view args) {
  std::vector<Param> params;
  std::size_t i = 0;
  while (true) {
    Param param{false, {}};
    if (i < args.size() && args[i] == '"') {
      param.quoted = true;
      ++i;
      bool closed = false;
      while (i < args.size()) {
        const char c = args[i++];
        if (c == '\\' && i < args.size()) {
          param.text += args[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          param.text += c;
        }
      }
      if (!closed) {
        return std::nullopt;
      }
    } else {
      while (i < args.size() && args[i] != ',') {
        param.text += args[i++];
      }
    }
    params.push_back(std::move(param));
    if (i == args.size()) {
      return params;
    }
    if (args[i] != ',') {
      return std::nullopt;
    }
    ++i;
  }
}

// A plain decimal number in [low, high]: digits only, no sign, no blanks.
std::optional<int> parse_number(const Param &param, int low, int high) {
  const std::string &text = param.text;
  if (param.quoted || text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> parse_number(std::string_view text, int low, int high) {
  return parse_number(Param{false, std::string(text)}, low, high);
}

bool has_soft_ap(int mode) { return mode == 2 || mode == 3; }
bool has_station(int mode) { return mode == 1 || mode == 3; }

}  // namespace

EspModule::EspModule(Board &board, EspModuleOptions options) : board_(board), options_(options) {
  ap_.ssid = kDefaultSsid;
  board_.attach(Line::module, this);
  power_up(board_.now(), options_.boot_noise);
}

EspModule::~EspModule() { board_.attach(Line::module, nullptr); }

bool EspModule::link_connected(int link) const {
  return link >= 0 && link < kLinks && linked_.at(static_cast<std::size_t>(link));
}

bool EspModule::any_link() const { return std::any_of(linked_.begin(), linked_.end(), [](bool l) { return l; }); }

template <typename F>
void EspModule::later(Cycles at, F fn) {
  board_.call_at(at, [alive = std::weak_ptr<int>(alive_), epoch = epoch_, this, at, fn = std::move(fn)]() mutable {
    if (alive.expired() || epoch != epoch_) {
      return;
    }
    fn(at);
  });
}

void EspModule::send_now(std::string_view text, Cycles at) {
  if (text.empty()) {
    return;
  }
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  board_.send_to_board(Line::module, std::span(bytes, text.size()), at);
  tx_free_at_ = std::max(at, tx_free_at_) + kCharacter * text.size();
}

void EspModule::reply(std::string text, Cycles at) {
  later(at, [this, text = std::move(text)](Cycles when) { send_now(text, when); });
}

void EspModule::client_notice(int link, std::string text, Cycles at) {
  Backlog &backlog = backlog_.at(static_cast<std::size_t>(link));
  backlog.waiting += text.size();
  later(at, [this, &backlog, text = std::move(text)](Cycles when) {
    backlog.waiting -= text.size();
    send_now(text, when);
    while (!backlog.on_line.empty() && backlog.on_line.front().first <= when) {
      backlog.on_line.pop_front();
    }
    backlog.on_line.emplace_back(tx_free_at_, text.size());
  });
}

void EspModule::power_up(Cycles at, bool boot_text) {
  phase_ = Phase::booting;
  Cycles ready_at = at + options_.boot_time;
  if (boot_text) {
    for (unsigned i = 0; i < options_.boot_noise_chars; ++i) {
      board_.send_error_to_board(Line::module, RxError::framing, at + i * kBootRomCharacter);
    }
    tx_free_at_ = std::max(tx_free_at_, at + options_.boot_noise_chars * kBootRomCharacter);
    ready_at = std::max(ready_at, tx_free_at_);
  }
  later(ready_at, [this](Cycles when) {
    phase_ = Phase::command;
    send_now(kReady, when);
  });
}

void EspModule::brown_out(Cycles at) { restart(at, true); }

void EspModule::restart(Cycles t, bool boot_text) {
  // What survives is what the module keeps in flash. The older firmware
  // writes the Wi-Fi mode (AT+CWMODE) and the soft access point's settings
  // (AT+CWSAP) to flash, so both survive [unverified: the newer firmware's
  // plain forms do the same, its _CUR forms don't]. Connection mode
  // (AT+CIPMUX, single after a start [doc]) and the server (AT+CIPSERVER,
  // never stored) are RAM only, and so are the connections; echo is on
  // again, as after power-up [unverified]. Replies not yet sent are lost;
  // bytes already on the line finish.
  ++epoch_;
  if (server_ && network_ != nullptr) {
    network_->stop();
  }
  for (int link = 0; link < kLinks; ++link) {
    if (linked_.at(static_cast<std::size_t>(link)) && network_ != nullptr) {
      network_->close(link);
    }
  }
  linked_.fill(false);
  echo_ = true;
  mux_ = false;
  server_ = false;
  port_ = kDefaultServerPort;
  head_ = false;
  previous_ = 0;
  line_.clear();
  line_bytes_ = 0;
  busy_until_ = 0;
  send_link_ = -1;
  send_left_ = 0;
  send_data_.clear();
  send_failed_ = false;
  sending_ = false;
  backlog_.fill(Backlog{});
  power_up(t, boot_text);
}

void EspModule::on_byte_from_board(std::uint8_t byte, Cycles t) {
  switch (phase_) {
    case Phase::booting:
      break;  // nobody listens yet
    case Phase::command:
      take_command_byte(byte, t);
      break;
    case Phase::data:
      take_data_byte(byte, t);
      break;
  }
}

void EspModule::take_command_byte(std::uint8_t byte, Cycles t) {
  if (echo_) {
    const char c = static_cast<char>(byte);
    send_now(std::string_view(&c, 1), t);
  }
  if (!head_) {
    // Hunt for the "AT" head; a line end without one is an error. [unverified]
    // Bytes before the head are dropped rather than spoiling the line, so
    // the digits of a send that was refused don't block every later command.
    if (previous_ == 'A' && byte == 'T') {
      head_ = true;
      line_ = "AT";
      line_bytes_ = 2;
    } else if (byte == '\n') {
      end_of_line(t);
    }
    previous_ = head_ ? 0 : byte;
    return;
  }
  ++line_bytes_;
  if (byte == '\n') {
    end_of_line(t);
  } else if (line_bytes_ <= kMaxLine) {
    line_ += static_cast<char>(byte);
  }
}

void EspModule::end_of_line(Cycles t) {
  const bool had_head = head_;
  const bool too_long = line_bytes_ > kMaxLine;
  std::string line = std::move(line_);
  line_.clear();
  head_ = false;
  line_bytes_ = 0;
  previous_ = 0;
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }

  if (sending_) {
    send_now(kBusySending, t);
  } else if (t < busy_until_) {
    send_now(kBusyProcessing, t);
  } else if (!had_head || too_long) {
    busy_until_ = t + kReplyDelay;
    reply(std::string(kError), busy_until_);
  } else {
    execute(line, t);
  }
}

// The commands: each with its name after "AT", the parser of the rest of the
// line (its syntax), and its handler (what it does; it returns the reply,
// the text after the echo).
// A line that no row takes is answered ERROR.
struct EspModule::Commands {
  // The rest of a command line after the name, as a parser reads it: the
  // operation ("", "?", "=?" or "=") and, for "=", the arguments after it.
  // The handlers read the members in lambdas, which cppcheck does not follow.
  struct Request {
    // cppcheck-suppress unusedStructMember
    std::string_view op;
    // cppcheck-suppress unusedStructMember
    std::string_view args;
  };
  using Parser = std::optional<Request> (*)(std::string_view rest);
  struct Command {
    std::string_view name;
    Parser parse;
    std::string (*handler)(EspModule &module, const Request &request);
  };

  // A basic command (AT, ATE0, AT+GMR): nothing follows the name.
  static std::optional<Request> basic(std::string_view rest) {
    if (!rest.empty()) {
      return std::nullopt;
    }
    return Request{};
  }
  // An extended command: "+NAME", "+NAME?", "+NAME=?" or "+NAME=args".
  // Anything else after the name makes it another name.
  static std::optional<Request> extended(std::string_view rest) {
    if (!rest.empty() && !rest.starts_with('=') && !rest.starts_with('?')) {
      return std::nullopt;
    }
    if (rest.starts_with('=') && rest != "=?") {
      return Request{"=", rest.substr(1)};
    }
    return Request{rest, {}};
  }

  static constexpr Command kTable[] = {
      {"", basic, [](EspModule &, const Request &) { return std::string(kOk); }},
      {"E0", basic,
       [](EspModule &m, const Request &) {
         m.echo_ = false;
         return std::string(kOk);
       }},
      {"E1", basic,
       [](EspModule &m, const Request &) {
         m.echo_ = true;
         return std::string(kOk);
       }},
      {"+GMR", basic, [](EspModule &, const Request &) { return std::string(kVersion) + std::string(kOk); }},
      {"+RST", basic, [](EspModule &m, const Request &) { return m.rst(); }},
      {"+CWMODE", extended, [](EspModule &m, const Request &r) { return m.cwmode(r.op, r.args); }},
      {"+CIPMUX", extended, [](EspModule &m, const Request &r) { return m.cipmux(r.op, r.args); }},
      {"+CWSAP", extended, [](EspModule &m, const Request &r) { return m.cwsap(r.op, r.args); }},
      {"+CIPSERVER", extended, [](EspModule &m, const Request &r) { return m.cipserver(r.op, r.args); }},
      {"+CIFSR", extended, [](EspModule &m, const Request &r) { return m.cifsr(r.op); }},
      {"+CIPSEND", extended, [](EspModule &m, const Request &r) { return m.cipsend(r.op, r.args); }},
      {"+CIPCLOSE", extended, [](EspModule &m, const Request &r) { return m.cipclose(r.op, r.args); }},
  };
};

void EspModule::execute(std::string_view line, Cycles t) {
  busy_until_ = t + kReplyDelay;
  const std::string_view rest = line.substr(2);  // after "AT"
  std::string answer(kError);
  for (const Commands::Command &command : Commands::kTable) {
    if (!rest.starts_with(command.name)) {
      continue;
    }
    if (const auto request = command.parse(rest.substr(command.name.size()))) {
      answer = command.handler(*this, *request);
      break;
    }
  }
  reply(std::move(answer), busy_until_);
}

// The module restarts once its OK is out; until then it takes nothing.
std::string EspModule::rst() {
  phase_ = Phase::booting;
  later(busy_until_ + kCharacter * kOk.size(), [this](Cycles when) { restart(when, options_.boot_noise); });
  return std::string(kOk);
}

std::string EspModule::cwmode(std::string_view op, std::string_view args) {
  if (op == "?") {
    return "+CWMODE:" + std::to_string(mode_) + "\r\n" + std::string(kOk);
  }
  if (op == "=?") {
    return "+CWMODE:(1-3)\r\n" + std::string(kOk);
  }
  const auto mode = op == "=" ? parse_number(args, 1, 3) : std::nullopt;
  if (!mode) {
    return std::string(kError);
  }
  if (*mode == mode_) {
    return std::string(kNoChange);
  }
  mode_ = *mode;
  return std::string(kOk);
}

std::string EspModule::cipmux(std::string_view op, std::string_view args) {
  if (op == "?") {
    return "+CIPMUX:" + std::to_string(mux_ ? 1 : 0) + "\r\n" + std::string(kOk);
  }
  const auto mux = op == "=" ? parse_number(args, 0, 1) : std::nullopt;
  // Not while connections are open, and not back to one connection while
  // the server runs.
  if (!mux || any_link() || (server_ && *mux == 0)) {
    return std::string(kError);
  }
  mux_ = *mux == 1;
  return std::string(kOk);
}

std::string EspModule::cwsap(std::string_view op, std::string_view args) {
  if (op == "?") {
    if (!has_soft_ap(mode_)) {
      return std::string(kError);
    }
    return "+CWSAP:\"" + ap_.ssid + "\",\"" + ap_.password + "\"," + std::to_string(ap_.channel) + "," +
           std::to_string(ap_.encryption) + "," + std::to_string(ap_.max_connections) + "," +
           std::to_string(ap_.hidden) + "\r\n" + std::string(kOk);
  }
  const auto params = op == "=" ? split_params(args) : std::nullopt;
  if (!params || params->size() < 4 || params->size() > 6 || !has_soft_ap(mode_)) {
    return std::string(kError);
  }
  const Param &ssid = (*params)[0];
  const Param &password = (*params)[1];
  const auto channel = parse_number((*params)[2], 1, kMaxChannel);
  const auto encryption = parse_number((*params)[3], 0, 4);
  const auto max_connections =
      params->size() > 4 ? parse_number((*params)[4], 1, kMaxStations) : std::optional<int>(kMaxStations);
  const auto hidden = params->size() > 5 ? parse_number((*params)[5], 0, 1) : std::optional<int>(0);
  if (!ssid.quoted || !password.quoted || ssid.text.empty() || ssid.text.size() > kMaxSsid || !channel ||
      !encryption || !max_connections || !hidden) {
    return std::string(kError);
  }
  // WEP is not offered; the WPA kinds need a real password. An open network
  // takes an empty one.
  if (*encryption == 1 ||
      (*encryption != 0 && (password.text.size() < kMinPassword || password.text.size() > kMaxPassword))) {
    return std::string(kError);
  }
  ap_ = SoftAp{ssid.text, password.text, *channel, *encryption, *max_connections, *hidden};
  return std::string(kOk);
}

std::string EspModule::cipserver(std::string_view op, std::string_view args) {
  const auto params = op == "=" ? split_params(args) : std::nullopt;
  if (!params || params->empty() || params->size() > 2) {
    return std::string(kError);
  }
  const auto on = parse_number((*params)[0], 0, 1);
  if (!on) {
    return std::string(kError);
  }
  if (*on == 0) {
    if (params->size() != 1) {
      return std::string(kError);
    }
    if (server_ && network_ != nullptr) {
      network_->stop();
    }
    server_ = false;
    return std::string(kOk);
  }
  const auto port = params->size() == 2 ? parse_number((*params)[1], 1, 65535)
                                         : std::optional<int>(kDefaultServerPort);
  if (!mux_ || !port) {
    return std::string(kError);
  }
  if (server_) {
    return std::string(kNoChange);
  }
  const auto wanted = static_cast<std::uint16_t>(*port);
  if (network_ != nullptr && !network_->listen(wanted)) {
    return std::string(kError);
  }
  server_ = true;
  port_ = wanted;
  return std::string(kOk);
}

std::string EspModule::cifsr(std::string_view op) const {
  if (!op.empty()) {
    return std::string(kError);
  }
  std::string answer;
  if (has_soft_ap(mode_)) {
    answer += "+CIFSR:APIP,\"" + std::string(kApIp) + "\"\r\n";
    answer += "+CIFSR:APMAC,\"" + std::string(kApMac) + "\"\r\n";
  }
  if (has_station(mode_)) {
    // Not joined to any network: no address yet.
    answer += "+CIFSR:STAIP,\"0.0.0.0\"\r\n";
    answer += "+CIFSR:STAMAC,\"" + std::string(kStationMac) + "\"\r\n";
  }
  return answer + std::string(kOk);
}

std::string EspModule::cipsend(std::string_view op, std::string_view args) {
  const auto params = op == "=" ? split_params(args) : std::nullopt;
  // Multiple connections name the link; a single connection does not.
  if (!params || params->size() != (mux_ ? 2U : 1U)) {
    return std::string(kError);
  }
  const auto link = mux_ ? parse_number((*params)[0], 0, kLinks - 1) : std::optional<int>(0);
  const auto length = parse_number(params->back(), 1, static_cast<int>(kMaxSend));
  if (!link || !length) {
    return std::string(kError);
  }
  // No outgoing connections are modelled, so a single connection never is.
  if (!mux_ || !link_connected(*link)) {
    return std::string(kLinkNotValid);
  }
  // [unverified] the data starts right after the line end, before the prompt
  // has gone out.
  phase_ = Phase::data;
  send_link_ = *link;
  send_left_ = static_cast<std::size_t>(*length);
  send_data_.clear();
  send_data_.reserve(send_left_);
  send_failed_ = false;
  return std::string(kPrompt);
}

std::string EspModule::cipclose(std::string_view op, std::string_view args) {
  const auto link = op == "=" ? parse_number(args, 0, kLinks - 1) : std::nullopt;
  if (!mux_ || !link) {
    return std::string(kError);
  }
  if (!link_connected(*link)) {
    return std::string(kLinkNotValid);
  }
  linked_.at(static_cast<std::size_t>(*link)) = false;
  if (network_ != nullptr) {
    network_->close(*link);
  }
  return std::to_string(*link) + ",CLOSED\r\n" + std::string(kOk);
}

void EspModule::take_data_byte(std::uint8_t byte, Cycles t) {
  send_data_.push_back(byte);
  if (--send_left_ != 0) {
    return;
  }
  phase_ = Phase::command;
  sending_ = true;
  later(t + kReplyDelay, [this](Cycles when) {
    send_now("\r\nRecv " + std::to_string(send_data_.size()) + " bytes\r\n", when);
    if (!send_failed_ && link_connected(send_link_)) {
      if (network_ != nullptr) {
        network_->send(send_link_, send_data_);
      }
    } else {
      send_failed_ = true;
    }
    later(when + kSendTime, [this](Cycles end) { finish_send(end); });
  });
}

void EspModule::finish_send(Cycles t) {
  const bool ok = !send_failed_ && link_connected(send_link_);
  send_now(ok ? "\r\nSEND OK\r\n" : "\r\nSEND FAIL\r\n", t);
  sending_ = false;
  send_link_ = -1;
  send_data_.clear();
  send_failed_ = false;
}

}  // namespace sim

#include "sim/esp_module.hpp"

#include <algorithm>
#include <string>

// The Wi-Fi module model's network side: the connections its server
// accepted, as the network reports them, and how much client data each link
// takes. Client data reaches the line as "+IPD" notices; a link whose
// notices back up beyond kMaxBacklog takes no more until the line has
// carried them.
namespace sim {

int EspModule::on_client_connected() {
  if (!ready() || !server_) {
    return -1;
  }
  auto *const free_link = std::find(linked_.begin(), linked_.end(), false);
  if (free_link == linked_.end()) {
    return -1;
  }
  *free_link = true;
  const auto link = static_cast<int>(free_link - linked_.begin());
  reply(std::to_string(link) + ",CONNECT\r\n", board_.now() + kNoticeDelay);
  return link;
}

void EspModule::on_client_data(int link, std::span<const std::uint8_t> data) {
  if (!link_connected(link) || data.empty()) {
    return;
  }
  for (std::size_t at = 0; at < data.size(); at += kMaxIpd) {
    const auto chunk = data.subspan(at, std::min(kMaxIpd, data.size() - at));
    std::string notice = "\r\n+IPD," + std::to_string(link) + "," + std::to_string(chunk.size()) + ":";
    notice.append(chunk.begin(), chunk.end());
    client_notice(link, std::move(notice), board_.now() + kNoticeDelay);
  }
}

void EspModule::on_client_closed(int link) {
  if (!link_connected(link)) {
    return;
  }
  linked_.at(static_cast<std::size_t>(link)) = false;
  if (link == send_link_) {
    send_failed_ = true;
  }
  reply(std::to_string(link) + ",CLOSED\r\n", board_.now() + kNoticeDelay);
}

std::size_t EspModule::client_data_room(int link) const {
  if (link < 0 || link >= kLinks) {
    return 0;
  }
  const Backlog &backlog = backlog_.at(static_cast<std::size_t>(link));
  const Cycles now = board_.now();
  std::size_t waiting = backlog.waiting;
  for (const auto &[end, size] : backlog.on_line) {
    // A notice's bytes go out one after the other, the last at `end`.
    if (end > now) {
      waiting += std::min(size, static_cast<std::size_t>((end - now) / kCharacter));
    }
  }
  return waiting >= kMaxBacklog ? 0 : kMaxBacklog - waiting;
}

}  // namespace sim

/*
 * Announces a server on the local network over mDNS and keeps at most one current responder for
 * it. Starting turns the server's details into a size-limited description, launches a responder
 * with it and swaps that in for the previous one. Stopping, also done on destruction, takes the
 * responder out. The mutex guards only that pointer, so responders start and end outside the lock.
 */
#include <mutex>

#include "lan/discovery/dns.hpp"
#include "lan/discovery/links.hpp"
#include "lan/discovery/mdns.hpp"
#include "lan/discovery/responder.hpp"
#include "shell/log.hpp"
#include "shell/netconf.hpp"

namespace lan::discovery {

// Shortens only the head, in bytes; the tail stays whole and must itself fit the limit. With head
// "Café Nord", tail " (1)" and limit 8, n starts at 4, inside the two-byte é, and backs off to 3,
// giving "Caf (1)".
std::string fit_label(std::string_view head, std::string_view tail, std::size_t limit) {
  if (head.size() + tail.size() <= limit) return std::string(head) + std::string(tail);
  std::size_t n = limit > tail.size() ? limit - tail.size() : 0;
  // Back off over continuation bytes (10xxxxxx) to the start of a character.
  while (n > 0 && (static_cast<unsigned char>(head[n]) & 0xC0) == 0x80) --n;
  while (n > 0 && head[n - 1] == ' ') --n;
  return std::string(head.substr(0, n)) + std::string(tail);
}

ServiceDescription describe(const AdvertiseInfo& info) {
  const std::string short_id = info.server_id.substr(0, 8);
  ServiceDescription d;
  d.instance = fit_label(info.branch_name, " (" + short_id + ")", kMaxInstanceBytes);
  d.host_label = "kavrel-cashier-" + short_id;
  d.port = info.port;
  const std::string bn = fit_label(info.branch_name, "", kMaxTxtPropertyBytes - 3);  // after "bn="
  d.txt = {{"v", kTxtVersion}, {"sid", info.server_id}, {"bn", bn}, {"tls", info.tls ? "1" : "0"}};
  // Without a branch id the key is left out, not sent empty.
  if (info.branch_id) d.txt.emplace_back("bid", *info.branch_id);
  return d;
}

std::string full_name(const std::string& instance, const std::string& service_type) {
  // The instance is one element, so dots in a branch name do not split it.
  dns::Name n{instance};
  auto svc = dns::parse_name(service_type);
  n.insert(n.end(), svc.begin(), svc.end());
  return dns::name_text(n);
}

namespace {

class MdnsAdvertiser final : public Advertiser {
 public:
  explicit MdnsAdvertiser(MdnsOptions options) : options_(std::move(options)) {}
  ~MdnsAdvertiser() override { stop(); }

  shell::Result<void> start(const AdvertiseInfo& info) override {
    const auto d = describe(info);
    auto log = shell::log::get("app_lib::lan::discovery");
    const auto allowed = options_.allowed_interfaces ? options_.allowed_interfaces() : shell::net::lan_interfaces();
    if (allowed.empty()) {
      // Nothing may be sent anywhere: no responder at all.
      stop();
      log->info("[lan] mDNS is off: no network interface is allowed (TILL_LAN_INTERFACES is empty)");
      return {};
    }
    auto r = Responder::start(d, options_);
    // On failure the earlier responder stays in place and keeps running.
    if (!r) return std::move(r).take_error();
    // Declared outside the lock's block, so the replaced responder is destroyed on return, after
    // the new one has started.
    std::unique_ptr<Responder> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(responder_);
      responder_ = std::move(*r);
    }
    std::string names;
    for (const auto& l : usable_links(options_)) names += (names.empty() ? "" : ", ") + l.name;
    if (names.empty())
      log->info("[lan] advertising {} on port {} once an allowed interface is up (none is yet)", full_name(d.instance),
                d.port);
    else
      log->info("[lan] advertising {} on port {} on [{}]", full_name(d.instance), d.port, names);
    return {};
  }

  // Withdraws the registration: the responder says goodbye before its thread ends.
  void stop() override {
    // Outlives the lock, so the mutex is free during the goodbye; a repeated call just moves a
    // null pointer.
    std::unique_ptr<Responder> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(responder_);
    }
  }

 private:
  MdnsOptions options_;
  std::mutex mutex_;
  std::unique_ptr<Responder> responder_;
};

}  // namespace

std::shared_ptr<Advertiser> mdns_advertiser(MdnsOptions options) { return std::make_shared<MdnsAdvertiser>(std::move(options)); }

}  // namespace lan::discovery

// What answers at one printer address now, told without a scan: the check a saved printer gets
// before a job, so that a ticket never goes to another printer that took its address.
#include <charconv>

#include "printer_discovery/discovery.hpp"
#include "shell/netconf.hpp"

namespace printer_discovery {

namespace {

struct TcpAddress {
  Ipv4 ip = 0;
  std::uint16_t port = 9100;
};

// "tcp://a.b.c.d" with an optional ":port".
std::optional<TcpAddress> parse_tcp(std::string_view address) {
  if (!address.starts_with("tcp://")) return std::nullopt;
  std::string_view rest = address.substr(6);
  TcpAddress out;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view p = rest.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (ec != std::errc() || end != p.data() + p.size() || value == 0 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
    rest = rest.substr(0, colon);
  }
  auto ip = parse_ipv4(rest);
  if (!ip) return std::nullopt;
  out.ip = *ip;
  return out;
}

shell::Json opt(const std::optional<std::string>& v) { return v ? shell::Json(*v) : shell::Json(nullptr); }

}  // namespace

shell::Json printer_identity(const std::string& address, const Options& options) {
  shell::Json r;
  r["address"] = address;
  if (auto tcp = parse_tcp(address)) {
    r["kind"] = "tcp";
    auto mac = [&]() -> std::optional<std::string> {
      const ArpMap arp = read_arp_table();
      auto m = arp.find(tcp->ip);
      return m == arp.end() ? std::nullopt : std::optional<std::string>(m->second);
    };
    auto found = mac();
    shell::Json present = found ? shell::Json(true) : shell::Json(nullptr);
    if (!found) {
      // No neighbour entry (it aged out, or the link went down): one probe fills it, sent only by
      // an interface the LAN setting lists, as the scan's are.
      const InterfaceFilter allowed =
          options.allowed ? options.allowed : InterfaceFilter([](std::string_view n) { return shell::net::lan_interface_allowed(n); });
      auto via = kernel_routes(interface_addresses())(tcp->ip);
      if (via && allowed(*via)) {
        ProbeOptions probe = options.probe;
        probe.port = tcp->port;
        const bool answered = probe_hosts({{tcp->ip, *via}}, probe).front();
        present = answered;
        // A refused connection still came back from the MAC that holds the address.
        found = mac();
      }
    }
    r["present"] = present;
    r["mac"] = opt(found);
    return r;
  }
  if (address.starts_with("usb://")) {
    r["kind"] = "usb";
    r["present"] = false;
    auto printers = enumerate_usb_printers(options.sysfs_root);
    if (!printers) {
      r["present"] = nullptr;
      r["error"] = printers.error();
      return r;
    }
    for (const auto& p : *printers) {
      if (p.address != address) continue;
      r["present"] = true;
      r["vid"] = p.vid;
      r["pid"] = p.pid;
      r["serial"] = opt(p.serial);
      r["location"] = opt(p.location);
    }
    return r;
  }
  r["kind"] = nullptr;
  r["present"] = nullptr;
  return r;
}

}  // namespace printer_discovery

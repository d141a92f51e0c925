#include "printer_discovery/discovery.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "shell/netconf.hpp"

namespace printer_discovery {

shell::Json discover_printers(const std::vector<std::string>& extra_hosts, const Options& options, ProbeStats* stats) {
  raise_descriptor_limit();
  const InterfaceFilter allowed =
      options.allowed ? options.allowed : InterfaceFilter([](std::string_view n) { return shell::net::lan_interface_allowed(n); });

  const auto addresses = interface_addresses();
  const auto subnets = scan_subnets(addresses, allowed);
  const auto targets = host_list(subnets, parse_extra_hosts(extra_hosts), kernel_routes(addresses), allowed);
  // A scan soon after another finds the addresses of the last one still being looked up: the
  // kernel holds this scan's probes to them and fails them all when that lookup gives up, a
  // printer that has come up meanwhile among them. Such a scan first lets those lookups end.
  std::vector<std::string> names;
  for (const auto& t : targets)
    if (std::find(names.begin(), names.end(), t.interface) == names.end()) names.push_back(t.interface);
  const auto give_up = std::chrono::steady_clock::now() + neighbour_lookup_time(names) + std::chrono::milliseconds(200);
  for (;;) {
    const auto pending = unresolved_neighbours();
    const bool waits = std::any_of(targets.begin(), targets.end(), [&](const ProbeTarget& t) {
      return std::find(pending.begin(), pending.end(), t.ip) != pending.end();
    });
    if (!waits || std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto responded = probe_hosts(targets, options.probe, stats);
  std::vector<Ipv4> found;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (responded[i]) found.push_back(targets[i].ip);
  std::sort(found.begin(), found.end());

  // After the probes: their connects have just refreshed the neighbour entries.
  const ArpMap arp = read_arp_table();
  const auto networks = format_scanned_networks(subnets);

  shell::Json warnings = shell::Json::array();
  shell::Json usb = shell::Json::array();
  try {
    auto printers = enumerate_usb_printers(options.sysfs_root);
    if (printers) usb = usb_printer_records(*printers);
    else warnings.push_back("USB scan failed: " + printers.error());
  } catch (const std::exception& e) {
    warnings.push_back(std::string("USB scan failed: ") + e.what());
  }

  shell::Json result;
  result["network"] = network_printer_records(found, arp, options.probe.port);
  result["usb"] = std::move(usb);
  result["scanned_networks"] = networks;
  result["direct_cable"] = std::any_of(networks.begin(), networks.end(), [](const std::string& n) { return n.starts_with("169.254."); });
  result["warnings"] = std::move(warnings);
  return result;
}

}  // namespace printer_discovery

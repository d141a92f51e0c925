#include "printer_discovery/discovery.hpp"

#include <algorithm>
#include <exception>

#include "shell/netconf.hpp"

namespace printer_discovery {

shell::Json discover_printers(const std::vector<std::string>& extra_hosts, const Options& options, ProbeStats* stats) {
  raise_descriptor_limit();
  const InterfaceFilter allowed =
      options.allowed ? options.allowed : InterfaceFilter([](std::string_view n) { return shell::net::lan_interface_allowed(n); });

  const auto addresses = interface_addresses();
  const auto subnets = scan_subnets(addresses, allowed);
  const auto targets = host_list(subnets, parse_extra_hosts(extra_hosts), kernel_routes(addresses), allowed);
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

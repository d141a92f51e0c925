#pragma once
// Finding the receipt printers the till can reach: hosts that accept TCP on port 9100 in the
// till's own private /24 networks and at extra addresses the caller names, and USB printers.
//
// Only interfaces that the LAN interface setting lists (shell::net) are scanned, and every probe
// is bound to its interface, so nothing goes out anywhere the till was not told about. The number
// of probes in flight is bounded, so a scan never runs out of descriptors and silently drops
// printers. USB printers are read from sysfs (udevd may be absent): the printer class's lpN nodes
// with their vendor and product ids, serial and a stable port path as the location.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace printer_discovery {

using Ipv4 = std::uint32_t;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d

// Dotted decimal, four parts, no leading zeros; nothing else reads as an address.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::string format_ipv4(Ipv4 ip);

// One IPv4 address of an interface, as getifaddrs lists them.
struct InterfaceAddress {
  std::string interface;
  Ipv4 address = 0;
  bool up = true;
};
std::vector<InterfaceAddress> interface_addresses();

// A /24 to scan (prefix.1 to prefix.254) and the till's own address on it.
struct ScanSubnet {
  std::array<std::uint8_t, 3> prefix{};
  Ipv4 own = 0;
  std::string interface;
  bool operator==(const ScanSubnet&) const = default;
};

using InterfaceFilter = std::function<bool(std::string_view)>;

// Names of virtual adapters that are never scanned (container bridges, VPNs, hypervisors).
bool virtual_interface_name(std::string_view name);
// The subnets of these addresses: loopback, down and virtual interfaces, interfaces the filter
// refuses and public addresses left out; 169.254.x.y scans 169.254.100.0/24; the first address
// on a prefix wins.
std::vector<ScanSubnet> scan_subnets(const std::vector<InterfaceAddress>& addresses, const InterfaceFilter& allowed);

// The extra hosts that read as IPv4 addresses (blanks trimmed), in order; the rest dropped.
std::vector<Ipv4> parse_extra_hosts(const std::vector<std::string>& texts);

// One host to probe and the interface its probe is bound to.
struct ProbeTarget {
  Ipv4 ip = 0;
  std::string interface;
  bool operator==(const ProbeTarget&) const = default;
};
// The interface the route to ip leaves by (asked of the kernel without sending anything).
using RouteLookup = std::function<std::optional<std::string>(Ipv4)>;
RouteLookup kernel_routes(const std::vector<InterfaceAddress>& addresses);

// Each subnet's hosts in ascending order less its own address, then the extra hosts (less
// 127.x.y.z, 0.0.0.0 and repeats) whose route leaves by an interface the filter allows.
std::vector<ProbeTarget> host_list(const std::vector<ScanSubnet>& subnets, const std::vector<Ipv4>& extra,
                                   const RouteLookup& route, const InterfaceFilter& allowed);

struct ProbeOptions {
  std::chrono::milliseconds timeout{700};  // from the start of each attempt
  std::size_t max_in_flight = 512;         // 0: no bound
  std::uint16_t port = 9100;
};
struct ProbeStats {
  std::size_t probes = 0;
  std::size_t peak_in_flight = 0;
  std::size_t deferred = 0;  // starts put off until a probe ended, for want of a descriptor
  std::size_t not_started = 0;
};
// Whether each target accepted a connection within the time-out (closed at once, nothing sent).
std::vector<bool> probe_hosts(const std::vector<ProbeTarget>& targets, const ProbeOptions& options,
                              ProbeStats* stats = nullptr);

// The addresses whose neighbour entry is still being looked up (an earlier probe's ARP requests
// unanswered so far), in the calling thread's network namespace; empty when the table cannot be
// read. A probe sent to one of them is held by the kernel and fails when that lookup gives up.
std::vector<Ipv4> unresolved_neighbours();
// The longest the kernel looks an address up on these interfaces (mcast_solicit requests,
// retrans_time_ms apart), at most a few seconds.
std::chrono::milliseconds neighbour_lookup_time(const std::vector<std::string>& interfaces);

// IPv4 address -> MAC ("00:11:22:aa:bb:cc").
using ArpMap = std::map<Ipv4, std::string>;
// Any table of lines with an address and a MAC (/proc/net/arp, or arp -a): per line the first
// token that is an address and the first that is a MAC (six parts split at '-' or ':', twelve
// hexadecimal digits, not all zero); a later line for an address wins.
ArpMap parse_arp_table(std::string_view text);
// The calling thread's network namespace's neighbour table.
ArpMap read_arp_table();

struct UsbPrinter {
  std::string address;  // "usb:///dev/usb/lpN", what the USB transport opens
  std::string vid, pid;
  std::optional<std::string> serial;
  std::optional<std::string> location;  // the port path: stays the same across replugs
  bool operator==(const UsbPrinter&) const = default;
};
// The serial when it is a real one: not empty, no '&', more than three characters, not only
// '0's and 'f's, not a placeholder ("serial", "123456789", "0123456789", "000000000001").
std::optional<std::string> usable_serial(std::string_view candidate);
shell::Result<std::vector<UsbPrinter>> enumerate_usb_printers(const std::string& sysfs_root = "/sys");

shell::Json network_printer_records(const std::vector<Ipv4>& responding, const ArpMap& arp, std::uint16_t port = 9100);
shell::Json usb_printer_records(const std::vector<UsbPrinter>& printers);
std::vector<std::string> format_scanned_networks(const std::vector<ScanSubnet>& subnets);

struct Options {
  ProbeOptions probe;
  std::string sysfs_root = "/sys";
  InterfaceFilter allowed;  // empty: the LAN interface setting
};
// The command's whole result: network, usb, scanned_networks, direct_cable, warnings.
shell::Json discover_printers(const std::vector<std::string>& extra_hosts, const Options& options = {},
                              ProbeStats* stats = nullptr);

// What answers at one address now, without a scan (the check of a saved printer before a job):
// {address, kind "tcp", present, mac}: the MAC the neighbour table holds for the IP (null when
//   none); with no entry, one probe by a listed interface fills it (present: whether it accepted
//   the connection, null when no probe could be sent);
// {address, kind "usb", present, vid, pid, serial, location}: the printer at that node in sysfs;
// {address, kind null, present null} for any other address.
shell::Json printer_identity(const std::string& address, const Options& options = {});

// Raises the soft limit on open descriptors towards the hard one (at most 65536); never lowers it.
void raise_descriptor_limit();

}  // namespace printer_discovery

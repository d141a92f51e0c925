#pragma once
// The till's private LAN IPv4 addresses on adapters that are not virtual, ascending, no repeats.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lan {

struct InterfaceAddress {
  std::string name;      // the adapter's display name
  std::uint32_t ipv4 = 0;  // host order; 0 for a non-IPv4 entry
  bool is_ipv4 = false;
  std::uint32_t netmask = 0;  // host order, IPv4 entries only
  unsigned index = 0;         // the kernel's interface index
  bool up = false;            // up and able to multicast
  bool carrier = false;       // and its link is there (a cable in, the switch port up)
};

bool is_virtual_adapter(std::string_view name);
std::optional<std::uint32_t> private_lan_ipv4(const InterfaceAddress& a);
std::vector<std::uint32_t> filter_lan_ipv4(const std::vector<InterfaceAddress>& list);
// Every interface address as the operating system lists it; empty when the list cannot be had.
std::vector<InterfaceAddress> list_interface_addresses();
std::vector<std::uint32_t> lan_ipv4_addrs();
// The LAN addresses (as above) of the named interfaces that are up, ascending: where mDNS
// advertises the hub and where the hub listens.
std::vector<std::uint32_t> lan_ipv4_on(const std::vector<InterfaceAddress>& list, const std::vector<std::string>& names);
std::string dotted(std::uint32_t ipv4);
// Dotted decimal, four parts, no leading zeros; nothing else reads as an address.
std::optional<std::uint32_t> parse_dotted(std::string_view text);
// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool private_ipv4_range(std::uint32_t ipv4);
// The hub's listening addresses that a phone on a shop's network can reach: loopback left out,
// the wildcard spelt out as the machine's LAN addresses; ascending. And whether one is private.
std::vector<std::string> reachable_addresses(const std::vector<std::string>& listening);
bool serves_shop_network(const std::vector<std::string>& reachable);

}  // namespace lan

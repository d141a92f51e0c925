#include "lan/mod/addrs.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace lan {

bool is_virtual_adapter(std::string_view name) {
  std::string n(name);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* starts[] = {"docker", "br-",    "veth", "virbr",     "vmnet",  "vboxnet", "tun",
                                 "tap",    "wg",     "zt",   "tailscale", "podman", "cni",     "flannel"};
  static const char* contains[] = {"virtualbox", "vmware", "hyper-v", "vethernet"};
  for (const char* s : starts)
    if (n.rfind(s, 0) == 0) return true;
  for (const char* s : contains)
    if (n.find(s) != std::string::npos) return true;
  return false;
}

std::optional<std::uint32_t> private_lan_ipv4(const InterfaceAddress& a) {
  if (!a.is_ipv4) return std::nullopt;
  const std::uint32_t ip = a.ipv4;
  if ((ip >> 24) == 127) return std::nullopt;
  if (is_virtual_adapter(a.name)) return std::nullopt;
  const bool ten = (ip >> 24) == 10;
  const bool one72 = (ip >> 20) == ((172u << 4) | 1u);  // 172.16.0.0/12
  const bool one92 = (ip >> 16) == ((192u << 8) | 168u);
  if (ten || one72 || one92) return ip;
  return std::nullopt;
}

std::vector<std::uint32_t> filter_lan_ipv4(const std::vector<InterfaceAddress>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& a : list)
    if (auto ip = private_lan_ipv4(a)) out.push_back(*ip);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> list;
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return list;
  for (ifaddrs* p = head; p; p = p->ifa_next) {
    if (!p->ifa_addr) continue;
    InterfaceAddress a;
    a.name = p->ifa_name ? p->ifa_name : "";
    a.index = p->ifa_name ? ::if_nametoindex(p->ifa_name) : 0;
    a.up = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_MULTICAST);
    a.carrier = a.up && (p->ifa_flags & IFF_RUNNING);
    if (p->ifa_addr->sa_family == AF_INET) {
      a.is_ipv4 = true;
      a.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
      if (p->ifa_netmask) a.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr);
    }
    list.push_back(std::move(a));
  }
  ::freeifaddrs(head);
  return list;
}

std::vector<std::uint32_t> lan_ipv4_addrs() { return filter_lan_ipv4(list_interface_addresses()); }

std::vector<std::uint32_t> lan_ipv4_on(const std::vector<InterfaceAddress>& list, const std::vector<std::string>& names) {
  std::vector<InterfaceAddress> on;
  for (const auto& a : list)
    if (a.up && a.index != 0 && std::find(names.begin(), names.end(), a.name) != names.end()) on.push_back(a);
  return filter_lan_ipv4(on);
}

std::string dotted(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

}  // namespace lan

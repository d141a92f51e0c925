/*
 * Turns the machine's interface list into sorted, duplicate-free private IPv4 addresses, and
 * converts between dotted text and numbers. Addresses are held as 32-bit values in host byte
 * order, so a plain shift reaches an octet and numeric sorting follows dotted order. Enumeration
 * feeds a per-address filter that drops loopback, virtual adapters and public ranges. The text
 * functions build on the same pieces to work out which listening addresses other hosts could use.
 */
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
  // Prefixes match only at the start of the lowercased name: "br-1a2b" counts as virtual, while a
  // plain bridge "br0" does not, because the hyphen is part of the prefix.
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
  if (private_ipv4_range(ip)) return ip;
  return std::nullopt;
}

bool private_ipv4_range(std::uint32_t ip) {
  const bool ten = (ip >> 24) == 10;
  // The top 12 bits are compared: 172.16 through 172.31 all shift down to 0xAC1, while 172.32
  // gives 0xAC2 and fails.
  const bool one72 = (ip >> 20) == ((172u << 4) | 1u);  // 172.16.0.0/12
  const bool one92 = (ip >> 16) == ((192u << 8) | 168u);
  return ten || one72 || one92;
}

std::vector<std::uint32_t> filter_lan_ipv4(const std::vector<InterfaceAddress>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& a : list)
    if (auto ip = private_lan_ipv4(a)) out.push_back(*ip);
  // Sorting must come first, since std::unique removes only adjacent duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> list;
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return list;
  for (ifaddrs* p = head; p; p = p->ifa_next) {
    // getifaddrs may report an interface with no address; reading sa_family there would
    // dereference null.
    if (!p->ifa_addr) continue;
    InterfaceAddress a;
    a.name = p->ifa_name ? p->ifa_name : "";
    // Index 0 means the name is absent or could not be resolved, and lan_ipv4_on rejects such
    // entries.
    a.index = p->ifa_name ? ::if_nametoindex(p->ifa_name) : 0;
    // An interface without multicast is recorded as not up, even if the system has it running, and
    // carrier then is false too.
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

namespace lan {

std::optional<std::uint32_t> parse_dotted(std::string_view text) {
  std::uint32_t out = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    std::uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) v = v * 10 + static_cast<std::uint32_t>(text[i++] - '0');
    // Rejects an empty part, a value above 255 and a leading zero, so "0" passes but "01" does
    // not. The three-digit limit keeps v at 999 or less; a fourth digit fails the next dot or end
    // check.
    if (i == start || v > 255 || (i - start > 1 && text[start] == '0')) return std::nullopt;
    out = out << 8 | v;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::vector<std::string> reachable_addresses(const std::vector<std::string>& listening) {
  std::vector<std::uint32_t> ips;
  for (const auto& a : listening) {
    // The wildcard is not an address a peer can dial, so it expands to this host's private
    // addresses. Explicit entries may be public; loopback and text that is not dotted IPv4 are
    // dropped.
    if (a == "0.0.0.0") {
      for (auto ip : lan_ipv4_addrs()) ips.push_back(ip);
      continue;
    }
    auto ip = parse_dotted(a);
    if (ip && (*ip >> 24) != 127) ips.push_back(*ip);
  }
  std::sort(ips.begin(), ips.end());
  ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
  std::vector<std::string> out;
  for (auto ip : ips) out.push_back(dotted(ip));
  return out;
}

bool serves_shop_network(const std::vector<std::string>& reachable) {
  // An empty list gives false, and a list holding only public addresses does too.
  return std::any_of(reachable.begin(), reachable.end(), [](const std::string& a) {
    auto ip = parse_dotted(a);
    return ip && private_ipv4_range(*ip);
  });
}

}  // namespace lan

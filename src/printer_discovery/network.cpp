// Addresses, subnets, the host list and the neighbour table.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "printer_discovery/discovery.hpp"

namespace printer_discovery {

// Gives the address in host byte order, so the other functions here can shift out octets and add
// host numbers with plain arithmetic. Surrounding blanks make it fail, which is why
// parse_extra_hosts trims first.
std::optional<Ipv4> parse_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  in_addr a{};
  // A string_view need not end in a null byte and inet_pton needs one, hence the copy.
  std::string s(text);
  // inet_pton takes exactly four decimal parts and refuses leading zeros.
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string format_ipv4(Ipv4 ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;  // an unreadable list scans nothing
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs can list an interface without an address, so the pointer is tested before its
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // An interface with several IPv4 addresses gives one entry for each. Down interfaces are kept
    // with up set to false; scan_subnets is what drops them.
    out.push_back({i->ifa_name, ntohl(sin->sin_addr.s_addr), (i->ifa_flags & IFF_UP) != 0});
  }
  ::freeifaddrs(list);
  return out;
}

// Compares in lower case. The first list must match at the start of the name, so "tun0" matches
// but "mytun" does not; the second may match anywhere, as in "vEthernet (WSL)".
bool virtual_interface_name(std::string_view name) {
  std::string l(name);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const char* prefixes[] = {"docker", "br-", "veth", "virbr", "vmnet", "vboxnet", "tun",
                                   "tap",    "wg",  "zt",   "tailscale", "podman", "cni", "flannel"};
  static const char* parts[] = {"vethernet", "virtualbox", "vmware", "hyper-v", "wsl", "loopback"};
  for (const char* p : prefixes)
    if (l.starts_with(p)) return true;
  for (const char* p : parts)
    if (l.find(p) != std::string::npos) return true;
  return false;
}

std::vector<ScanSubnet> scan_subnets(const std::vector<InterfaceAddress>& addresses, const InterfaceFilter& allowed) {
  std::vector<ScanSubnet> out;
  for (const auto& a : addresses) {
    const unsigned o1 = a.address >> 24, o2 = (a.address >> 16) & 255, o3 = (a.address >> 8) & 255;
    if (o1 == 127) continue;
    // A down interface has no route of its own: its probes would leave by another one.
    if (!a.up || virtual_interface_name(a.interface) || !allowed(a.interface)) continue;
    std::array<std::uint8_t, 3> prefix{};
    if (o1 == 169 && o2 == 254) prefix = {169, 254, 100};
    else if (o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168))
      prefix = {static_cast<std::uint8_t>(o1), static_cast<std::uint8_t>(o2), static_cast<std::uint8_t>(o3)};
    else
      continue;  // public networks are never scanned
    // The first address seen for a prefix wins. A second interface on the same /24 is not scanned
    // separately, and its address is not recorded as own.
    if (std::any_of(out.begin(), out.end(), [&](const ScanSubnet& s) { return s.prefix == prefix; })) continue;
    out.push_back({prefix, a.address, a.interface});
  }
  return out;
}

// Blank or malformed entries are dropped silently and duplicates are kept; host_list removes
// those.
std::vector<Ipv4> parse_extra_hosts(const std::vector<std::string>& texts) {
  std::vector<Ipv4> out;
  for (const auto& t : texts) {
    std::string_view s = t;
    const char* ws = " \t\n\v\f\r";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) continue;
    // A character other than a blank is known to exist here, so the second search cannot fail.
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
    if (auto ip = parse_ipv4(s)) out.push_back(*ip);
  }
  return out;
}

// The returned function holds its own copy of the addresses, so it may outlive the argument but
// does not notice later interface changes. It asks the kernel which source address it would use
// for a destination, then finds the interface carrying that address.
RouteLookup kernel_routes(const std::vector<InterfaceAddress>& addresses) {
  return [addresses](Ipv4 ip) -> std::optional<std::string> {
    // Connecting a UDP socket only looks the route up; nothing is sent.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9100);
    to.sin_addr.s_addr = htonl(ip);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    bool routed = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&from), &len) == 0;
    ::close(s);
    if (!routed) return std::nullopt;
    const Ipv4 source = ntohl(from.sin_addr.s_addr);
    for (const auto& a : addresses)
      if (a.address == source && (source >> 24) != 127) return a.interface;
    return std::nullopt;
  };
}

// Subnet hosts come first, in the order of the subnets, followed by the extra hosts. An address
// appears once, with the interface that claimed it first.
std::vector<ProbeTarget> host_list(const std::vector<ScanSubnet>& subnets, const std::vector<Ipv4>& extra,
                                   const RouteLookup& route, const InterfaceFilter& allowed) {
  std::vector<ProbeTarget> out;
  std::set<Ipv4> seen;
  for (const auto& s : subnets) {
    const Ipv4 base = (Ipv4(s.prefix[0]) << 24) | (Ipv4(s.prefix[1]) << 16) | (Ipv4(s.prefix[2]) << 8);
    // Leaves out .0 and .255, the network and broadcast addresses of a /24, which gives 254
    // candidates, or 253 when own lies inside the block.
    for (Ipv4 d = 1; d <= 254; ++d) {
      if (base + d == s.own) continue;
      if (seen.insert(base + d).second) out.push_back({base + d, s.interface});
    }
  }
  for (Ipv4 ip : extra) {
    // An extra host already covered by a subnet keeps that subnet's interface, and the route
    // lookup with its socket is spared.
    if ((ip >> 24) == 127 || ip == 0 || seen.count(ip)) continue;
    auto via = route(ip);
    if (!via || !allowed(*via)) continue;  // the setting does not list the interface it would leave by
    seen.insert(ip);
    out.push_back({ip, *via});
  }
  return out;
}

namespace {

// Accepts six groups joined by dashes or colons and returns them in lower case with colons:
// "AA-BB-CC-00-11-22" becomes "aa:bb:cc:00:11:22".
std::optional<std::string> mac_of(std::string_view token) {
  if (token.find_first_of("-:") == std::string_view::npos) return std::nullopt;
  std::size_t parts = 1;
  for (char c : token)
    if (c == '-' || c == ':') ++parts;
  if (parts != 6) return std::nullopt;
  std::string hex;
  for (char c : token)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each digit must be written out, so "0:1:2:3:4:5" with its six digits is refused. An all-zero
  // address is what the table shows for an entry without an answer, so it counts as no MAC.
  if (hex.size() != 12 || hex.find_first_not_of('0') == std::string::npos) return std::nullopt;
  std::string mac;
  for (std::size_t i = 0; i < 12; i += 2) mac += (i ? ":" : "") + hex.substr(i, 2);
  return mac;
}

}  // namespace

// Takes the first IPv4 address and the first MAC from each line, wherever they stand, so column
// order and heading lines do not matter. A line lacking either adds nothing; a later line for the
// same address replaces the earlier one.
ArpMap parse_arp_table(std::string_view text) {
  ArpMap out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<Ipv4> ip;
    std::optional<std::string> mac;
    std::size_t pos = 0;
    while (pos < line.size()) {
      auto b = line.find_first_not_of(" \t\v\f", pos);
      if (b == std::string_view::npos) break;
      auto e = line.find_first_of(" \t\v\f", b);
      if (e == std::string_view::npos) e = line.size();
      std::string_view token = line.substr(b, e - b);
      pos = e;
      if (!ip) {
        // A token taken as the address skips the MAC test. Later addresses on the line, such as a
        // mask, reach mac_of and fail there for want of a separator.
        if ((ip = parse_ipv4(token))) continue;
      }
      if (!mac) mac = mac_of(token);
    }
    if (ip && mac) out[*ip] = *mac;
  }
  return out;
}

std::vector<Ipv4> unresolved_neighbours() {
  std::vector<Ipv4> out;
  // A dump of the neighbour table needs no privilege; /proc/net/arp shows a pending entry and a
  // failed one alike.
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return out;
  // Limits each wait for a reply to one second, so a silent kernel socket cannot block the caller
  // forever.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr head;
    ndmsg body;
  } req{};
  req.head.nlmsg_len = sizeof req;
  req.head.nlmsg_type = RTM_GETNEIGH;
  req.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.head.nlmsg_seq = 1;
  req.body.ndm_family = AF_INET;
  if (::send(fd, &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) {
    ::close(fd);
    return out;
  }
  std::vector<char> buf(64 * 1024);
  for (bool done = false; !done;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // A time-out or an error ends the dump, and the entries gathered so far are still returned.
    if (n <= 0) break;
    int left = static_cast<int>(n);
    // One datagram can hold several messages and a dump can span several datagrams, so only a DONE
    // or ERROR message ends the outer loop.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWNEIGH) continue;
      auto* nd = static_cast<ndmsg*>(NLMSG_DATA(h));
      if (nd->ndm_family != AF_INET || !(nd->ndm_state & NUD_INCOMPLETE)) continue;
      // What remains of the message after its two headers is the attribute area; RTA_NEXT reduces
      // len as it walks through it.
      int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
      for (auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(nd) + NLMSG_ALIGN(sizeof(ndmsg))); RTA_OK(a, len);
           a = RTA_NEXT(a, len)) {
        if (a->rta_type != NDA_DST || RTA_PAYLOAD(a) != 4) continue;
        in_addr ip{};
        // Copied rather than read through a cast pointer, which keeps clear of alignment and
        // aliasing rules.
        std::memcpy(&ip, RTA_DATA(a), 4);
        out.push_back(ntohl(ip.s_addr));
      }
    }
  }
  ::close(fd);
  return out;
}

// Estimates how long the kernel keeps asking for a neighbour: the interval between requests times
// their number, taken from the slowest interface. With 1000 ms and 3 requests that is 3000 ms. The
// result stays between 100 and 5000 ms.
std::chrono::milliseconds neighbour_lookup_time(const std::vector<std::string>& interfaces) {
  auto read = [](const std::string& name, const char* what) {
    long v = 0;
    std::ifstream in("/proc/sys/net/ipv4/neigh/" + name + "/" + what);
    // Zero stands for a missing, unreadable or non-positive value, and the caller then puts in its
    // default for that one factor.
    return (in >> v) && v > 0 ? v : 0L;
  };
  long longest = 0;
  for (const auto& name : interfaces) {
    // Names come from getifaddrs; one with a slash would leave the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    const long retrans = read(name, "retrans_time_ms"), asks = read(name, "mcast_solicit");
    longest = std::max(longest, (retrans > 0 ? retrans : 1000L) * (asks > 0 ? asks : 3L));
  }
  // The kernel's defaults when nothing could be read.
  return std::chrono::milliseconds(std::clamp(longest > 0 ? longest : 3000L, 100L, 5000L));
}

// The first path that opens decides, even if its table is empty. If neither opens, the map is
// empty.
ArpMap read_arp_table() {
  // thread-self: the namespace of this thread, which need not be the process's.
  for (const char* path : {"/proc/thread-self/net/arp", "/proc/net/arp"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    return parse_arp_table(text.str());
  }
  return {};
}

std::vector<std::string> format_scanned_networks(const std::vector<ScanSubnet>& subnets) {
  std::vector<std::string> out;
  for (const auto& s : subnets)
    out.push_back(std::to_string(s.prefix[0]) + "." + std::to_string(s.prefix[1]) + "." + std::to_string(s.prefix[2]) +
                  ".0/24");
  return out;
}

// Keeps the order of the responding hosts. One without an entry in the table still gets a record,
// with a null mac.
shell::Json network_printer_records(const std::vector<Ipv4>& responding, const ArpMap& arp, std::uint16_t port) {
  shell::Json out = shell::Json::array();
  for (Ipv4 ip : responding) {
    shell::Json r;
    r["address"] = "tcp://" + format_ipv4(ip) + ":" + std::to_string(port);
    r["ip"] = format_ipv4(ip);
    r["port"] = port;
    auto m = arp.find(ip);
    r["mac"] = m == arp.end() ? shell::Json(nullptr) : shell::Json(m->second);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace printer_discovery

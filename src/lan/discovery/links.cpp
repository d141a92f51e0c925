/*
 * Finds the LAN interfaces mDNS may use, keeps one multicast UDP socket open for each, and
 * supplies the waiting and wake-up primitives for a thread that serves them. The interface list
 * goes into Links::set, which reconciles the open sockets with it; wait_readable then reports
 * which descriptors have data, and receive turns that into datagrams tagged with the interface
 * they arrived on. Replies go back by the same interface index, looked up in the socket list.
 * LinkWatch becomes readable when the kernel reports a link or address change, the cue to build
 * the list again.
 */
#include "lan/discovery/links.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lan/mod/addrs.hpp"
#include "shell/netconf.hpp"

namespace lan::discovery {

namespace {

constexpr std::uint32_t kGroup = (224u << 24) | 251u;  // 224.0.0.251

// Reads errno, so it has to run before any other call that could overwrite it.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::vector<LinkInfo> usable_links(const MdnsOptions& options) {
  const auto allowed = options.allowed_interfaces ? options.allowed_interfaces() : shell::net::lan_interfaces();
  std::vector<LinkInfo> out;
  if (allowed.empty()) return out;
  for (const auto& a : list_interface_addresses()) {
    // A link without carrier is as good as gone: when it comes back it counts as new, so the
    // responder announces again and the browser asks again at once.
    if (!a.carrier || a.index == 0 || std::find(allowed.begin(), allowed.end(), a.name) == allowed.end()) continue;
    if (!private_lan_ipv4(a)) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const LinkInfo& l) { return l.name == a.name; });
    if (it == out.end()) {
      out.push_back(LinkInfo{a.name, a.index, {}});
      // push_back may have moved the elements, so the iterator is taken afresh.
      it = out.end() - 1;
    }
    it->nets.emplace_back(a.ipv4, a.netmask);
  }
  // Links::set compares whole LinkInfo values. With a fixed order, the same addresses listed
  // differently by the system still compare equal and the socket is kept.
  for (auto& l : out) std::sort(l.nets.begin(), l.nets.end());
  std::sort(out.begin(), out.end(), [](const LinkInfo& x, const LinkInfo& y) { return x.name < y.name; });
  return out;
}

namespace {

// Needs at least one entry in link.nets, which usable_links guarantees. On success the caller owns
// the descriptor; on failure it is already closed.
shell::Result<int> open_socket(const LinkInfo& link, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return shell::err(os_error("mDNS socket"));
  auto fail = [&](const std::string& what) {
    // The message is built before the close, which could change errno.
    auto e = shell::err(os_error(what + " on " + link.name));
    ::close(fd);
    return e;
  };
  int one = 1, zero = 0, ttl = 255;
  // Both reuse options must be set before bind, or a port already held by another socket makes it
  // fail. Links::set relies on this too, as it opens a replacement while the old socket is still
  // bound.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("SO_REUSEADDR");
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return fail("SO_REUSEPORT");
  // Only the groups this socket joined itself, so each socket hears its own interface.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) return fail("IP_MULTICAST_ALL");
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) return fail("IP_PKTINFO");
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return fail("IP_MULTICAST_TTL");
  if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return fail("IP_TTL");
  // Another responder or browser on this host (the peer browse beside the advertiser) hears us.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one) != 0) return fail("IP_MULTICAST_LOOP");
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail("bind to port " + std::to_string(port));
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = htonl(kGroup);
  // The index selects the interface; the address, the lowest one after sorting, becomes the source
  // of outgoing multicast.
  m.imr_address.s_addr = htonl(link.nets.front().first);
  m.imr_ifindex = static_cast<int>(link.index);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return fail("joining 224.0.0.251");
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) return fail("IP_MULTICAST_IF");
  return fd;
}

}  // namespace

Links::~Links() {
  for (auto& s : socks_) ::close(s.fd);
}

// An interface whose addresses changed no longer equals its old entry, so it gets a new socket and
// the old one is closed. Nothing in socks_ is touched until every new socket is open, so a failure
// only has to close those in `opened`.
shell::Result<void> Links::set(const std::vector<LinkInfo>& want) {
  std::vector<Sock> next;
  std::vector<int> opened;
  for (const auto& w : want) {
    auto it = std::find_if(socks_.begin(), socks_.end(), [&](const Sock& s) { return s.info == w; });
    if (it != socks_.end()) {
      next.push_back(*it);
      continue;
    }
    auto fd = open_socket(w, options_.port);
    if (!fd) {
      for (int f : opened) ::close(f);
      return std::move(fd).take_error();
    }
    opened.push_back(*fd);
    next.push_back(Sock{w, *fd});
  }
  // Kept sockets carry the same descriptor in both lists, so only the ones missing from `next` are
  // closed.
  for (auto& s : socks_)
    if (std::none_of(next.begin(), next.end(), [&](const Sock& n) { return n.fd == s.fd; })) ::close(s.fd);
  socks_ = std::move(next);
  infos_.clear();
  for (const auto& s : socks_) infos_.push_back(s.info);
  return {};
}

std::vector<int> Links::fds() const {
  std::vector<int> out;
  for (const auto& s : socks_) out.push_back(s.fd);
  return out;
}

int Links::fd_of(unsigned link) const {
  for (const auto& s : socks_)
    if (s.info.index == link) return s.fd;
  return -1;
}

bool Links::on_link(unsigned link, std::uint32_t addr) const {
  for (const auto& s : socks_)
    if (s.info.index == link)
      for (auto [a, mask] : s.info.nets)
        if ((a & mask) == (addr & mask)) return true;
  return false;
}

void Links::receive(int fd, std::vector<Datagram>& out) {
  // The cap keeps one busy socket from holding the thread; whatever is left makes the next poll
  // return at once.
  for (int i = 0; i < 64; ++i) {
    char buf[9000];
    char control[256];
    // The link starts at 0, an index usable_links leaves out, so a datagram without packet info is
    // dropped by the check below.
    Datagram d;
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &d.from;
    msg.msg_namelen = sizeof d.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return;
    // A datagram larger than the buffer is skipped whole rather than passed on cut short.
    if (msg.msg_flags & MSG_TRUNC) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        d.link = static_cast<unsigned>(info.ipi_ifindex);
      }
    // A unicast datagram may reach any socket sharing the port: only our interfaces count.
    if (fd_of(d.link) < 0) continue;
    d.bytes.assign(buf, static_cast<std::size_t>(n));
    out.push_back(std::move(d));
  }
}

void Links::send_multicast(unsigned link, const std::string& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5353);
  to.sin_addr.s_addr = htonl(kGroup);
  send_to(link, to, bytes);
}

void Links::send_to(unsigned link, const sockaddr_in& to, const std::string& bytes) {
  int fd = fd_of(link);
  // The link may have gone since the query came in; then nothing is sent.
  if (fd < 0) return;
  // Lost datagrams are what multicast DNS expects; the next query or announcement makes up.
  (void)::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
}

LinkWatch::LinkWatch() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Both groups matter, since usable_links depends on carrier as well as on addresses.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}
LinkWatch::~LinkWatch() {
  if (fd_ >= 0) ::close(fd_);
}
// The messages are thrown away: that something changed is enough, as the interfaces are listed
// afresh. Reading until the queue is empty stops poll from reporting the same change again.
void LinkWatch::drain() {
  char buf[8192];
  while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

Wake::Wake() { fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
Wake::~Wake() {
  if (fd_ >= 0) ::close(fd_);
}
// The eventfd counter holds the signal until drain, so one raised before the thread reaches poll
// is not lost. Several in a row add up and are cleared by a single read.
void Wake::signal() {
  std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}
void Wake::drain() {
  std::uint64_t v;
  (void)!::read(fd_, &v, sizeof v);
}

// Does not drain the wake-up: the caller has to, or the next call returns at once. An empty result
// with `woken` false can mean a timeout, a failed poll or the cap below, so the caller checks its
// deadline again.
std::vector<int> wait_readable(const std::vector<int>& fds, const Wake& wake, std::chrono::steady_clock::time_point deadline,
                               bool& woken) {
  std::vector<pollfd> p;
  p.push_back(pollfd{wake.fd(), POLLIN, 0});
  // poll ignores negative descriptors, so a LinkWatch without a socket (fd -1) may be in the list.
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // A negative timeout would make poll wait forever, so a deadline already past becomes an
  // immediate check.
  if (left < 0) left = 0;
  if (left > 60000) left = 60000;
  woken = false;
  std::vector<int> out;
  int n = ::poll(p.data(), p.size(), static_cast<int>(left));
  if (n <= 0) return out;
  if (p[0].revents) woken = true;
  // Entry 0 is the wake-up, reported through `woken`, so the sockets start at 1.
  for (std::size_t i = 1; i < p.size(); ++i)
    if (p[i].revents & POLLIN) out.push_back(p[i].fd);
  return out;
}

}  // namespace lan::discovery

// The port probes: non-blocking connects watched by one epoll set, a bounded number at a time.
//
// Each probe gets its full time-out from its own start; as one ends the next one starts, so with
// the usual bound two /24s (506 probes) fit in one round and a longer list takes a few rounds of
// at most the time-out each.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "printer_discovery/discovery.hpp"
#include "shell/log.hpp"

namespace printer_discovery {

namespace {

using Clock = std::chrono::steady_clock;

auto logger() { return shell::log::get("app_lib::printer_discovery"); }

struct Probe {
  std::size_t index;
  std::uint64_t serial;  // descriptors are reused; the serial tells this probe from a later one
};
struct Expiry {
  Clock::time_point at;
  int fd;
  std::uint64_t serial;
};

enum class Start { Pending, Done, NoDescriptor };

}  // namespace

std::vector<bool> probe_hosts(const std::vector<ProbeTarget>& targets, const ProbeOptions& options, ProbeStats* stats) {
  std::vector<bool> responded(targets.size(), false);
  ProbeStats local;
  ProbeStats& st = stats ? *stats : local;
  st = ProbeStats{};
  if (targets.empty()) return responded;

  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    logger()->error("printer probes: epoll: {}", std::strerror(errno));
    st.not_started = targets.size();
    return responded;
  }
  const std::size_t bound = options.max_in_flight == 0 ? targets.size() : options.max_in_flight;
  std::unordered_map<int, Probe> in_flight;
  std::deque<Expiry> expiries;  // in start order, which is deadline order
  std::uint64_t serial = 0;
  bool bind_failure_logged = false;

  auto start = [&](std::size_t i) -> Start {
    const auto& t = targets[i];
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return (errno == EMFILE || errno == ENFILE) ? Start::NoDescriptor : Start::Done;
    // Bound to its interface: the probe leaves by that one or not at all.
    if (!t.interface.empty() &&
        ::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, t.interface.c_str(), static_cast<socklen_t>(t.interface.size())) != 0) {
      if (!bind_failure_logged)
        logger()->warn("printer probes: cannot bind to interface {}: {}", t.interface, std::strerror(errno));
      bind_failure_logged = true;
      ::close(s);
      return Start::Done;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options.port);
    to.sin_addr.s_addr = htonl(t.ip);
    ++st.probes;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      responded[i] = true;
      ::close(s);
      return Start::Done;
    }
    if (errno != EINPROGRESS) {
      ::close(s);
      return Start::Done;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.fd = s;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev) != 0) {
      ::close(s);
      return Start::Done;
    }
    in_flight[s] = {i, ++serial};
    expiries.push_back({Clock::now() + options.timeout, s, serial});
    st.peak_in_flight = std::max(st.peak_in_flight, in_flight.size());
    return Start::Pending;
  };
  auto finish = [&](int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    in_flight.erase(fd);
  };

  std::size_t next = 0;
  std::vector<epoll_event> events(256);
  while (next < targets.size() || !in_flight.empty()) {
    while (next < targets.size() && in_flight.size() < bound) {
      Start r = start(next);
      if (r == Start::NoDescriptor) {
        if (!in_flight.empty()) {
          ++st.deferred;  // try this one again once a probe has ended
          break;
        }
        ++st.not_started;
        logger()->error("printer probes: no descriptor left for {}", format_ipv4(targets[next].ip));
      }
      ++next;
    }
    if (in_flight.empty()) continue;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(expiries.front().at - Clock::now()).count();
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(std::max<long long>(wait + 1, 0)));
    if (n < 0 && errno != EINTR) {
      logger()->error("printer probes: epoll_wait: {}", std::strerror(errno));
      break;
    }
    for (int k = 0; k < n; ++k) {
      int fd = events[k].data.fd;
      auto it = in_flight.find(fd);
      if (it == in_flight.end()) continue;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) responded[it->second.index] = true;
      finish(fd);
    }
    const auto now = Clock::now();
    while (!expiries.empty() && expiries.front().at <= now) {
      Expiry e = expiries.front();
      expiries.pop_front();
      auto it = in_flight.find(e.fd);
      if (it != in_flight.end() && it->second.serial == e.serial) finish(e.fd);  // silent: not a printer
    }
    // Drop the entries of probes that already ended, so the next wait is for a live one.
    while (!expiries.empty()) {
      auto it = in_flight.find(expiries.front().fd);
      if (it != in_flight.end() && it->second.serial == expiries.front().serial) break;
      expiries.pop_front();
    }
  }
  for (auto& [fd, _] : in_flight) ::close(fd);
  ::close(ep);
  return responded;
}

void raise_descriptor_limit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  rlim_t want = std::min<rlim_t>(l.rlim_max, 65536);
  if (l.rlim_cur >= want) return;
  l.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &l) != 0)
    logger()->warn("cannot raise the open-file limit to {}: {}", static_cast<unsigned long long>(want), std::strerror(errno));
}

}  // namespace printer_discovery

#pragma once
// The interfaces mDNS may use and one UDP socket on port 5353 for each. An interface qualifies
// only when the interface setting lists it, it is up and multicast-capable, and it holds an
// address that passes the LAN address filters; nothing is joined or sent anywhere else. The port
// is shared with a system responder (SO_REUSEADDR and SO_REUSEPORT), each socket hears only its
// own interface's group membership, and sends through that interface.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lan/discovery/mdns.hpp"
#include "shell/result.hpp"

namespace lan::discovery {

struct LinkInfo {
  std::string name;
  unsigned index = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nets;  // (address, mask), host order
  bool operator==(const LinkInfo&) const = default;
};

// The qualifying interfaces, by name.
std::vector<LinkInfo> usable_links(const MdnsOptions& options);

struct Datagram {
  unsigned link = 0;  // interface index it arrived on
  sockaddr_in from{};
  std::string bytes;
};

class Links {
 public:
  explicit Links(const MdnsOptions& options) : options_(options) {}
  ~Links();
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // Opens sockets for `want` and closes those of interfaces no longer wanted. Fails (and keeps
  // what it had) only when a socket cannot be set up.
  shell::Result<void> set(const std::vector<LinkInfo>& want);
  const std::vector<LinkInfo>& current() const { return infos_; }

  std::vector<int> fds() const;
  // Reads every datagram waiting on `fd`.
  void receive(int fd, std::vector<Datagram>& out);
  void send_multicast(unsigned link, const std::string& bytes);
  void send_to(unsigned link, const sockaddr_in& to, const std::string& bytes);
  // The link's first address that shares a subnet with `addr` (host order), if any.
  bool on_link(unsigned link, std::uint32_t addr) const;

 private:
  struct Sock {
    LinkInfo info;
    int fd = -1;
  };
  const MdnsOptions& options_;
  std::vector<Sock> socks_;
  std::vector<LinkInfo> infos_;
  int fd_of(unsigned link) const;
};

// The kernel's word that a link or an address changed (rtnetlink), so the links are looked at
// again at once rather than at the next periodic check. Without it (fd -1) only that check runs.
class LinkWatch {
 public:
  LinkWatch();
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  int fd() const { return fd_; }
  void drain();

 private:
  int fd_ = -1;
};

// A wake-up for a thread sleeping in poll.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void signal();
  void drain();

 private:
  int fd_ = -1;
};

// Waits on the sockets and the wake-up until `deadline`; returns the readable descriptors.
std::vector<int> wait_readable(const std::vector<int>& fds, const Wake& wake, std::chrono::steady_clock::time_point deadline,
                               bool& woken);

}  // namespace lan::discovery

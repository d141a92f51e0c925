#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "thermal_printer/capture.hpp"

namespace thermal_printer::capture {

shell::Result<std::unique_ptr<CapturePrinter>> CapturePrinter::start(std::uint16_t port) {
  return start_on("127.0.0.1", port);
}

shell::Result<std::unique_ptr<CapturePrinter>> CapturePrinter::start_on(const std::string& ipv4, std::uint16_t port) {
  std::unique_ptr<CapturePrinter> p(new CapturePrinter());
  in_addr host{};
  if (::inet_pton(AF_INET, ipv4.c_str(), &host) != 1) return shell::err("capture: not an IPv4 address: " + ipv4);
  p->host_ = ipv4;
  p->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->listen_fd_ < 0) return shell::err(std::string("capture: socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(p->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = host;
  addr.sin_port = htons(port);
  if (::bind(p->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return shell::err("capture: cannot listen on " + ipv4 + ":" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(p->listen_fd_, 16) != 0) return shell::err(std::string("capture: listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  ::getsockname(p->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  p->port_ = ntohs(addr.sin_port);
  if (::pipe2(p->wake_, O_CLOEXEC) != 0) return shell::err(std::string("capture: pipe: ") + std::strerror(errno));
  p->thread_ = std::thread([raw = p.get()] { raw->loop(); });
  return p;
}

CapturePrinter::~CapturePrinter() {
  if (thread_.joinable()) {
    char b = 0;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::string CapturePrinter::address() const { return "tcp://" + host_ + ":" + std::to_string(port_); }

bool CapturePrinter::wait_for_jobs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
}

std::vector<Bytes> CapturePrinter::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void CapturePrinter::on_job(std::function<void(const Bytes&)> fn) {
  std::lock_guard lock(mutex_);
  on_job_ = std::move(fn);
}

void CapturePrinter::loop() {
  std::map<int, Bytes> open;  // connection -> bytes so far
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (auto& [fd, _] : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) open.emplace(c, Bytes{});
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) {
        auto& job = open[fd];
        job.insert(job.end(), buf.begin(), buf.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of stream (or a reset): the job is complete.
      Bytes job = std::move(open[fd]);
      open.erase(fd);
      ::close(fd);
      std::function<void(const Bytes&)> cb;
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        cb = on_job_;
      }
      changed_.notify_all();
      if (cb) cb(job);
    }
  }
  for (auto& [fd, _] : open) ::close(fd);
}

}  // namespace thermal_printer::capture

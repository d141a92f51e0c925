/*
 * Plays a network printer on a TCP port: it gathers what each connection sends and keeps the bytes
 * as a job when the peer closes, or as a reset when reading fails. start_on opens the socket and
 * starts one thread running loop, which alone handles the open connections. Other threads steer it
 * by changing a setting under the mutex and then writing a byte to a pipe, so that poll returns.
 * Jobs, resets and resume counters are shared under that mutex, and changed_ wakes the waiting
 * methods once loop has updated them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// An early return drops p, whose destructor closes the descriptors opened so far and skips the
// join because no thread has started.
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
  // Port 0 lets the system pick a free port. getsockname then puts the chosen one into addr, in
  // network byte order.
  socklen_t len = sizeof addr;
  ::getsockname(p->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  p->port_ = ntohs(addr.sin_port);
  if (::pipe2(p->wake_, O_CLOEXEC) != 0) return shell::err(std::string("capture: pipe: ") + std::strerror(errno));
  // The thread starts last because loop polls both the socket and the pipe. The raw pointer stays
  // valid since the destructor joins before the object goes away.
  p->thread_ = std::thread([raw = p.get()] { raw->loop(); });
  return p;
}

// 'q' ends the loop; any other byte makes it look at its settings again.
void CapturePrinter::wake(char why) { (void)!::write(wake_[1], &why, 1); }

// The join comes before the closes, so loop never polls a descriptor that is already closed.
CapturePrinter::~CapturePrinter() {
  if (thread_.joinable()) {
    wake('q');
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::string CapturePrinter::address() const { return "tcp://" + host_ + ":" + std::to_string(port_); }

// count is a total since the start, not a number of new jobs, because loop only appends. The
// result is false when the timeout passes first.
bool CapturePrinter::wait_for_jobs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
}

std::vector<Bytes> CapturePrinter::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

// loop copies the callback as each job ends, so a replacement applies from the next finished job
// on.
void CapturePrinter::on_job(std::function<void(const Bytes&)> fn) {
  std::lock_guard lock(mutex_);
  on_job_ = std::move(fn);
}

bool CapturePrinter::wait_for_resets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return resets_.size() >= count; });
}

std::vector<Bytes> CapturePrinter::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

// Connections are still accepted while reading is off, but their bytes wait in the kernel's socket
// buffers. Without the wake, loop would stay in poll with its old descriptor set.
void CapturePrinter::stop_reading() {
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
  }
  wake('r');
}

std::size_t CapturePrinter::resume_reading() {
  std::unique_lock lock(mutex_);
  // The ticket tells this caller that its own request was served. If callers hold tickets 3 and 4
  // when loop looks, it sets resumed_ to 4 and releases both with the same count.
  const std::size_t ticket = ++resumes_;
  lock.unlock();
  wake('r');
  lock.lock();
  changed_.wait(lock, [&] { return resumed_ >= ticket || !thread_.joinable(); });
  return unread_at_resume_;
}

void CapturePrinter::loop() {
  std::map<int, Bytes> open;  // connection -> bytes so far
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    bool reading;
    bool resumed = false;
    {
      std::lock_guard lock(mutex_);
      if (resumed_ < resumes_) {
        // What the connections hold unread, counted before anything more is read.
        unread_at_resume_ = 0;
        for (auto& [fd, _] : open) {
          int waiting = 0;
          // FIONREAD reports how many bytes are waiting without consuming them.
          if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) unread_at_resume_ += static_cast<std::size_t>(waiting);
        }
        reading_ = true;
        resumed_ = resumes_;
        resumed = true;
      }
      reading = reading_;
    }
    if (resumed) changed_.notify_all();
    // Slots 0 and 1 are fixed and connections start at 2. With reading off none are added, so the
    // read loop below has nothing to visit.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (reading)
      for (auto& [fd, _] : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      char why = 'q';
      // A failed read of the pipe ends the loop just as 'q' does. After another byte the round
      // restarts, and poll reports again whatever was ready.
      if (::read(wake_[0], &why, 1) != 1 || why == 'q') break;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The entry is made before any data arrives, so a connection that sends nothing still
      // becomes an empty job.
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
      const bool reset = n < 0;
      // End of stream: the job is complete. A reset (or another error) ends it unfinished.
      Bytes job = std::move(open[fd]);
      open.erase(fd);
      ::close(fd);
      std::function<void(const Bytes&)> cb;
      {
        std::lock_guard lock(mutex_);
        // A reset is moved away and leaves cb empty. A finished job is copied, because the
        // callback still needs it after the lock is released.
        if (reset) resets_.push_back(std::move(job));
        else jobs_.push_back(job), cb = on_job_;
      }
      changed_.notify_all();
      // The callback runs on the loop thread without the mutex, so it may call jobs(), which
      // already includes this job. Nothing else is received until it returns.
      if (cb) cb(job);
    }
  }
  // Connections still open at shutdown are dropped: their bytes become neither a job nor a reset.
  for (auto& [fd, _] : open) ::close(fd);
}

}  // namespace thermal_printer::capture

#pragma once
// Who may hold one of the hub's connections. The total is capped, and so is each remote
// address's share, far below the total, so that one client cannot take every place. Connections
// that have not spoken yet (no bytes, or TLS not finished) are listed oldest first, so that while
// the hub is near its cap the silent ones can be let go long before their usual time is up.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lan::server {

class Admission;

// One admitted connection's place, given back when it goes.
class Ticket {
 public:
  Ticket(std::shared_ptr<Admission> admission, std::string address)
      : admission_(std::move(admission)), address_(std::move(address)) {}
  Ticket(Ticket&&) noexcept = default;
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  Ticket& operator=(Ticket&&) = delete;
  ~Ticket();

 private:
  std::shared_ptr<Admission> admission_;
  std::string address_;
};

// A connection that has not spoken yet. Its socket is touched only on the connection's own
// executor (a strand), where the connection's task runs too.
struct Silent {
  boost::asio::any_io_executor executor;
  boost::asio::ip::tcp::socket* socket = nullptr;  // null once it spoke or ended
  std::chrono::steady_clock::time_point since;
  std::list<std::shared_ptr<Silent>>::iterator pos;
  bool listed = true;  // guarded by the admission's mutex
};

// Held by the connection's task while it has not spoken; it spoke (or ended) when this goes.
class SilentGuard {
 public:
  SilentGuard(std::shared_ptr<Admission> admission, std::shared_ptr<Silent> silent)
      : admission_(std::move(admission)), silent_(std::move(silent)) {}
  SilentGuard(const SilentGuard&) = delete;
  SilentGuard& operator=(const SilentGuard&) = delete;
  ~SilentGuard() { spoke(); }
  // The socket moved into another stream (the TLS one); call before the next wait.
  void moved(boost::asio::ip::tcp::socket& socket) {
    if (silent_) silent_->socket = &socket;
  }
  void spoke();

 private:
  std::shared_ptr<Admission> admission_;
  std::shared_ptr<Silent> silent_;
};

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  Admission(std::size_t max_total, std::size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  // A place for a connection from `address`; none when the hub or that address is full.
  std::optional<Ticket> admit(const std::string& address);
  // Near the cap: a quarter of the places or fewer are left.
  bool busy() const;
  std::size_t total() const;

  // Lists a connection that has not spoken; call on the socket's own executor.
  SilentGuard silent(boost::asio::ip::tcp::socket& socket);
  // Closes, each on its own executor, the silent connections listed before `before`.
  void let_go_silent(std::chrono::steady_clock::time_point before);

 private:
  friend class Ticket;
  friend class SilentGuard;
  void release(const std::string& address);
  void unlist(Silent& s);

  const std::size_t max_total_, max_per_address_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::list<std::shared_ptr<Silent>> silent_;  // oldest first
};

}  // namespace lan::server

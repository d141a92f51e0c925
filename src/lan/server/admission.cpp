/*
 * Counts connections in total and by address, and lists those still silent. A Ticket gives its
 * place back on destruction, and a SilentGuard takes its connection off the list. The counts and
 * the list are guarded by mutex_, but a socket is touched only on its own executor, so
 * let_go_silent picks under the lock and posts the closing.
 */
#include "lan/server/admission.hpp"

#include <boost/asio/post.hpp>
#include <vector>

namespace lan::server {

Ticket::~Ticket() {
  // A moved-from ticket holds null, so a place is given back once.
  if (admission_) admission_->release(address_);
}

std::optional<Ticket> Admission::admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (total_ >= max_total_) return std::nullopt;
  auto& mine = per_address_[address];
  if (mine >= max_per_address_) {
    // The lookup above inserts a zero count, which would stay behind if the limit were 0.
    if (mine == 0) per_address_.erase(address);
    return std::nullopt;
  }
  ++mine;
  ++total_;
  return Ticket(shared_from_this(), address);
}

void Admission::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  --total_;
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

bool Admission::busy() const {
  std::lock_guard lock(mutex_);
  // With a cap of 100 this starts at 75; with 3 the quarter rounds to 0, so only a full hub is
  // busy.
  return total_ >= max_total_ - max_total_ / 4;
}

std::size_t Admission::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

SilentGuard Admission::silent(boost::asio::ip::tcp::socket& socket) {
  auto s = std::make_shared<Silent>();
  s->executor = socket.get_executor();
  s->socket = &socket;
  s->since = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    s->pos = silent_.insert(silent_.end(), s);
  }
  return SilentGuard(shared_from_this(), std::move(s));
}

void Admission::unlist(Silent& s) {
  std::lock_guard lock(mutex_);
  // let_go_silent may have removed the entry already, leaving pos invalid.
  if (!s.listed) return;
  s.listed = false;
  silent_.erase(s.pos);
}

void Admission::let_go_silent(std::chrono::steady_clock::time_point before) {
  std::vector<std::shared_ptr<Silent>> going;
  {
    std::lock_guard lock(mutex_);
    while (!silent_.empty() && silent_.front()->since < before) {
      silent_.front()->listed = false;
      going.push_back(std::move(silent_.front()));
      silent_.pop_front();
    }
  }
  for (auto& s : going) {
    // Copied first, because s is moved into the handler.
    auto ex = s->executor;
    boost::asio::post(ex, [s = std::move(s)] {
      // Still silent: its pending read or handshake ends, and the connection with it.
      if (!s->socket) return;
      boost::system::error_code ignore;
      s->socket->close(ignore);
      s->socket = nullptr;
    });
  }
}

void SilentGuard::spoke() {
  if (!silent_) return;
  silent_->socket = nullptr;
  admission_->unlist(*silent_);
  silent_.reset();
}

}  // namespace lan::server

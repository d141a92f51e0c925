#pragma once
// The phone broadcast channel: every open phone WebSocket holds one subscription with a bounded
// queue of its own. Senders never wait: a subscription more than `capacity` items behind loses
// its oldest items and is told once that it lagged.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lan {

// A one-slot doorbell: try_send never blocks; a pending ring is not rung twice.
using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct PhoneBroadcast {
  std::optional<std::string> target;  // a device id; none = every phone
  std::shared_ptr<const std::string> text;
};

class PhoneSubscription {
 public:
  PhoneSubscription(boost::asio::any_io_executor ex, std::string token, std::string device_id);

  // Next item, if any; `lagged` is set once after items were dropped.
  std::optional<PhoneBroadcast> pop(bool& lagged);
  bool close_requested() const { return close_.load(); }
  void ring() { wake_.try_send(boost::system::error_code{}); }
  WakeChannel& wake() { return wake_; }
  const std::string& token() const { return token_; }
  const std::string& device_id() const { return device_id_; }

 private:
  friend class PhoneChannel;
  void push(const PhoneBroadcast& item, std::size_t capacity);
  void request_close();

  std::string token_;
  std::string device_id_;
  std::mutex mutex_;
  std::deque<PhoneBroadcast> queue_;
  bool lagged_ = false;
  std::atomic<bool> close_{false};
  WakeChannel wake_;
};

class PhoneChannel {
 public:
  explicit PhoneChannel(std::size_t capacity = 256) : capacity_(capacity) {}

  std::shared_ptr<PhoneSubscription> subscribe(boost::asio::any_io_executor ex, std::string token,
                                               std::string device_id);
  void unsubscribe(const PhoneSubscription* sub);
  void send(const PhoneBroadcast& item);
  // Asks every socket opened with this session token to close (the session ended).
  void close_token(const std::string& token);
  std::size_t receiver_count() const;
  // The devices with at least one open socket.
  std::set<std::string> connected_devices() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PhoneSubscription>> subs_;
};

}  // namespace lan

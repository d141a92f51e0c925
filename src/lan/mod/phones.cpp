/*
 * Fans each broadcast out to the queues of the open phone sockets and wakes their readers.
 * PhoneChannel picks subscriptions under its own lock and calls them after releasing it, so the
 * two kinds of lock are never held together. A broadcast's target is not looked at here: every
 * subscription gets the item, and whoever pops it has to compare the target.
 */
#include "lan/mod/phones.hpp"

#include <algorithm>

namespace lan {

PhoneSubscription::PhoneSubscription(boost::asio::any_io_executor ex, std::string token, std::string device_id)
    : token_(std::move(token)), device_id_(std::move(device_id)), wake_(std::move(ex), 1) {}

std::optional<PhoneBroadcast> PhoneSubscription::pop(bool& lagged) {
  std::lock_guard lock(mutex_);
  // Read and cleared even when the queue is empty, so one pop reports a lag and the next does not.
  lagged = lagged_;
  lagged_ = false;
  if (queue_.empty()) return std::nullopt;
  auto item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void PhoneSubscription::push(const PhoneBroadcast& item, std::size_t capacity) {
  {
    std::lock_guard lock(mutex_);
    // With a capacity of 256, the 257th unread item pushes out the oldest and the queue stays at
    // 256.
    if (queue_.size() >= capacity) {
      queue_.pop_front();
      lagged_ = true;
    }
    queue_.push_back(item);
  }
  ring();
}

void PhoneSubscription::request_close() {
  close_.store(true);
  ring();
}

std::shared_ptr<PhoneSubscription> PhoneChannel::subscribe(boost::asio::any_io_executor ex, std::string token,
                                                           std::string device_id) {
  auto sub = std::make_shared<PhoneSubscription>(std::move(ex), std::move(token), std::move(device_id));
  std::lock_guard lock(mutex_);
  subs_.push_back(sub);
  return sub;
}

void PhoneChannel::unsubscribe(const PhoneSubscription* sub) {
  std::lock_guard lock(mutex_);
  std::erase_if(subs_, [sub](const auto& s) { return s.get() == sub; });
}

void PhoneChannel::send(const PhoneBroadcast& item) {
  std::vector<std::shared_ptr<PhoneSubscription>> subs;
  {
    std::lock_guard lock(mutex_);
    // The copied pointers keep a subscription alive if unsubscribe runs meanwhile; it may still
    // receive this item.
    subs = subs_;
  }
  for (auto& s : subs) s->push(item, capacity_);
}

void PhoneChannel::close_token(const std::string& token) {
  std::vector<std::shared_ptr<PhoneSubscription>> subs;
  {
    std::lock_guard lock(mutex_);
    for (auto& s : subs_)
      if (s->token() == token) subs.push_back(s);
  }
  for (auto& s : subs) s->request_close();
}

std::set<std::string> PhoneChannel::connected_devices() const {
  std::set<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& s : subs_) out.insert(s->device_id());
  return out;
}

std::size_t PhoneChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return subs_.size();
}

}  // namespace lan

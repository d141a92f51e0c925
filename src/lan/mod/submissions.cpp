/*
 * Makes requests that carry the same key share one run of the work and one stored outcome. A
 * caller builds a key, takes its slot from SubmissionCache and passes it to fill_once, which
 * either runs the work, waits for the running request or returns what is stored. The cache's mutex
 * guards only the map, while each slot's own mutex guards its state, outcome and waiters.
 */
#include "lan/mod/submissions.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lan {

namespace asio = boost::asio;

std::shared_ptr<SubmissionSlot> SubmissionCache::slot(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Age counts from when the key was first asked for, not from when it was filled. Pruning comes
  // before the lookup, so an expired key gets a fresh slot in this same call.
  if (keep_for_)
    std::erase_if(map_, [&](const auto& kv) { return kv.second.slot->filled() && now - kv.second.made > *keep_for_; });
  if (map_.size() > kPruneAbove) std::erase_if(map_, [](const auto& kv) { return kv.second.slot->filled(); });
  auto& e = map_[key];
  if (!e.slot) e = Entry{std::make_shared<SubmissionSlot>(), now};
  return e.slot;
}

void SubmissionCache::forget(const std::string& key, const std::shared_ptr<SubmissionSlot>& slot) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  // The pointer comparison protects a newer slot that another request has since made under the
  // same key.
  if (it != map_.end() && it->second.slot == slot) map_.erase(it);
}

std::size_t SubmissionCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

// Gives the slot back (empty) when the filling request goes away without an outcome.
struct FillGuard {
  std::shared_ptr<SubmissionSlot> slot;
  bool done = false;
  // Runs when the work throws or the coroutine is destroyed while suspended. Without it the slot
  // would stay in filling and its waiters would sleep on.
  ~FillGuard() {
    if (done) return;
    std::vector<std::shared_ptr<WakeChannel>> waiters;
    {
      std::lock_guard lock(slot->mutex_);
      slot->state_ = SubmissionSlot::State::empty;
      waiters.swap(slot->waiters_);
    }
    for (auto& w : waiters) w->try_send(boost::system::error_code{});
  }
};

asio::awaitable<std::pair<SubmissionOutcome, bool>> fill_once(
    std::shared_ptr<SubmissionSlot> slot, std::function<asio::awaitable<SubmissionOutcome>()> work) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<WakeChannel> wake;
    bool mine = false;
    SubmissionOutcome stored;
    bool have_stored = false;
    {
      std::lock_guard lock(slot->mutex_);
      switch (slot->state_) {
        case SubmissionSlot::State::filled:
          stored = slot->outcome_;
          have_stored = true;
          break;
        case SubmissionSlot::State::empty:
          slot->state_ = SubmissionSlot::State::filling;
          mine = true;
          break;
        case SubmissionSlot::State::filling:
          // Registered under the same lock as the state check, so the filler cannot finish unseen
          // in between. The channel's one-place buffer keeps a ring that arrives before the
          // receive below starts.
          wake = std::make_shared<WakeChannel>(ex, 1);
          slot->waiters_.push_back(wake);
          break;
      }
    }
    if (have_stored) co_return std::make_pair(std::move(stored), false);
    if (mine) {
      FillGuard guard{slot};
      SubmissionOutcome out = co_await work();
      std::vector<std::shared_ptr<WakeChannel>> waiters;
      {
        std::lock_guard lock(slot->mutex_);
        slot->state_ = SubmissionSlot::State::filled;
        slot->outcome_ = out;
        // Set after the outcome; the cache reads this flag without taking the slot's mutex.
        slot->filled_.store(true);
        waiters.swap(slot->waiters_);
      }
      guard.done = true;
      for (auto& w : waiters) w->try_send(boost::system::error_code{});
      co_return std::make_pair(std::move(out), true);
    }
    // Waking proves nothing about the outcome, so the loop reads the state again. After an
    // abandoned run, the first waiter to take the lock becomes the filler and the others queue up
    // again.
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

std::string order_submission_key(const std::string& user_id, std::string_view client_order_id) {
  // JSON quoting keeps the parts apart whatever characters they hold, and the leading word
  // separates orders from additions. The replace handler stops dump from throwing on invalid
  // UTF-8.
  return Json::array({"order", user_id, client_order_id}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string items_submission_key(const std::string& user_id, const std::string& order_id,
                                 std::string_view client_request_id) {
  return Json::array({"add", user_id, order_id, client_request_id}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lan

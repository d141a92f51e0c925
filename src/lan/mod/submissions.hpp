#pragma once
// Answers to order submissions and item additions, kept so that a phone retrying the same
// submission gets the first answer back instead of a second order. Each key has one slot that
// is filled at most once; concurrent requests with the same key wait for the first.
#include <atomic>
#include <chrono>
#include <optional>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lan/mod/api_error.hpp"
#include "lan/mod/phones.hpp"

namespace lan {

struct SubmissionOutcome {
  bool ok = false;
  unsigned status = 200;
  Json body;       // ok
  ApiError error;  // not ok
};

class SubmissionSlot {
 public:
  bool filled() const { return filled_.load(); }

 private:
  friend boost::asio::awaitable<std::pair<SubmissionOutcome, bool>> fill_once(
      std::shared_ptr<SubmissionSlot>, std::function<boost::asio::awaitable<SubmissionOutcome>()>);
  friend struct FillGuard;
  enum class State { empty, filling, filled };
  std::mutex mutex_;
  State state_ = State::empty;
  SubmissionOutcome outcome_;
  std::vector<std::shared_ptr<WakeChannel>> waiters_;
  std::atomic<bool> filled_{false};
};

class SubmissionCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kPruneAbove = 5000;

  SubmissionCache() = default;
  // Keeps an answer only for `keep_for` after its key was first asked for.
  explicit SubmissionCache(std::chrono::milliseconds keep_for) : keep_for_(keep_for) {}

  // The key's slot, made when missing. Filled slots older than `keep_for` are dropped; above
  // kPruneAbove entries, filled slots are dropped first. A slot still being filled stays.
  std::shared_ptr<SubmissionSlot> slot(const std::string& key, Clock::time_point now = Clock::now());
  // Drops the key's entry when it still is this slot (a failed submission may be sent again).
  void forget(const std::string& key, const std::shared_ptr<SubmissionSlot>& slot);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<SubmissionSlot> slot;
    Clock::time_point made;
  };
  std::optional<std::chrono::milliseconds> keep_for_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
};

// Runs `work` unless the slot holds an outcome or another request is running it; answers the
// outcome and whether this call produced it. If the running request is abandoned before it
// stores anything, one of the waiting requests runs the work instead.
boost::asio::awaitable<std::pair<SubmissionOutcome, bool>> fill_once(
    std::shared_ptr<SubmissionSlot> slot, std::function<boost::asio::awaitable<SubmissionOutcome>()> work);

// Keys name the waiter, the order and the phone's id, so two waiters' ids never meet.
std::string order_submission_key(const std::string& user_id, std::string_view client_order_id);
std::string items_submission_key(const std::string& user_id, const std::string& order_id,
                                 std::string_view client_request_id);

}  // namespace lan

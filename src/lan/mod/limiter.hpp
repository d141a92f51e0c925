#pragma once
// Counts wrong PINs at phone sign-in before the UI is asked. A source address, and an address
// together with one user id, are refused for a while after too many failures; a user id on its
// own is only slowed down (one attempt per step), so nobody on the Wi-Fi can lock a waiter out.
// That slowing applies only to addresses with wrong PINs of their own: a phone that has not
// guessed wrong is asked at once, however many guesses other addresses are queuing for the
// waiter (each address gets at most one such attempt per window before it counts as guessing).
// An attempt let through holds its place until its answer is in, and counts as a failure still
// to come: guesses sent all at once stop at the same limits as guesses sent one after another.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace lan {

struct LoginLimits {
  int pair_failures = 5;                      // (address, user) refused after this many
  std::chrono::seconds pair_lock{300};
  int address_failures = 20;                  // one address, any users
  std::chrono::seconds address_lock{900};
  std::chrono::seconds window{900};           // failures older than this are forgotten
  int user_free_failures = 5;                 // a user's failures before attempts are spaced
  std::chrono::milliseconds user_step{500};   // doubled per further failure ...
  std::chrono::milliseconds user_max_step{4000};  // ... up to this
  std::chrono::milliseconds user_max_wait{20000}; // an attempt that would wait longer is refused
  std::size_t max_entries = 20000;            // per table
};

struct LoginDecision {
  bool refused = false;
  std::chrono::seconds retry_after{0};  // when refused
  std::chrono::milliseconds delay{0};   // wait this long before asking the UI
  bool clean = false;                   // the address has no failure in the window, nothing in flight
};

class LoginLimiter {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // An attempt that is not refused holds its place until failed(), succeeded() or released().
  LoginDecision check(const std::string& address, const std::string& user_id, time_point now);
  void failed(const std::string& address, const std::string& user_id, time_point now);
  void succeeded(const std::string& address, const std::string& user_id, time_point now);
  // The attempt ended without an answer on the PIN (the UI was silent or refused otherwise).
  void released(const std::string& address, const std::string& user_id);
  void prune(time_point now);
  std::size_t entries() const;

  void set_limits(const LoginLimits& l);
  LoginLimits limits() const;

 private:
  struct Counter {
    int count = 0;
    time_point last{};
    time_point locked_until{};
    time_point next_slot{};
    int pending = 0;         // attempts let through whose answer is not in yet
    time_point reserved{};   // when the latest of them was let through
  };
  Counter& entry(std::unordered_map<std::string, Counter>& map, const std::string& key, time_point now);
  bool stale(const Counter& c, time_point now) const;
  void count_failure(Counter& c, int threshold, std::chrono::seconds lock, time_point now);
  // Gives back one attempt's place; `clear` forgets the failures too (a right PIN).
  void end_attempt(std::unordered_map<std::string, Counter>& map, const std::string& key, bool clear);

  mutable std::mutex mutex_;
  LoginLimits limits_;
  std::unordered_map<std::string, Counter> pairs_, addresses_, users_;
};

// One attempt that check() let through: its place is given back if it ends unanswered, as when
// the UI is silent or the task is dropped on the way.
class LoginAttempt {
 public:
  LoginAttempt(LoginLimiter& limiter, std::string address, std::string user_id)
      : limiter_(limiter), address_(std::move(address)), user_id_(std::move(user_id)) {}
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  ~LoginAttempt() {
    if (open_) limiter_.released(address_, user_id_);
  }
  void failed(LoginLimiter::time_point now) {
    if (std::exchange(open_, false)) limiter_.failed(address_, user_id_, now);
  }
  void succeeded(LoginLimiter::time_point now) {
    if (std::exchange(open_, false)) limiter_.succeeded(address_, user_id_, now);
  }

 private:
  LoginLimiter& limiter_;
  std::string address_, user_id_;
  bool open_ = true;
};

}  // namespace lan

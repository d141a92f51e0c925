#pragma once
// Counts wrong PINs at phone sign-in before the UI is asked. A source address, and an address
// together with one user id, are refused for a while after too many failures; a user id on its
// own is only slowed down (one attempt per step), so nobody on the Wi-Fi can lock a waiter out.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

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
};

class LoginLimiter {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  LoginDecision check(const std::string& address, const std::string& user_id, time_point now);
  void failed(const std::string& address, const std::string& user_id, time_point now);
  void succeeded(const std::string& address, const std::string& user_id, time_point now);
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
  };
  Counter& entry(std::unordered_map<std::string, Counter>& map, const std::string& key, time_point now);
  void count_failure(Counter& c, int threshold, std::chrono::seconds lock, time_point now);

  mutable std::mutex mutex_;
  LoginLimits limits_;
  std::unordered_map<std::string, Counter> pairs_, addresses_, users_;
};

}  // namespace lan

#include "lan/mod/limiter.hpp"

#include <algorithm>

#include "lan/mod/util.hpp"

namespace lan {

namespace {
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Long user ids (anyone may send any text) are keyed by their digest, so keys stay small.
std::string user_key(const std::string& user_id) {
  return user_id.size() <= 64 ? user_id : "#" + sha256_hex(user_id);
}
std::string pair_key(const std::string& address, const std::string& user_id) {
  return address + '\n' + user_key(user_id);
}
seconds ceil_seconds(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::ceil<seconds>(d);
  return s < seconds(1) ? seconds(1) : s;
}
}  // namespace

void LoginLimiter::set_limits(const LoginLimits& l) {
  std::lock_guard lock(mutex_);
  limits_ = l;
}

LoginLimits LoginLimiter::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

LoginLimiter::Counter& LoginLimiter::entry(std::unordered_map<std::string, Counter>& map, const std::string& key,
                                           time_point now) {
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  if (map.size() >= limits_.max_entries) {
    std::erase_if(map, [&](const auto& kv) {
      return now - kv.second.last > limits_.window && kv.second.locked_until <= now && kv.second.next_slot <= now;
    });
    if (map.size() >= limits_.max_entries) {
      // Still full: drop the entry that failed longest ago.
      auto oldest = std::min_element(map.begin(), map.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      if (oldest != map.end()) map.erase(oldest);
    }
  }
  return map[key];
}

void LoginLimiter::count_failure(Counter& c, int threshold, seconds lock, time_point now) {
  if (c.count > 0 && now - c.last > limits_.window) c.count = 0;
  ++c.count;
  c.last = now;
  if (threshold > 0 && c.count >= threshold) c.locked_until = now + lock;
}

LoginDecision LoginLimiter::check(const std::string& address, const std::string& user_id, time_point now) {
  std::lock_guard lock(mutex_);
  LoginDecision d;
  auto locked = [&](std::unordered_map<std::string, Counter>& map, const std::string& key) -> bool {
    auto it = map.find(key);
    if (it == map.end() || it->second.locked_until <= now) return false;
    d.refused = true;
    d.retry_after = std::max(d.retry_after, ceil_seconds(it->second.locked_until - now));
    return true;
  };
  bool a = locked(addresses_, address);
  bool p = locked(pairs_, pair_key(address, user_id));
  if (a || p) return d;

  auto it = users_.find(user_key(user_id));
  if (it == users_.end()) return d;
  Counter& u = it->second;
  if (now - u.last > limits_.window) {
    users_.erase(it);
    return d;
  }
  int over = u.count - limits_.user_free_failures;
  if (over < 0) return d;
  auto step = limits_.user_step * (1LL << std::min(over, 20));
  if (step > limits_.user_max_step) step = limits_.user_max_step;
  auto slot = std::max(now, u.next_slot);
  auto wait = duration_cast<milliseconds>(slot - now);
  if (wait > limits_.user_max_wait) {
    // Too many attempts queued for this user: refuse this one, and count it against the address
    // so that one flooding phone locks only itself.
    d.refused = true;
    d.retry_after = ceil_seconds(slot - now);
    count_failure(entry(addresses_, address, now), limits_.address_failures, limits_.address_lock, now);
    return d;
  }
  u.next_slot = slot + duration_cast<std::chrono::steady_clock::duration>(step);
  d.delay = wait;
  return d;
}

void LoginLimiter::failed(const std::string& address, const std::string& user_id, time_point now) {
  std::lock_guard lock(mutex_);
  count_failure(entry(pairs_, pair_key(address, user_id), now), limits_.pair_failures, limits_.pair_lock, now);
  count_failure(entry(addresses_, address, now), limits_.address_failures, limits_.address_lock, now);
  count_failure(entry(users_, user_key(user_id), now), 0, seconds(0), now);
}

void LoginLimiter::succeeded(const std::string& address, const std::string& user_id, time_point) {
  std::lock_guard lock(mutex_);
  // The address keeps its count: one known PIN must not reset the guessing of others.
  pairs_.erase(pair_key(address, user_id));
  users_.erase(user_key(user_id));
}

void LoginLimiter::prune(time_point now) {
  std::lock_guard lock(mutex_);
  auto stale = [&](const auto& kv) {
    return now - kv.second.last > limits_.window && kv.second.locked_until <= now && kv.second.next_slot <= now;
  };
  std::erase_if(pairs_, stale);
  std::erase_if(addresses_, stale);
  std::erase_if(users_, stale);
}

std::size_t LoginLimiter::entries() const {
  std::lock_guard lock(mutex_);
  return pairs_.size() + addresses_.size() + users_.size();
}

}  // namespace lan

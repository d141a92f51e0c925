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

bool LoginLimiter::stale(const Counter& c, time_point now) const {
  // An attempt let through longer ago than the window is not coming back with an answer.
  return now - c.last > limits_.window && c.locked_until <= now && c.next_slot <= now &&
         (c.pending == 0 || now - c.reserved > limits_.window);
}

LoginLimiter::Counter& LoginLimiter::entry(std::unordered_map<std::string, Counter>& map, const std::string& key,
                                           time_point now) {
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  if (map.size() >= limits_.max_entries) {
    std::erase_if(map, [&](const auto& kv) { return stale(kv.second, now); });
    if (map.size() >= limits_.max_entries) {
      // Still full: drop the entry that failed longest ago, one with attempts in flight last.
      auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second.pending > 0, a.second.last) < std::pair(b.second.pending > 0, b.second.last);
      });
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
  const std::string pair = pair_key(address, user_id);
  const std::string user = user_key(user_id);
  auto locked = [&](std::unordered_map<std::string, Counter>& map, const std::string& key) -> bool {
    auto it = map.find(key);
    if (it == map.end() || it->second.locked_until <= now) return false;
    d.refused = true;
    d.retry_after = std::max(d.retry_after, ceil_seconds(it->second.locked_until - now));
    return true;
  };
  bool a = locked(addresses_, address);
  bool p = locked(pairs_, pair);
  if (a || p) return d;

  // Attempts in flight count as the failures they may turn out to be: while they would reach the
  // threshold, no further one is let through. Refused as the lock they would set.
  auto crowded = [&](std::unordered_map<std::string, Counter>& map, const std::string& key, int threshold,
                     seconds lock_length) -> bool {
    auto it = map.find(key);
    if (threshold <= 0 || it == map.end() || it->second.pending == 0) return false;
    const Counter& c = it->second;
    const int failures = now - c.last > limits_.window ? 0 : c.count;
    if (failures + c.pending < threshold) return false;
    d.refused = true;
    d.retry_after = std::max(d.retry_after, lock_length);
    return true;
  };
  a = crowded(addresses_, address, limits_.address_failures, limits_.address_lock);
  p = crowded(pairs_, pair, limits_.pair_failures, limits_.pair_lock);
  if (a || p) return d;

  // Others' guesses queue up for the waiter; a phone without failures of its own goes past them.
  d.clean = true;
  if (auto it = addresses_.find(address); it != addresses_.end()) {
    const Counter& c = it->second;
    d.clean = c.pending == 0 && (c.count == 0 || now - c.last > limits_.window);
  }
  if (auto it = users_.find(user); !d.clean && it != users_.end()) {
    Counter& u = it->second;
    bool forgotten = false;
    if (now - u.last > limits_.window) {
      if (u.pending == 0) {
        users_.erase(it);
        forgotten = true;
      } else {
        u.count = 0;
      }
    }
    const int over = forgotten ? -1 : u.count + u.pending - limits_.user_free_failures;
    if (over >= 0) {
      auto step = limits_.user_step * (1LL << std::min(over, 20));
      if (step > limits_.user_max_step) step = limits_.user_max_step;
      auto slot = std::max(now, u.next_slot);
      auto wait = duration_cast<milliseconds>(slot - now);
      if (wait > limits_.user_max_wait) {
        // Too many attempts queued for this user: refuse this one, and count it against the
        // address so that one flooding phone locks only itself.
        d.refused = true;
        d.retry_after = ceil_seconds(slot - now);
        count_failure(entry(addresses_, address, now), limits_.address_failures, limits_.address_lock, now);
        return d;
      }
      u.next_slot = slot + duration_cast<std::chrono::steady_clock::duration>(step);
      d.delay = wait;
    }
  }

  for (auto [map, key] : {std::pair{&pairs_, &pair}, std::pair{&addresses_, &address}, std::pair{&users_, &user}}) {
    Counter& c = entry(*map, *key, now);
    ++c.pending;
    c.reserved = now;
  }
  return d;
}

void LoginLimiter::end_attempt(std::unordered_map<std::string, Counter>& map, const std::string& key, bool clear) {
  auto it = map.find(key);
  if (it == map.end()) return;
  Counter& c = it->second;
  if (c.pending > 0) --c.pending;
  if (!clear) return;
  if (c.pending == 0) {
    map.erase(it);
  } else {
    // Others still in flight keep their places; the failures before are forgotten.
    const int pending = c.pending;
    const auto reserved = c.reserved;
    c = Counter{};
    c.pending = pending;
    c.reserved = reserved;
  }
}

void LoginLimiter::failed(const std::string& address, const std::string& user_id, time_point now) {
  std::lock_guard lock(mutex_);
  const std::string pair = pair_key(address, user_id), user = user_key(user_id);
  end_attempt(pairs_, pair, false);
  end_attempt(addresses_, address, false);
  end_attempt(users_, user, false);
  count_failure(entry(pairs_, pair, now), limits_.pair_failures, limits_.pair_lock, now);
  count_failure(entry(addresses_, address, now), limits_.address_failures, limits_.address_lock, now);
  count_failure(entry(users_, user, now), 0, seconds(0), now);
}

void LoginLimiter::succeeded(const std::string& address, const std::string& user_id, time_point) {
  std::lock_guard lock(mutex_);
  // The address and the waiter keep their counts: the waiter signing in must not reset the
  // guessing of others, from this address or any other.
  end_attempt(pairs_, pair_key(address, user_id), true);
  end_attempt(addresses_, address, false);
  end_attempt(users_, user_key(user_id), false);
}

void LoginLimiter::released(const std::string& address, const std::string& user_id) {
  std::lock_guard lock(mutex_);
  end_attempt(pairs_, pair_key(address, user_id), false);
  end_attempt(addresses_, address, false);
  end_attempt(users_, user_key(user_id), false);
}

void LoginLimiter::prune(time_point now) {
  std::lock_guard lock(mutex_);
  auto is_stale = [&](const auto& kv) { return stale(kv.second, now); };
  std::erase_if(pairs_, is_stale);
  std::erase_if(addresses_, is_stale);
  std::erase_if(users_, is_stale);
}

std::size_t LoginLimiter::entries() const {
  std::lock_guard lock(mutex_);
  return pairs_.size() + addresses_.size() + users_.size();
}

}  // namespace lan

/*
 * Pairs phones with waiters and runs the sessions they sign in with. A sign-in goes through
 * pair_device(), which renews or replaces the device record, unpairs phones over the cap and opens
 * a session; later requests pass through check_session() until it expires, is removed or is
 * revoked. Devices, sessions and last-request times each have a mutex, and this code takes them
 * one after another, never one inside another. Sockets are closed and events sent after the locks
 * are released.
 */
#include "lan/mod/pairing.hpp"

#include <algorithm>
#include <tuple>

#include "shell/log.hpp"

namespace lan {

std::string user_id_of(const Json& user) {
  if (!user.is_object()) return "";
  auto it = user.find("id");
  if (it == user.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  // An id that is not a string is used as its JSON text, so 7 becomes "7". Invalid UTF-8 inside it
  // is replaced, where the default would throw.
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string paired_by_of(const Json& user) {
  if (user.is_object()) {
    if (auto it = user.find("full_name"); it != user.end() && it->is_string()) return it->get<std::string>();
    if (auto it = user.find("username"); it != user.end() && it->is_string()) return it->get<std::string>();
  }
  return "waiter";
}

namespace {

// Removes the sessions `ends` picks and closes their sockets, the sessions mutex held only for
// the removal; returns how many.
template <class Pred>
std::size_t end_sessions_where(LanState& st, Pred ends) {
  // The tokens are copied out because erasing a session destroys its key, and the sockets are
  // closed only later.
  std::vector<std::string> gone;
  {
    std::lock_guard lock(st.sessions_mutex);
    for (auto it = st.sessions.begin(); it != st.sessions.end();) {
      // Runs with the sessions mutex held, so the predicate must not take it again.
      if (ends(it->first, it->second)) {
        gone.push_back(it->first);
        it = st.sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& t : gone) st.phones.close_token(t);
  return gone.size();
}

void end_device_sessions(LanState& st, const std::vector<std::string>& device_ids) {
  if (device_ids.empty()) return;
  end_sessions_where(st, [&](const std::string&, const Session& s) {
    return std::find(device_ids.begin(), device_ids.end(), s.device_id) != device_ids.end();
  });
}

void forget_activity(LanState& st, const std::vector<std::string>& device_ids) {
  std::lock_guard lock(st.activity_mutex);
  // A phone paired again later then starts without an old time that would affect its rank.
  for (const auto& id : device_ids) st.last_request.erase(id);
}

using Activity = std::unordered_map<std::string, std::chrono::system_clock::time_point>;

// The waiter's phones beyond the cap, least recently used first (by their last request, then
// their last sign-in, which has whole seconds only); `current` stays.
std::vector<std::string> phones_over_cap(const std::map<std::string, Device>& devices, const Activity& activity,
                                         const std::string& user_id, const std::string& current, std::size_t cap) {
  // Pointers into the map: the caller must hold the devices mutex until this returns.
  std::vector<const Device*> own;
  for (const auto& [id, d] : devices)
    if (d.user_id == user_id && id != current) own.push_back(&d);
  std::vector<std::string> out;
  // The one added is the current phone, which is not in the list but counts towards the cap.
  if (own.size() + 1 <= cap) return out;
  auto used = [&](const Device* d) {
    auto it = activity.find(d->id);
    // A phone with no request on record ranks as the longest unused and goes first.
    return it == activity.end() ? std::chrono::system_clock::time_point::min() : it->second;
  };
  std::sort(own.begin(), own.end(), [&](const Device* a, const Device* b) {
    // The id comes last and is unique, so phones with equal times still have a fixed order.
    return std::tuple(used(a), a->last_seen, a->paired_at, a->id) < std::tuple(used(b), b->last_seen, b->paired_at, b->id);
  });
  // With four other phones and a cap of 3, i takes 0 and 1: two go, two stay beside the current
  // one. Adding on the left avoids a subtraction that could go below zero. The cap must be at
  // least 1, or the loop would run past the end.
  for (std::size_t i = 0; i + cap < own.size() + 1; ++i) out.push_back(own[i]->id);
  return out;
}

}  // namespace

PairResult pair_device(LanState& st, const Json& user, const std::string& device_id, const std::string& name,
                       const std::string& platform, const std::optional<std::string>& device_token) {
  const std::string user_id = user_id_of(user);
  const std::string by = paired_by_of(user);
  PairResult out;
  std::optional<Json> paired_event;
  std::vector<std::string> dropped;
  Activity activity;
  {
    std::lock_guard lock(st.activity_mutex);
    // Copied beforehand so that the two mutexes are not held together; a request noted in between
    // is simply not seen in the ranking.
    activity = st.last_request;
  }
  {
    std::lock_guard lock(st.devices_mutex);
    auto it = st.devices.find(device_id);
    // A known phone with the right token keeps it, so device_token stays empty in the result and
    // no event is sent. Its record moves to the user who signed in now.
    if (it != st.devices.end() && device_token && sha256_hex(*device_token) == it->second.token_hash) {
      it->second.last_seen = utc_time_string(st.clocks.wall(), 0);
      it->second.user_id = user_id;
    } else {
      const std::string now = utc_time_string(st.clocks.wall(), 0);
      const std::string token = random_hex32();
      const bool is_new = it == st.devices.end();
      // Replaces the whole record, so an earlier token of this phone stops working. Only the hash
      // is stored; the token itself leaves in the result.
      st.devices[device_id] = Device{device_id, name, platform, sha256_hex(token), now, by, now, user_id};
      out.device_token = token;
      Json ev = Json::object();
      ev["by"] = by;
      ev["device_id"] = device_id;
      ev["name"] = name;
      ev["new"] = is_new;
      paired_event = std::move(ev);
    }
    // The lower bound of 1 keeps a cap of zero from reaching the ranking, which needs room for the
    // current phone.
    dropped = phones_over_cap(st.devices, activity, user_id, device_id, std::max<std::size_t>(st.phones_per_waiter, 1));
    for (const auto& id : dropped) st.devices.erase(id);
    // Saved with the mutex still held, so that two sign-ins cannot write their states in the wrong
    // order.
    store::save_devices(st.dir, st.devices);
  }
  if (!dropped.empty()) {
    end_device_sessions(st, dropped);
    forget_activity(st, dropped);
    shell::log::get("app_lib::lan")
        ->info("[lan] a waiter paired more than {} phones: {} unpaired, least recently used first", st.phones_per_waiter,
               dropped.size());
  }
  // Whether the UI heard it does not matter; the phone is paired either way.
  if (paired_event) (void)st.emit("lan://device-paired", *paired_event);
  // Marks the phone as just used, so the waiter's next pairing does not rank it as idle.
  note_request(st, device_id);

  out.session_token = random_hex32();
  // Expiry is on the steady clock, so setting the computer's time neither lengthens nor ends a
  // session.
  Session s{user_id, device_id, user, st.clocks.mono() + kSessionLife, false};
  std::vector<std::string> ended;
  {
    std::lock_guard lock(st.sessions_mutex);
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> own;
    // Revoked sessions of the waiter count here as well.
    for (const auto& [token, other] : st.sessions)
      if (other.user_id == user_id) own.emplace_back(other.expiry, token);
    const std::size_t cap = std::max<std::size_t>(st.sessions_per_waiter, 1);
    if (own.size() + 1 > cap) {
      // All sessions live equally long, so the earliest expiry is the oldest sign-in.
      std::sort(own.begin(), own.end());
      // With a cap of 2 and two open sessions only i = 0 passes: the oldest goes, and the new one
      // makes two again.
      for (std::size_t i = 0; i + cap < own.size() + 1; ++i) {
        st.sessions.erase(own[i].second);
        ended.push_back(own[i].second);
      }
    }
    // Added after the trimming, so the new session can never be the one dropped.
    st.sessions.emplace(out.session_token, std::move(s));
  }
  for (const auto& t : ended) st.phones.close_token(t);
  return out;
}

std::size_t end_waiter_sessions(LanState& st, const std::string& user_id, const std::string& keep) {
  // The session whose token equals `keep` stays open; the waiter's others end on every phone.
  return end_sessions_where(st, [&](const std::string& token, const Session& s) { return s.user_id == user_id && token != keep; });
}

void note_request(LanState& st, const std::string& device_id) {
  const auto now = st.clocks.wall();
  std::lock_guard lock(st.activity_mutex);
  st.last_request[device_id] = now;
}

std::variant<Session, ApiError> check_session(LanState& st, const std::string& token) {
  bool expired = false;
  {
    std::lock_guard lock(st.sessions_mutex);
    auto it = st.sessions.find(token);
    if (it == st.sessions.end()) return ApiError::make(401, "session_expired", texts::kSignInAgain);
    // Looked at before the expiry, so a revoked phone is told so even when its session has also
    // run out.
    if (it->second.revoked) return ApiError::make(403, "device_revoked", texts::kRevoked);
    // A session is over at the exact moment of its expiry. The caller gets a copy, which stays
    // valid after the mutex is released.
    if (st.clocks.mono() < it->second.expiry) return it->second;
    st.sessions.erase(it);
    expired = true;
  }
  if (expired) st.phones.close_token(token);
  return ApiError::make(401, "session_expired", texts::kSignInAgain);
}

bool check_device_token(LanState& st, const std::string& device_id, const std::string& token) {
  // Hashed before the lock is taken, as only the hash is on record to compare with.
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(st.devices_mutex);
  auto it = st.devices.find(device_id);
  return it != st.devices.end() && it->second.token_hash == digest;
}

void remove_session(LanState& st, const std::string& token) {
  {
    std::lock_guard lock(st.sessions_mutex);
    st.sessions.erase(token);
  }
  // Closes the token's sockets even if the session was already gone.
  st.phones.close_token(token);
}

bool revoke_device(LanState& st, const std::string& device_id) {
  bool removed = false;
  {
    std::lock_guard lock(st.devices_mutex);
    removed = st.devices.erase(device_id) > 0;
    if (removed) store::save_devices(st.dir, st.devices);
  }
  // Done, like the marking below, even if no such device was found; the result tells only whether
  // a record was removed.
  forget_activity(st, {device_id});
  {
    std::lock_guard lock(st.sessions_mutex);
    for (auto& [token, s] : st.sessions)
      if (s.device_id == device_id) s.revoked = true;
  }
  Json frame = Json::object();
  frame["reason"] = "device_revoked";
  frame["type"] = "session_revoked";
  // Only the revoked phone is addressed.
  broadcast_to_phones(st, frame, device_id);
  return removed;
}

std::size_t prune_sessions(LanState& st) {
  const auto now = st.clocks.mono();
  // Revoked sessions are passed over at any age, so that check_session() can go on giving their
  // reason. The time test is the exact opposite of the one there.
  return end_sessions_where(st, [&](const std::string&, const Session& s) { return !s.revoked && now >= s.expiry; });
}

void broadcast_to_phones(LanState& st, const Json& value, const std::optional<std::string>& target) {
  // The text is built once and shared by pointer, so queued copies of the message do not each hold
  // their own.
  st.phones.send(PhoneBroadcast{target, std::make_shared<const std::string>(dump_sorted(value))});
}

}  // namespace lan

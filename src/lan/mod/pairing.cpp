#include "lan/mod/pairing.hpp"

#include "shell/log.hpp"

namespace lan {

std::string user_id_of(const Json& user) {
  if (!user.is_object()) return "";
  auto it = user.find("id");
  if (it == user.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string paired_by_of(const Json& user) {
  if (user.is_object()) {
    if (auto it = user.find("full_name"); it != user.end() && it->is_string()) return it->get<std::string>();
    if (auto it = user.find("username"); it != user.end() && it->is_string()) return it->get<std::string>();
  }
  return "waiter";
}

PairResult pair_device(LanState& st, const Json& user, const std::string& device_id, const std::string& name,
                       const std::string& platform, const std::optional<std::string>& device_token) {
  const std::string user_id = user_id_of(user);
  const std::string by = paired_by_of(user);
  PairResult out;
  std::optional<Json> paired_event;
  {
    std::lock_guard lock(st.devices_mutex);
    auto it = st.devices.find(device_id);
    if (it != st.devices.end() && device_token && sha256_hex(*device_token) == it->second.token_hash) {
      it->second.last_seen = utc_time_string(st.clocks.wall(), 0);
    } else {
      const std::string now = utc_time_string(st.clocks.wall(), 0);
      const std::string token = random_hex32();
      const bool is_new = it == st.devices.end();
      st.devices[device_id] = Device{device_id, name, platform, sha256_hex(token), now, by, now};
      out.device_token = token;
      Json ev = Json::object();
      ev["by"] = by;
      ev["device_id"] = device_id;
      ev["name"] = name;
      ev["new"] = is_new;
      paired_event = std::move(ev);
    }
    store::save_devices(st.dir, st.devices);
  }
  // Whether the UI heard it does not matter; the phone is paired either way.
  if (paired_event) (void)st.emit("lan://device-paired", *paired_event);

  out.session_token = random_hex32();
  Session s{user_id, device_id, user, st.clocks.mono() + kSessionLife, false};
  std::lock_guard lock(st.sessions_mutex);
  st.sessions.emplace(out.session_token, std::move(s));
  return out;
}

std::variant<Session, ApiError> check_session(LanState& st, const std::string& token) {
  bool expired = false;
  {
    std::lock_guard lock(st.sessions_mutex);
    auto it = st.sessions.find(token);
    if (it == st.sessions.end()) return ApiError::make(401, "session_expired", texts::kSignInAgain);
    if (it->second.revoked) return ApiError::make(403, "device_revoked", texts::kRevoked);
    if (st.clocks.mono() < it->second.expiry) return it->second;
    st.sessions.erase(it);
    expired = true;
  }
  if (expired) st.phones.close_token(token);
  return ApiError::make(401, "session_expired", texts::kSignInAgain);
}

bool check_device_token(LanState& st, const std::string& device_id, const std::string& token) {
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
  st.phones.close_token(token);
}

bool revoke_device(LanState& st, const std::string& device_id) {
  bool removed = false;
  {
    std::lock_guard lock(st.devices_mutex);
    removed = st.devices.erase(device_id) > 0;
    if (removed) store::save_devices(st.dir, st.devices);
  }
  {
    std::lock_guard lock(st.sessions_mutex);
    for (auto& [token, s] : st.sessions)
      if (s.device_id == device_id) s.revoked = true;
  }
  Json frame = Json::object();
  frame["reason"] = "device_revoked";
  frame["type"] = "session_revoked";
  broadcast_to_phones(st, frame, device_id);
  return removed;
}

std::size_t prune_sessions(LanState& st) {
  std::vector<std::string> gone;
  {
    const auto now = st.clocks.mono();
    std::lock_guard lock(st.sessions_mutex);
    for (auto it = st.sessions.begin(); it != st.sessions.end();) {
      if (!it->second.revoked && now >= it->second.expiry) {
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

void broadcast_to_phones(LanState& st, const Json& value, const std::optional<std::string>& target) {
  st.phones.send(PhoneBroadcast{target, std::make_shared<const std::string>(dump_sorted(value))});
}

}  // namespace lan

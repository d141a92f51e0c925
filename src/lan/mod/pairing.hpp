#pragma once
// Pairing, device tokens and sessions. Device tokens are never kept, only their SHA-256 digests;
// session tokens live in memory for twelve hours.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "lan/mod/state.hpp"

namespace lan {

inline constexpr std::chrono::seconds kSessionLife{43200};

struct PairResult {
  std::string session_token;
  std::optional<std::string> device_token;  // issued when the phone was new or did not prove its token
};

// The user record's id as text (a JSON text as it stands, other values as compact JSON, "" when absent).
std::string user_id_of(const Json& user);
// full_name, else username, else "waiter".
std::string paired_by_of(const Json& user);

PairResult pair_device(LanState& st, const Json& user, const std::string& device_id, const std::string& name,
                       const std::string& platform, const std::optional<std::string>& device_token);

std::variant<Session, ApiError> check_session(LanState& st, const std::string& token);
bool check_device_token(LanState& st, const std::string& device_id, const std::string& token);
// Ends the session; sockets opened with it close as well.
void remove_session(LanState& st, const std::string& token);
// Removes the phone, marks its sessions revoked (they keep answering 403) and tells its sockets.
bool revoke_device(LanState& st, const std::string& device_id);
// Ends every session of the waiter but `keep` and closes their sockets (the waiter was
// deactivated or its PIN changed); returns how many.
std::size_t end_waiter_sessions(LanState& st, const std::string& user_id, const std::string& keep = {});
// Notes that the phone made a request the hub accepted, for the phones list.
void note_request(LanState& st, const std::string& device_id);
// Drops sessions whose time is up (revoked ones stay) and closes their sockets; returns how many.
std::size_t prune_sessions(LanState& st);

void broadcast_to_phones(LanState& st, const Json& value, const std::optional<std::string>& target);

}  // namespace lan

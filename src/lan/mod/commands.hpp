#pragma once
// Bodies of the hub's status, device and peer-key commands.
#include <string_view>

#include "lan/mod/state.hpp"

namespace lan {

// LanStatus, members sorted. Besides the usual members it names the scheme the phones must use
// and, on plain HTTP, why TLS could not be set up.
Json lan_status(LanState& st);
// Paired phones, latest sign-in first.
Json list_devices(LanState& st);
// Stores the branch key (hex, at least 16 bytes) or clears it for anything else, and keeps what
// the hub now holds in branch_key.json (removed when cleared). A till code of one to three capital
// letters is kept beside it (the hub tells other tills in its hello); anything else keeps the old.
void set_peer_key(LanState& st, std::string_view key, const std::optional<std::string>& till_code = std::nullopt);
// At start, before the hub answers anyone: the key and till code kept by the last run, if any.
void restore_peer_key(LanState& st);
bool is_till_code(std::string_view code);
std::optional<std::vector<std::uint8_t>> decode_peer_key(std::string_view key);

}  // namespace lan

#pragma once
// The network interfaces on which the till serves phones and peer tills, multicasts (mDNS) and
// scans (printer discovery). Until someone chooses them on the till's screens there are none, so a
// till that nobody configured never opens itself to a network it was not told about (a laptop
// that joins a café's Wi-Fi). TILL_LAN_INTERFACES (comma-separated) and TILL_LAN_BIND, when either
// is set (empty included), fix the network instead and the choice is not used.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::net {

std::vector<std::string> parse_interface_list(std::string_view text);

// TILL_LAN_INTERFACES or TILL_LAN_BIND is set; read on every call.
bool fixed_by_environment();
// The choice made on the screens, kept for the whole process (the hub loads it from its folder);
// none: no choice yet.
void set_chosen_interfaces(std::optional<std::vector<std::string>> names);
std::optional<std::vector<std::string>> chosen_interfaces();

// The environment's list when it fixes the network, else the choice, else none.
std::vector<std::string> lan_interfaces();
bool lan_interface_allowed(std::string_view name);

}  // namespace shell::net

#pragma once
// The network interfaces on which the till may multicast (mDNS) and scan (printer discovery).
// TILL_LAN_INTERFACES lists them, comma-separated; unset or empty means none, so a till that
// nobody configured never sends anything onto a network it was not told about.
#include <string>
#include <string_view>
#include <vector>

namespace shell::net {

std::vector<std::string> parse_interface_list(std::string_view text);
std::vector<std::string> lan_interfaces();  // read from the environment on every call
bool lan_interface_allowed(std::string_view name);

}  // namespace shell::net

#pragma once
// The shop's network as a setting of the till: the interfaces that serve phones and peer tills,
// carry mDNS and are scanned for printers. Chosen on the till's screens and kept in the hub's
// folder (network.json); until a choice is made the hub serves loopback only. TILL_LAN_INTERFACES
// and TILL_LAN_BIND, when set, fix the network instead (shell::net).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/mod/addrs.hpp"
#include "lan/mod/state.hpp"
#include "shell/result.hpp"

namespace lan {

inline constexpr const char* kNetworkFile = "network.json";

// One of the machine's interfaces that could serve the shop: it holds a private IPv4 address and
// is neither loopback nor a virtual adapter.
struct ShopInterface {
  std::string name;
  std::vector<std::string> addresses;  // its private IPv4 addresses, ascending
  bool up = false;
};
std::vector<ShopInterface> shop_interfaces(const std::vector<InterfaceAddress>& list);

// network.json: {"interfaces": [names]}; none when missing or not of that shape.
std::optional<std::vector<std::string>> read_network_choice(const std::filesystem::path& dir);
// Reads the choice into the process's setting (shell::net).
void load_network_choice(const std::filesystem::path& dir);

// The interface names that `entries` (names, or an address of one) stand for, or why they cannot
// be chosen: an interface that does not exist, a virtual adapter, one without a private address,
// a public or loopback address, an address no interface holds.
shell::Result<std::vector<std::string>> resolve_network_choice(const std::vector<std::string>& entries,
                                                              const std::vector<InterfaceAddress>& list);

// Body of lan_network_interfaces: [{name, addresses, up, chosen}], by name.
Json network_interfaces_json(const std::vector<InterfaceAddress>& list);
// Body of lan_network: {chosen, interfaces, fixed_by_environment, environment, listening}.
Json network_setting_json(LanState& st);

// Body of lan_set_network: checks and stores the choice, then follows it at once: the hub binds
// the new addresses and drops the old ones, advertising and browsing start again. Answers the
// setting as lan_network does. Blocks for the rebind; call it from a blocking thread.
shell::Result<Json> set_network(const std::shared_ptr<LanState>& st, const std::vector<std::string>& entries);

}  // namespace lan

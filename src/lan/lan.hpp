#pragma once
// The LAN hub for waiter phones: its shared state and its start from the set-up step.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/mod/advertiser.hpp"
#include "lan/mod/bridge.hpp"
#include "lan/mod/catalog.hpp"
#include "lan/mod/commands.hpp"
#include "lan/mod/pairing.hpp"
#include "lan/mod/state.hpp"
#include "lan/peers/peers.hpp"
#include "lan/server/server.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace lan {

// Everything the hub's start needs from outside; the application fills it from the shell and
// the environment, tests fill it themselves.
struct HubOptions {
  std::filesystem::path dir;  // the configuration directory's lan folder
  EmitFn emit;
  boost::asio::any_io_executor executor;
  // The addresses to listen on, asked again now and then (see ServeOptions); none: 127.0.0.1.
  std::function<std::vector<std::string>()> listen_addresses;
  std::chrono::milliseconds address_check_interval{5000};
  std::optional<std::uint16_t> port_override;  // instead of server.json's port; 0 = any free port
  Clocks clocks;
  std::shared_ptr<Advertiser> advertiser;  // null: the silent one
  std::chrono::milliseconds janitor_interval{30000};
  std::chrono::milliseconds advert_retry_interval = server::kAdvertRetryInterval;
  peers::BrowseOptions browse;  // no factory: no peer tills are found
  std::size_t max_connections = server::kMaxConnections;
  std::size_t max_connections_per_address = server::kMaxConnectionsPerAddress;
};

// The shell's event delivery for the hub: a bridged request (lan://request) goes to one page
// only, which answers it; every other event goes to every page. A request no page listens for
// is still accepted, so the bridge waits for an answer until its time is up.
EmitFn shell_event_emitter(shell::Events& events);

// Loads or creates server.json, the certificate (plain HTTP when that fails) and devices.json,
// builds the state and spawns the server task. Fails only when the folder cannot be made.
shell::Result<std::shared_ptr<LanState>> start_hub(HubOptions options);

// TILL_LAN_PORT (0 = any free port) overrides the port; neither it nor TILL_LAN_BIND is needed in
// a shop.
std::optional<std::uint16_t> port_from_env();
// Where the hub listens: TILL_LAN_BIND when set, else the LAN addresses of the interfaces that
// TILL_LAN_INTERFACES allows (where mDNS advertises it), else loopback only. Read on every call.
std::vector<std::string> listen_addresses_from_env();

// Starts the hub and registers LanState; on failure returns the reason and registers nothing.
shell::Result<void> start_lan_server(shell::App& app);

}  // namespace lan

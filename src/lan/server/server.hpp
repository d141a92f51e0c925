#pragma once
// The server task: binds the hub's port on each of its addresses, reports running or the bind
// failure in the hub's status, then serves every connection (HTTPS, or plain HTTP when the hub has
// no certificate) on its own task, follows its addresses as they change, and sweeps ended sessions
// on a timer.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lan/mod/state.hpp"
#include "lan/peers/peers.hpp"

namespace lan::server {

// The hub's connections at once, and one remote address's share of them: a phone needs a few
// (its requests and its WebSocket), a till a few more for peer calls; far below the total, so that
// one client cannot hold every place.
inline constexpr std::size_t kMaxConnections = 2048;
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
// Near the cap (a quarter of the places left), a connection that has not spoken after this long
// is let go instead of after the usual 30 s. Long enough for a phone on poor Wi-Fi to finish TLS
// after a lost packet or two (each costs a 1 s retransmission).
inline constexpr std::chrono::seconds kBusySilentWait{5};

// How often a failed or missing mDNS advertisement is tried again while the hub listens.
inline constexpr std::chrono::milliseconds kAdvertRetryInterval{60000};

struct ServeOptions {
  boost::asio::any_io_executor executor;
  // The addresses to listen on, one acceptor each on the one port; asked again every
  // address_check_interval, so that an address that comes later is served then. None: 127.0.0.1.
  std::function<std::vector<std::string>()> addresses;
  std::chrono::milliseconds address_check_interval{5000};
  std::uint16_t port = 47800;  // 0: any free port (tests); the first address picks it
  std::chrono::milliseconds janitor_interval{30000};
  std::chrono::milliseconds advert_retry_interval = kAdvertRetryInterval;
  std::size_t max_connections = kMaxConnections;
  std::size_t max_connections_per_address = kMaxConnectionsPerAddress;
  peers::BrowseOptions browse;  // the browse for peer tills, started once the port is bound
};

// Spawns the task and returns at once; `tls` null means plain HTTP.
void serve_waiter_api(std::shared_ptr<LanState> st, std::shared_ptr<boost::asio::ssl::context> tls, ServeOptions opt);

}  // namespace lan::server

#pragma once
// The server task: binds the hub's port, reports running or the bind failure in the hub's
// status, then serves every connection (HTTPS, or plain HTTP when the hub has no certificate)
// on its own task, and sweeps ended sessions on a timer.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lan/mod/state.hpp"
#include "lan/peers/peers.hpp"

namespace lan::server {

struct ServeOptions {
  boost::asio::any_io_executor executor;
  std::string bind_address = "0.0.0.0";
  std::uint16_t port = 47800;  // 0: any free port (tests)
  std::chrono::milliseconds janitor_interval{30000};
  std::size_t max_connections = 2048;
  peers::BrowseOptions browse;  // the browse for peer tills, started once the port is bound
};

// Spawns the task and returns at once; `tls` null means plain HTTP.
void serve_waiter_api(std::shared_ptr<LanState> st, std::shared_ptr<boost::asio::ssl::context> tls, ServeOptions opt);

}  // namespace lan::server

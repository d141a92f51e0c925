#pragma once
// The LAN hub's shared state and its start from the set-up step.
#include <atomic>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace lan {

struct LanState {
  // Set by lan_set_station_ready; phones may create orders only while a cashier station is ready.
  std::atomic<bool> station_ready{false};
};

// Starts the hub and registers LanState; on failure returns the reason and registers nothing.
shell::Result<void> start_lan_server(shell::App& app);

}  // namespace lan

#pragma once
// Browser mode: the shell core served on 127.0.0.1 to a real browser. The page's calls travel
// over a WebSocket (or a POST for tools) and need the per-launch token of the printed address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/result.hpp"

namespace shell::browser {

struct Options {
  // Receives the one line with the address to open; the default prints it on standard output.
  std::function<void(const std::string& line)> announce;
  // Messages a WebSocket session may have waiting to be written before it is dropped.
  std::size_t max_queued = 4096;
  // Largest WebSocket message or POST body accepted (SQL rows can be big).
  std::size_t max_message = 16 * 1024 * 1024;
  // An HTTP connection with no request (or a response not taken) for this long is dropped.
  std::chrono::milliseconds http_idle = std::chrono::seconds(30);
};

// Runs until app.request_exit(code) and returns the code; 1 when it cannot listen or set-up fails.
int serve(App& app, Dispatcher& dispatcher, const std::function<Result<void>(App&)>& setup, std::uint16_t port,
          Options options);

// "http://127.0.0.1:PORT/?token=TOKEN"
std::string browser_url(std::uint16_t port, const std::string& token);
// "Open the till in a browser: http://127.0.0.1:PORT/?token=TOKEN"
std::string address_line(std::uint16_t port, const std::string& token);

}  // namespace shell::browser

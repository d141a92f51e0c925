#pragma once
// The phone API: route table, authentication steps and handlers. One request in, one response
// out (or the go-ahead for a WebSocket), with no network of its own, so it can be driven directly.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "lan/mod/state.hpp"
#include "lan/server/http.hpp"

namespace lan::server {

struct ClientInfo {
  std::string address;  // the phone's IP address as text
};

struct WsAccept {
  std::string token;
  std::string device_id;
};

struct Handled {
  Response response;
  std::optional<WsAccept> upgrade;  // set: the caller completes the WebSocket handshake instead
};

boost::asio::awaitable<Handled> handle_request(std::shared_ptr<LanState> st, const Request& req, ClientInfo client);

// Sign-in refusal while the attempt limit holds (status 429).
inline constexpr const char* kTooManyAttemptsCode = "too_many_attempts";

// Caps on what a phone may call itself at sign-in.
inline constexpr std::size_t kMaxDeviceId = 128;
inline constexpr std::size_t kMaxDeviceName = 100;
inline constexpr std::size_t kMaxDevicePlatform = 40;

}  // namespace lan::server

#pragma once
// The peer HTTP client: one per process, shared by every peer call. Plain TCP or TLS that takes
// whatever certificate the other till shows (tills' certificates are self-signed; a till proves
// itself with the branch key), 3 s to connect and 12 s for the rest of the exchange.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "lan/peers/registry.hpp"

namespace lan::peers {

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::optional<std::string> sig;  // x-peer-sig, when every byte is a tab or printable ASCII
};

struct TransportError {
  std::string text;
  bool reply_started = false;  // the headers came, the body did not
};

using PostResult = std::variant<HttpReply, TransportError>;

class PeerClient {
 public:
  PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  // POST target with the headers and body to host:port (an IP address).
  boost::asio::awaitable<PostResult> post(std::string host, std::uint16_t port, bool tls, std::string target,
                                          std::map<std::string, std::string> headers, std::string body,
                                          ClientLimits limits);

 private:
  boost::asio::ssl::context ctx_;
};

// Built on first use and kept for the life of the process.
PeerClient& shared_client();

// "https" or "http", "://", the host (IPv6 in brackets), ":" and the port.
std::string peer_origin(const std::string& host, std::uint16_t port, bool tls);

}  // namespace lan::peers

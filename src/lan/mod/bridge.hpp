#pragma once
// The request bridge: a phone (or peer) request that needs business data becomes the UI event
// lan://request; the UI answers with lan_respond; the route waits a bounded time for it. The event
// carries the moment that wait ends (wait_ends_at_ms), so the UI drops what it cannot start in time.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lan/mod/state.hpp"

namespace lan {

// The wait each kind's route hands to the bridge.
std::chrono::milliseconds bridge_wait(std::string_view kind);

boost::asio::awaitable<BridgeReply> bridge_request(std::shared_ptr<LanState> st, std::string kind, Json payload,
                                                   std::chrono::milliseconds wait);

// Body of lan_respond: completes the pending request; late, repeated and unknown replies are dropped.
void respond(LanState& st, const std::string& req_id, bool ok, const Json& body, std::optional<std::uint16_t> status);

}  // namespace lan

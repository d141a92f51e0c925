#pragma once
// POST /v1/peer/{kind}: checks a signed call from another till of the branch, hands it to the UI
// (or answers `hello` itself) and signs the answer.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "lan/mod/state.hpp"
#include "lan/server/http.hpp"

namespace lan::server {

boost::asio::awaitable<Response> handle_peer_call(std::shared_ptr<LanState> st, const Request& req, std::string kind);

}  // namespace lan::server

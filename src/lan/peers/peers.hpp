#pragma once
// The calling side of peer calls and the browse for the other tills of the branch.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/discovery/browse.hpp"
#include "lan/mod/state.hpp"
#include "lan/peers/client.hpp"
#include "lan/peers/protocol.hpp"
#include "lan/peers/registry.hpp"
#include "shell/result.hpp"

namespace lan::peers {

inline constexpr const char* kServiceType = "_kavrelpos._tcp.local.";

struct BrowseOptions {
  discovery::BrowserFactory factory;  // none: no browse ("[peers] mDNS browse unavailable")
  // This till's own LAN addresses, for keeping the other till's addresses on shared /24s.
  std::function<std::vector<std::uint32_t>()> own_addrs;  // none: those of the shop network
  // A till that refused or could not be reached is asked again after retry_min, then twice as
  // long each time up to retry_max; one that announces itself again is asked at once; a
  // connected one every keepalive; a counted one is let go after drop_after unsigned answers.
  RetryPolicy retry;
  ClientLimits limits;
};

// Starts the browse once per hub: a thread that reads the browser's events into the registry and
// a thread that runs the key check (a native `hello`) against every till it finds.
void start_peer_browse(LanState& st, BrowseOptions options);

// The tills of one branch that are counted (have proven the branch key), most recently seen first.
std::vector<PeerInfo> peers_in_branch(PeerRegistry& reg, const std::optional<std::string>& branch_id);
Json peer_json(const PeerEntry& e, bool counted, bool has_key, std::uint64_t key_since_ms);
// Body of lan_peers: {has_branch_key, peers}, every till of the branch last published with how it
// stands with this one (connected, unreachable since, refused and why) and whether it is counted.
Json lan_peers(LanState& st);
const char* state_name(PeerState s);

// Body of lan_peer_call. Every address tried carries the same request id (a fresh one when none
// is given), so a till that got the call through another address answers it once.
boost::asio::awaitable<shell::Result<Json>> peer_call(std::shared_ptr<LanState> st, std::string peer_id,
                                                      std::string kind, Json body,
                                                      std::optional<std::string> request_id = std::nullopt);

// One signed exchange with a till over its addresses in order; what both the command and the key
// check build on.
struct Exchange {
  enum class Kind { reply, bad_signature, unreachable } kind = Kind::unreachable;
  unsigned status = 0;
  Json value;         // reply: the body as JSON, null when it is not
  std::string error;  // unreachable: the transport error of the last address
};
boost::asio::awaitable<Exchange> signed_exchange(const PeerInfo& peer, const Key& key, const std::string& own_id,
                                                 const std::string& kind, const std::string& body,
                                                 const std::string& request_id,
                                                 std::function<std::chrono::system_clock::time_point()> wall,
                                                 ClientLimits limits);

// Keeps the addresses on one of this till's /24s, in order; all of them when none is.
std::vector<std::uint32_t> same_subnet(const std::vector<std::uint32_t>& theirs, const std::vector<std::uint32_t>& own);

// A PeerInfo from a resolved service, or none when the service is to be ignored.
std::optional<PeerInfo> peer_from_service(const discovery::ResolvedService& s, const std::string& own_id,
                                          const std::vector<std::uint32_t>& own_addrs, std::uint64_t now_ms);

}  // namespace lan::peers

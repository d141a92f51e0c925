#pragma once
// The wire rules of peer calls, shared by both sides: the signed texts, the signature check, the
// timestamp, the replay cache and the refusals of an incoming call.
//
// A request is signed over its timestamp, kind, sender, request id and body; a reply over the
// request's timestamp, "resp:" + kind, the request's signature and the reply body, so a reply
// answers one request only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan/peers/registry.hpp"

namespace lan::peers {

inline constexpr const char* kTsHeader = "x-peer-ts";
inline constexpr const char* kSigHeader = "x-peer-sig";
inline constexpr const char* kFromHeader = "x-peer-from";
inline constexpr const char* kRequestIdHeader = "x-peer-req";

inline constexpr std::uint64_t kMaxSkewMs = 300000;

inline constexpr const char* kClockSkewMessage = "The two tills' clocks differ by more than 5 minutes";
inline constexpr const char* kRefusedMessage = "Peer request refused";

using Key = std::vector<std::uint8_t>;

// HMAC-SHA256 over the parts joined by line feeds, as 64 lower-case hex digits.
std::string peer_mac(const Key& key, const std::vector<std::string_view>& parts);

std::string sign_request(const Key& key, std::string_view ts, std::string_view kind, std::string_view from,
                         std::string_view request_id, std::string_view body);
std::string sign_reply(const Key& key, std::string_view ts, std::string_view kind, std::string_view request_sig,
                       std::string_view body);

// 64 hex digits of either case decoding to 32 bytes; none otherwise.
std::optional<Signature> decode_sig(std::string_view text);
// Constant-time check of a signature text against the MAC of the parts.
bool verify_peer_sig(const Key& key, std::string_view sig, const std::vector<std::string_view>& parts);
bool verify_request(const Key& key, std::string_view sig, std::string_view ts, std::string_view kind,
                    std::string_view from, std::string_view request_id, std::string_view body);
bool verify_reply(const Key& key, std::string_view sig, std::string_view ts, std::string_view kind,
                  std::string_view request_sig, std::string_view body);

// One optional plus sign, then 1..20 digits without overflow.
std::optional<std::uint64_t> parse_peer_ts(std::string_view text);

// The signature as it stands in the reply's signed text: lower-cased.
std::string lower_ascii(std::string_view s);

struct IncomingCall {
  std::string ts;
  std::string sig;
  std::string from;
  std::string request_id;
  std::string_view kind;
  std::string_view body;
};

struct Refusal {
  unsigned status = 401;
  std::string code;
};

// The checks of an incoming call in order: key, timestamp, clock, signature, replay. On success
// answers the key to sign the reply with.
struct Verdict {
  std::optional<Key> key;            // accepted
  std::optional<Refusal> refusal;    // refused
};
Verdict verify_peer_request(PeerRegistry& reg, const IncomingCall& call, std::uint64_t now_ms);

// Milliseconds since the epoch; 0 before it.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point t);

}  // namespace lan::peers

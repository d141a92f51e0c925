/*
 * Signs peer calls and checks the signatures on them. Signing and verifying both go through
 * mac_bytes, so the two sides cannot build different texts from the same parts.
 * verify_peer_request takes an incoming call through its checks and stops at the first refusal. It
 * touches the replay cache in the registry, under seen_mutex, only once the signature has matched,
 * so calls with a wrong signature take no room there.
 */
#include "lan/peers/protocol.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace lan::peers {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Signature mac_bytes(const Key& key, const std::vector<std::string_view>& parts) {
  Signature out{};
  std::string joined;
  // One separator stands between neighbours, so parts of 2 and 3 bytes reserve 6. An empty list is
  // set apart because size() - 1 would wrap round.
  std::size_t total = parts.empty() ? 0 : parts.size() - 1;
  for (auto p : parts) total += p.size();
  joined.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined.push_back('\n');
    joined.append(parts[i]);
  }
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  // An empty vector's data() may be null, so an empty key is passed as the address of a real byte
  // with length 0.
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), out.data(), &len);
  return out;
}

std::string hex(const Signature& s) {
  std::string out;
  out.reserve(64);
  for (auto b : s) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

std::string peer_mac(const Key& key, const std::vector<std::string_view>& parts) { return hex(mac_bytes(key, parts)); }

std::string sign_request(const Key& key, std::string_view ts, std::string_view kind, std::string_view from,
                         std::string_view request_id, std::string_view body) {
  return peer_mac(key, {ts, kind, from, request_id, body});
}

std::string sign_reply(const Key& key, std::string_view ts, std::string_view kind, std::string_view request_sig,
                       std::string_view body) {
  // The parts are views, so both strings are named locals that live until the MAC is done.
  const std::string resp = "resp:" + std::string(kind);
  // The MAC covers the signature's text, not its bytes, so "AB" and "ab" must be made the same
  // first.
  const std::string bound = lower_ascii(request_sig);
  return peer_mac(key, {ts, resp, bound, body});
}

std::optional<Signature> decode_sig(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Signature out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    // Tested before the shift, as -1 would otherwise end up in the byte. The digits "a7" give 10
    // << 4 | 7 = 167.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Compares decoded bytes, so upper-case digits match too. A text that does not decode is refused
// before any MAC is computed.
bool verify_peer_sig(const Key& key, std::string_view sig, const std::vector<std::string_view>& parts) {
  auto given = decode_sig(sig);
  if (!given) return false;
  const Signature want = mac_bytes(key, parts);
  return CRYPTO_memcmp(given->data(), want.data(), want.size()) == 0;
}

bool verify_request(const Key& key, std::string_view sig, std::string_view ts, std::string_view kind,
                    std::string_view from, std::string_view request_id, std::string_view body) {
  return verify_peer_sig(key, sig, {ts, kind, from, request_id, body});
}

bool verify_reply(const Key& key, std::string_view sig, std::string_view ts, std::string_view kind,
                  std::string_view request_sig, std::string_view body) {
  const std::string resp = "resp:" + std::string(kind);
  const std::string bound = lower_ascii(request_sig);
  return verify_peer_sig(key, sig, {ts, resp, bound, body});
}

std::optional<std::uint64_t> parse_peer_ts(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow wraps silently. With v at
    // 1844674407370955161, a last digit of 5 gives exactly UINT64_MAX and passes, while 6 is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint64_t epoch_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Verdict verify_peer_request(PeerRegistry& reg, const IncomingCall& call, std::uint64_t now_ms) {
  // A copy, so the reply is signed with the key that checked the request even if set_key runs
  // meanwhile.
  auto key = reg.key();
  if (!key) return Verdict{std::nullopt, Refusal{503, "peer_sync_off"}};
  auto ts = parse_peer_ts(call.ts);
  if (!ts) return Verdict{std::nullopt, Refusal{401, "bad_timestamp"}};
  // Subtracts the smaller from the larger, as the unsigned difference would wrap. A call exactly
  // 300000 ms off still passes.
  const std::uint64_t diff = *ts > now_ms ? *ts - now_ms : now_ms - *ts;
  if (diff > kMaxSkewMs) return Verdict{std::nullopt, Refusal{401, "clock_skew"}};
  if (!verify_request(*key, call.sig, call.ts, call.kind, call.from, call.request_id, call.body))
    return Verdict{std::nullopt, Refusal{401, "bad_signature"}};
  // The check above has already decoded this text, so the optional holds a value. Keying the cache
  // by bytes makes the same signature in another hex case a repeat.
  const Signature sig = *decode_sig(call.sig);
  {
    std::lock_guard lock(reg.seen_mutex);
    // Oldest first: an entry leaves the map when its newest acceptance is older than the window.
    while (!reg.seen_order.empty()) {
      const auto& [when, old] = reg.seen_order.front();
      // A clock that stepped back gives age 0, which keeps the entry.
      const std::uint64_t age = now_ms > when ? now_ms - when : 0;
      if (age <= kReplayWindowMs) break;
      // A signature seen at 1000 and again at 5000 has two queue entries but one map entry,
      // holding 5000. The first queue entry finds a different time and leaves the map alone; the
      // second removes it.
      if (auto it = reg.seen.find(old); it != reg.seen.end() && it->second == when) reg.seen.erase(it);
      reg.seen_order.pop_front();
    }
    auto [it, fresh] = reg.seen.try_emplace(sig, now_ms);
    // A repeat renews the time, so a signature that keeps coming stays refused. The window must be
    // at least twice kMaxSkewMs: a timestamp 300000 ms ahead passes the clock check for 600000 ms.
    if (!fresh) it->second = now_ms;
    reg.seen_order.emplace_back(now_ms, sig);
    if (!fresh) return Verdict{std::nullopt, Refusal{409, "replayed"}};
  }
  return Verdict{std::move(key), std::nullopt};
}

}  // namespace lan::peers

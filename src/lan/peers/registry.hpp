#pragma once
// The peer tills' registry, one per hub: the branch key, the replay cache of accepted request
// signatures, the tills found by browsing (each counted only once it has answered a signed call
// with the branch key), and the answers to peer requests kept by request id.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lan/mod/submissions.hpp"

namespace lan::peers {

// The peer call kinds, in their fixed order.
inline constexpr std::array<std::string_view, 11> kPeerCallKinds = {
    "hello", "changes", "nudge", "add_items", "cancel_item", "update_status", "reserve", "pay", "confirm_payment",
    "payment_status", "print_role"};

inline bool is_peer_call_kind(std::string_view kind) {
  for (auto k : kPeerCallKinds)
    if (k == kind) return true;
  return false;
}

// How long an accepted request's signature is remembered, and an answer kept for a repeat.
inline constexpr std::uint64_t kReplayWindowMs = 600000;

// The TXT `v` of tills that sign the sender and request id and bind replies to requests.
inline constexpr std::string_view kPeerProtocolVersion = "2";

struct PeerInfo {
  std::string server_id;
  std::string name = "Till";
  std::optional<std::string> branch_id;
  std::vector<std::string> addrs;
  std::uint16_t port = 0;
  bool tls = true;
  std::uint64_t seen_ms = 0;
  std::string full_name;  // the mDNS service's full name; not serialised
};

struct PeerEntry {
  PeerInfo info;
  // The key generation under which the till last answered a signed exchange; 0: never.
  std::uint64_t verified_gen = 0;
};

using Signature = std::array<std::uint8_t, 32>;

// The peer client's time limits and the largest reply body it reads.
struct ClientLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds exchange{12000};
  std::size_t body_limit = 32u << 20;
};

// Owned by the registry so that the browse and check threads end before the registry does.
class PeerWorker {
 public:
  virtual ~PeerWorker() = default;
  // A till's record or the key changed: check the named till again (empty: every till).
  virtual void wake(const std::string& server_id) = 0;
};

class PeerRegistry {
 public:
  PeerRegistry() = default;
  PeerRegistry(const PeerRegistry&) = delete;
  PeerRegistry& operator=(const PeerRegistry&) = delete;
  ~PeerRegistry() { stop_worker(); }

  // Stores the branch key (none turns peer sync off); every till must prove a new key again.
  void set_key(std::optional<std::vector<std::uint8_t>> key) {
    {
      std::unique_lock lock(key_mutex_);
      if (key == key_) return;
      key_ = std::move(key);
      ++key_gen_;
    }
    wake_worker("");
  }
  std::optional<std::vector<std::uint8_t>> key() const {
    std::shared_lock lock(key_mutex_);
    return key_;
  }
  // The key and the generation it belongs to, read together.
  std::pair<std::optional<std::vector<std::uint8_t>>, std::uint64_t> key_and_gen() const {
    std::shared_lock lock(key_mutex_);
    return {key_, key_gen_};
  }
  std::uint64_t key_gen() const {
    std::shared_lock lock(key_mutex_);
    return key_gen_;
  }

  // The replay cache: decoded signature -> when it was accepted (epoch ms).
  std::mutex seen_mutex;
  std::map<Signature, std::uint64_t> seen;
  std::deque<std::pair<std::uint64_t, Signature>> seen_order;  // acceptances, oldest first

  // The tills found by browsing, by server id, and the client limits of calls to them.
  std::mutex peers_mutex;
  std::map<std::string, PeerEntry> peers;
  ClientLimits limits;

  // Answers to peer requests by sender, kind and request id: a repeat within the replay window
  // gets the first answer. Kept no longer, as most calls are pulls nobody repeats.
  SubmissionCache answers{std::chrono::milliseconds(kReplayWindowMs)};

  // A malformed key arrived and was logged; a good key clears it.
  std::atomic<bool> bad_key_logged{false};

  // Held while browsing starts, so that at most one browse runs.
  std::mutex browse_mutex;

  void set_worker(std::unique_ptr<PeerWorker> w) {
    std::lock_guard lock(worker_mutex_);
    worker_ = std::move(w);
  }
  bool has_worker() {
    std::lock_guard lock(worker_mutex_);
    return worker_ != nullptr;
  }
  void wake_worker(const std::string& server_id) {
    std::lock_guard lock(worker_mutex_);
    if (worker_) worker_->wake(server_id);
  }
  void stop_worker() {
    std::unique_ptr<PeerWorker> w;
    {
      std::lock_guard lock(worker_mutex_);
      w = std::move(worker_);
    }
    w.reset();  // joins its threads, with no lock held
  }

 private:
  mutable std::shared_mutex key_mutex_;
  std::optional<std::vector<std::uint8_t>> key_;
  std::uint64_t key_gen_ = 1;
  std::mutex worker_mutex_;
  std::unique_ptr<PeerWorker> worker_;
};

}  // namespace lan::peers

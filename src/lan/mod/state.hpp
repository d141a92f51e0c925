#pragma once
// LanState: the hub's one shared record, built once at start and shared by the server task, every
// connection and every command. Each field has its own lock; no operation holds two at once or
// holds one across a wait.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lan/mod/advertiser.hpp"
#include "lan/mod/api_error.hpp"
#include "lan/mod/limiter.hpp"
#include "lan/mod/phones.hpp"
#include "lan/mod/submissions.hpp"
#include "lan/mod/util.hpp"
#include "lan/peers/registry.hpp"
#include "lan/store/store.hpp"

namespace lan {

using store::Device;

// Every clock the hub reads, so tests can move time.
struct Clocks {
  std::function<std::chrono::steady_clock::time_point()> mono = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

struct Session {
  std::string user_id;
  std::string device_id;
  Json user;  // the waiter identity the UI answered at sign-in
  std::chrono::steady_clock::time_point expiry;
  bool revoked = false;
};

// A bridged request's answer: the UI's body, or its refusal.
using BridgeReply = std::variant<Json, ApiError>;
using ReplyChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, BridgeReply)>;

struct CatalogData {
  std::string version;
  std::shared_ptr<const std::string> body;  // compact JSON, members sorted
  std::shared_ptr<const std::string> gzip;  // the same, compressed once per publication
};

struct Branch {
  std::string name = "Cashier";
  std::optional<std::string> id;
};

struct ServerStatus {
  bool running = false;
  std::optional<std::string> error;
};

using peers::PeerRegistry;

using EmitFn = std::function<bool(std::string_view event, const Json& payload)>;

struct LanState {
  // Fixed once the hub starts.
  std::filesystem::path dir;  // empty: nothing is written (a hub kept in memory only)
  std::string server_id;
  std::uint16_t port = store::kDefaultPort;  // as configured
  bool tls = false;
  std::optional<std::string> cert_fp;
  std::optional<std::string> tls_error;  // why the hub serves plain HTTP, when it does
  EmitFn emit = [](std::string_view, const Json&) { return false; };
  Clocks clocks;
  // Tests shorten the bridge's waits; none keeps each kind's own.
  std::optional<std::chrono::milliseconds> bridge_wait_override;

  std::atomic<std::uint16_t> bound_port{0};  // the port actually listened on
  PhoneChannel phones{256};
  PeerRegistry peers;

  mutable std::shared_mutex catalog_mutex;
  std::optional<CatalogData> catalog;
  mutable std::shared_mutex waiters_mutex;
  Json waiters = Json::array();
  mutable std::shared_mutex waiters_version_mutex;
  std::string waiters_version;
  mutable std::shared_mutex branch_mutex;
  Branch branch;
  mutable std::shared_mutex status_mutex;
  ServerStatus status;

  std::mutex devices_mutex;
  std::map<std::string, Device> devices;
  std::mutex sessions_mutex;
  std::unordered_map<std::string, Session> sessions;
  std::mutex pending_mutex;
  std::unordered_map<std::string, std::shared_ptr<ReplyChannel>> pending;
  SubmissionCache submissions;
  LoginLimiter login_limiter;

  std::mutex advertiser_mutex;
  std::shared_ptr<Advertiser> advertiser = silent_advertiser();
  bool advert_live = false;
  bool advert_withdrawn = false;  // the hub is stopping: nothing registers again

  // Set by lan_set_station_ready; phones may create orders only while a cashier station is ready.
  std::atomic<bool> station_ready{false};
};

}  // namespace lan

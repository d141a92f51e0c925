#include "app/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <unordered_map>

#include "commands/commands.hpp"
#include "lan/lan.hpp"
#include "lan/network.hpp"
#include "printer_discovery/discovery.hpp"
#include "remote_support/remote_support.hpp"
#include "shell/sql.hpp"

namespace app {

using shell::App;
using shell::Invoke;
using shell::Json;
namespace args = shell::args;

namespace {

// Looks up the LAN hub's state first, as every lan_ command does; rejects when the hub did not start.
std::shared_ptr<lan::LanState> lan_state(App& app, const Invoke& call) {
  auto st = app.state().get<lan::LanState>();
  if (!st) call.reject(shell::state_not_managed("state", call.cmd));
  return st;
}

#define READ(var, expr)                   \
  auto var = (expr);                      \
  if (!var) return call.reject(var.error())

void lan_emit(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(event, args::value(call, "event"));
  lan::broadcast_to_phones(*st, *event, std::nullopt);
  call.resolve(nullptr);
}

void lan_peer_call(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(peer, args::text(call, "peerId"));
  READ(kind, args::text(call, "kind"));
  READ(body, args::value(call, "body"));
  // A caller that sends the same call again passes the same requestId, so the other till runs it once.
  READ(request_id, args::opt_text(call, "requestId"));
  // A strand of its own: the call's stream closes itself from its timer, which must never run
  // beside the read or write it cuts short on another pool thread.
  boost::asio::co_spawn(
      boost::asio::make_strand(app.runtime().executor()),
      [st, call, peer = *peer, kind = *kind, body = *body, rid = *request_id]() -> boost::asio::awaitable<void> {
        auto r = co_await lan::peers::peer_call(st, peer, kind, body, rid);
        if (!r) co_return call.reject(r.error());
        call.resolve(std::move(r.value()));
      },
      boost::asio::detached);
}

void lan_respond(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(req, args::text(call, "reqId"));
  READ(ok, args::boolean(call, "ok"));
  READ(body, args::value(call, "body"));
  READ(status, args::opt_u16(call, "status"));
  lan::respond(*st, *req, *ok, *body, *status);
  call.resolve(nullptr);
}

void device_info(App&, Invoke& call) { call.resolve(commands::device_info()); }

// What the till could not set up at start and why (a configuration folder it could not use).
void startup_notices(App& app, Invoke& call) { call.resolve(shell::Json(app.notices())); }

void lan_status(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  call.resolve(lan::lan_status(*st));
}

void lan_peers(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  call.resolve(lan::peers::lan_peers(*st));
}

void lan_set_station_ready(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(ready, args::boolean(call, "ready"));
  st->station_ready.store(*ready);
  call.resolve(nullptr);
}

void lan_list_devices(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  call.resolve(lan::list_devices(*st));
}

void lan_set_peer_key(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(key, args::text(call, "key"));
  // The till's own code, told to other tills in its hello.
  READ(till_code, args::opt_text(call, "tillCode"));
  lan::set_peer_key(*st, *key, *till_code);
  call.resolve(nullptr);
}

void lan_revoke_device(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(device, args::text(call, "deviceId"));
  call.resolve(lan::revoke_device(*st, *device));
}

// A waiter deactivated, removed or given another PIN: its phones' sessions end and their sockets
// close now, not when the phones next ask. Answers how many ended.
void lan_end_waiter_sessions(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(user, args::text(call, "userId"));
  const std::string id(lan::trim_unicode(*user));
  if (id.empty()) return call.reject("userId is required");
  call.resolve(lan::end_waiter_sessions(*st, id));
}

void lan_publish_catalog(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(version, args::text(call, "version"));
  READ(catalog, args::value(call, "catalog"));
  READ(waiters, args::value(call, "waiters"));
  READ(branch_name, args::opt_text(call, "branchName"));
  READ(branch_id, args::opt_text(call, "branchId"));
  if (auto r = lan::publish_catalog(*st, *version, *catalog, *waiters, *branch_name, *branch_id); !r)
    return call.reject(r.error());
  call.resolve(nullptr);
}

// The machine's interfaces that could serve the shop, each with its private IPv4 addresses.
void lan_network_interfaces(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  call.resolve(lan::network_interfaces_json(lan::list_interface_addresses()));
}

// The shop's network setting, whether the environment fixes it, and where the hub listens.
void lan_network(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  call.resolve(lan::network_setting_json(*st));
}

void lan_set_network(App& app, Invoke& call) {
  auto st = lan_state(app, call);
  if (!st) return;
  READ(interfaces, args::opt_text_list(call, "interfaces"));
  if (!interfaces->has_value()) return call.reject("invalid args `interfaces` for command `lan_set_network`: a list of interface names is required");
  // The rebind and the new responder are waited for: the blocking pool's.
  app.runtime().spawn_blocking([call, st, names = **interfaces] {
    auto r = lan::set_network(st, names);
    if (!r) return call.reject(r.error());
    call.resolve(std::move(r.value()));
  });
}

// Tests register their own options (fake program, fake elevation); the till uses the defaults.
remote_support::Options remote_support_options(App& app) {
  if (auto o = app.state().get<remote_support::Options>()) return *o;
  return remote_support::default_options();
}

void remote_support_setup(App& app, Invoke& call) {
  READ(host, args::text(call, "host"));
  READ(key, args::text(call, "key"));
  READ(relay, args::opt_text(call, "relay"));
  READ(api, args::opt_text(call, "api"));
  READ(password, args::text(call, "password"));
  remote_support::SetupRequest req{*host, *key, *relay, *api, *password};
  // Holds a blocking thread for the whole elevated run (up to ten minutes).
  app.runtime().spawn_blocking([call, req = std::move(req), options = remote_support_options(app)] {
    try {
      auto status = remote_support::run_remote_support_setup(options, req);
      if (!status) return call.reject(status.error());
      call.resolve(remote_support::to_json(*status));
    } catch (const std::exception& e) {
      call.reject(std::string("remote support set-up failed: ") + e.what());
    }
  });
}

void remote_support_status(App& app, Invoke& call) {
  app.runtime().spawn_blocking([call, options = remote_support_options(app)] {
    try {
      call.resolve(remote_support::to_json(remote_support::read_remote_support_status(options)));
    } catch (const std::exception& e) {
      call.reject(std::string("remote support status failed: ") + e.what());
    }
  });
}

void discover_printers(App& app, Invoke& call) {
  READ(hosts, args::opt_text_list(call, "extraHosts"));
  // Probes, the neighbour table and sysfs block for up to a second or two: the blocking pool's.
  app.runtime().spawn_blocking([call, extra = hosts->value_or(std::vector<std::string>{})] {
    call.resolve(printer_discovery::discover_printers(extra));
  });
}

void check_printer(App& app, Invoke& call) {
  READ(address, args::text(call, "address"));
  // Asked before every job to a saved printer: it runs on that printer's print lane, just ahead of
  // the job it clears, never behind set-up, downloads or scans on the blocking pool.
  app.runtime().spawn_print(*address, [call, address = *address] { call.resolve(printer_discovery::printer_identity(address)); });
}

void atomic_upsert_rows(App& app, Invoke& call) {
  auto dbs = app.state().get<shell::sql::DbInstances>();
  if (!dbs) return call.reject(shell::state_not_managed("db_instances", call.cmd));
  READ(db, args::text(call, "db"));
  READ(writes, args::array(call, "writes"));
  commands::atomic_upsert_rows(dbs, *db, *writes, call.reply);
}

#undef READ

struct Entry {
  bool async;
  void (*body)(App&, Invoke&);
};

const std::vector<std::pair<const char*, Entry>>& entries() {
  static const std::vector<std::pair<const char*, Entry>> table = {
      {"lan_emit", {false, lan_emit}},
      {"lan_peer_call", {true, lan_peer_call}},
      {"lan_respond", {false, lan_respond}},
      {"device_info", {false, device_info}},
      {"startup_notices", {false, startup_notices}},
      {"lan_status", {false, lan_status}},
      {"lan_peers", {false, lan_peers}},
      {"lan_set_station_ready", {false, lan_set_station_ready}},
      {"lan_list_devices", {false, lan_list_devices}},
      {"lan_set_peer_key", {false, lan_set_peer_key}},
      {"lan_revoke_device", {false, lan_revoke_device}},
      {"lan_end_waiter_sessions", {false, lan_end_waiter_sessions}},
      {"lan_publish_catalog", {false, lan_publish_catalog}},
      {"lan_network_interfaces", {false, lan_network_interfaces}},
      {"lan_network", {false, lan_network}},
      {"lan_set_network", {true, lan_set_network}},
      {"remote_support_setup", {true, remote_support_setup}},
      {"remote_support_status", {true, remote_support_status}},
      {"discover_printers", {true, discover_printers}},
      {"check_printer", {true, check_printer}},
      {"atomic_upsert_rows", {true, atomic_upsert_rows}},
  };
  return table;
}

}  // namespace

const std::vector<CommandInfo>& command_table() {
  static const std::vector<CommandInfo> info = [] {
    std::vector<CommandInfo> out;
    for (const auto& [name, e] : entries()) out.push_back({name, e.async});
    return out;
  }();
  return info;
}

bool invoke_handler(App& app, Invoke& call) {
  static const std::unordered_map<std::string, Entry> by_name = [] {
    std::unordered_map<std::string, Entry> m;
    for (const auto& [name, e] : entries()) m.emplace(name, e);
    return m;
  }();
  auto it = by_name.find(call.cmd);
  if (it == by_name.end()) return false;
  const Entry e = it->second;
  if (!e.async) {
    e.body(app, call);
    return true;
  }
  app.runtime().spawn([&app, call, e]() mutable { e.body(app, call); });
  return true;
}

}  // namespace app

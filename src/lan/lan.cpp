/*
 * Turns outside settings into a running hub. start_lan_server gathers the folder, the event
 * emitter, the executor and the environment's overrides into HubOptions; start_hub then loads or
 * creates what the folder holds, fills one shared LanState and hands it to serve_waiter_api. The
 * state is filled before that call, because from then on the server shares it. Within start_hub
 * only a folder that cannot be created stops the start: a TLS failure is recorded in the state and
 * the hub goes on over plain HTTP.
 */
#include "lan/lan.hpp"

#include <cstdlib>
#include <system_error>

#include "lan/discovery/mdns.hpp"
#include "lan/mod/addrs.hpp"
#include "lan/server/server.hpp"
#include "lan/store/store.hpp"
#include "lan/tls/tls.hpp"
#include "shell/log.hpp"
#include "shell/netconf.hpp"

namespace lan {

namespace fs = std::filesystem;

// strtol saturates on overflow, so a huge number fails the range check just as 70000 does, and
// "80x" fails because `end` stops at the x. A refused value reads as unset, while 0 passes.
std::optional<std::uint16_t> port_from_env() {
  const char* v = std::getenv("TILL_LAN_PORT");
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  long p = std::strtol(v, &end, 10);
  if (*end != '\0' || p < 0 || p > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(p);
}

std::vector<std::string> listen_addresses_from_env() {
  if (const char* v = std::getenv("TILL_LAN_BIND"); v && *v) return {std::string(v)};
  std::vector<std::string> out;
  for (auto ip : lan_ipv4_on(list_interface_addresses(), shell::net::lan_interfaces())) out.push_back(dotted(ip));
  if (out.empty()) out.emplace_back("127.0.0.1");
  return out;
}

EmitFn shell_event_emitter(shell::Events& events) {
  return [&events](std::string_view event, const Json& payload) {
    // Every open page would answer a request, each with its own outcome (two orders for one).
    if (event == "lan://request") return events.emit_to_one(event, payload).ok();
    return events.emit(event, payload).ok();
  };
}

shell::Result<std::shared_ptr<LanState>> start_hub(HubOptions options) {
  std::error_code ec;
  fs::create_directories(options.dir, ec);
  if (ec) return shell::err(ec.message());

  auto config = store::read_server_config(options.dir);
  if (!config) {
    // Written back at once, so the id made here is the one the next start reads.
    config = store::ServerConfig{random_hex32().substr(0, 24), store::kDefaultPort};
    store::write_server_config(options.dir, *config);
  }

  auto st = std::make_shared<LanState>();
  st->dir = options.dir;
  st->server_id = config->server_id;
  st->port = config->port;
  if (options.emit) st->emit = std::move(options.emit);
  st->clocks = std::move(options.clocks);
  if (options.advertiser) st->advertiser = std::move(options.advertiser);

  std::shared_ptr<boost::asio::ssl::context> tls_context;
  auto tls = tls::load_or_create_tls(options.dir);
  if (tls) {
    st->tls = true;
    st->cert_fp = tls->fingerprint;
    tls_context = tls->context;
  } else {
    shell::log::get("app_lib::lan")->error("[lan] TLS setup failed, falling back to HTTP: {}", tls.error());
    st->tls_error = tls.error();
  }

  st->devices = store::devices_by_id(store::read_devices(options.dir));

  server::ServeOptions serve;
  serve.executor = options.executor;
  serve.addresses = std::move(options.listen_addresses);
  serve.address_check_interval = options.address_check_interval;
  // An override goes to the serve options alone; st->port keeps the stored value here.
  serve.port = options.port_override.value_or(st->port);
  serve.max_connections = options.max_connections;
  serve.max_connections_per_address = options.max_connections_per_address;
  serve.janitor_interval = options.janitor_interval;
  serve.advert_retry_interval = options.advert_retry_interval;
  serve.browse = std::move(options.browse);
  server::serve_waiter_api(st, std::move(tls_context), std::move(serve));
  return st;
}

shell::Result<void> start_lan_server(shell::App& app) {
  auto config = app.config_dir();
  if (!config) return shell::err("no app config dir: " + config.error());
  HubOptions options;
  options.dir = *config / "lan";
  options.emit = shell_event_emitter(app.events());
  options.executor = app.runtime().executor();
  // The function itself is passed, not its result, so the addresses can be asked for again later.
  options.listen_addresses = listen_addresses_from_env;
  options.port_override = port_from_env();
  options.advertiser = discovery::mdns_advertiser();
  options.browse.factory = discovery::mdns_browser_factory();
  auto st = start_hub(std::move(options));
  if (!st) return std::move(st).take_error();
  app.state().manage(*st);
  // Phones and other tills drop the till at once instead of when its records expire.
  app.on_before_exit([weak = std::weak_ptr<LanState>(*st)] {
    // The weak pointer keeps this exit callback from prolonging the state's life; if the state is
    // gone there is nothing to withdraw.
    if (auto s = weak.lock()) withdraw_advertising(*s);
  });
  return {};
}

}  // namespace lan

#include "lan/lan.hpp"

#include <cstdlib>
#include <system_error>

#include "lan/discovery/mdns.hpp"
#include "lan/server/server.hpp"
#include "lan/store/store.hpp"
#include "lan/tls/tls.hpp"
#include "shell/log.hpp"

namespace lan {

namespace fs = std::filesystem;

std::optional<std::uint16_t> port_from_env() {
  const char* v = std::getenv("TILL_LAN_PORT");
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  long p = std::strtol(v, &end, 10);
  if (*end != '\0' || p < 0 || p > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(p);
}

std::string bind_address_from_env() {
  const char* v = std::getenv("TILL_LAN_BIND");
  return v && *v ? std::string(v) : std::string("0.0.0.0");
}

shell::Result<std::shared_ptr<LanState>> start_hub(HubOptions options) {
  std::error_code ec;
  fs::create_directories(options.dir, ec);
  if (ec) return shell::err(ec.message());

  auto config = store::read_server_config(options.dir);
  if (!config) {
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
  serve.bind_address = options.bind_address;
  serve.port = options.port_override.value_or(st->port);
  serve.janitor_interval = options.janitor_interval;
  serve.browse = std::move(options.browse);
  server::serve_waiter_api(st, std::move(tls_context), std::move(serve));
  return st;
}

void withdraw_advertising(LanState& st) {
  std::lock_guard lock(st.advertiser_mutex);
  if (st.advert_live && st.advertiser) st.advertiser->stop();
  st.advert_live = false;
}

shell::Result<void> start_lan_server(shell::App& app) {
  auto config = app.config_dir();
  if (!config) return shell::err("no app config dir: " + config.error());
  HubOptions options;
  options.dir = *config / "lan";
  options.emit = [&app](std::string_view event, const Json& payload) { return app.emit(event, payload).ok(); };
  options.executor = app.runtime().executor();
  options.bind_address = bind_address_from_env();
  options.port_override = port_from_env();
  options.advertiser = discovery::mdns_advertiser();
  options.browse.factory = discovery::mdns_browser_factory();
  auto st = start_hub(std::move(options));
  if (!st) return std::move(st).take_error();
  app.state().manage(*st);
  // Phones and other tills drop the till at once instead of when its records expire.
  app.on_before_exit([weak = std::weak_ptr<LanState>(*st)] {
    if (auto s = weak.lock()) withdraw_advertising(*s);
  });
  return {};
}

}  // namespace lan

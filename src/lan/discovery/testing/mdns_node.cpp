// A till's mDNS side on its own, for the namespace tests and the benchmark: a hub with the real
// advertiser (port chosen by the system, files in a temporary folder), a browser printing what it
// finds, or both. One JSON line per event on standard output; commands on standard input:
//   publish NAME<TAB>BRANCH-ID   (an empty id: none)   - as a catalog publication does
//   key HEX                      - as lan_set_peer_key does (an empty one clears it)
//   peers                        - prints the tills found and lan_peers' answer as
//                                  {"event":"peers","ids":[...],"answer":...}
//   choose IF1,IF2 (or choose alone: none)          - as lan_set_network does; prints "chosen"
//     with the setting, or "refused" with the reason
//   quit (or end of input)       - withdraw with a goodbye and exit
//   till-mdns-node hub [--no-tls] [--branch-id ID] [--server-id ID] [--browse] [--link-check-ms N]
//                      [--peers | --hub-browse] [--dir DIR]
//     (--peers / --hub-browse: the hub browses for the other tills and checks their key, as a
//      till does; --dir: the hub's folder, kept at exit, so a second start finds what the first left)
//     (--link-check-ms also sets how often the hub looks at the addresses it listens on)
//   till-mdns-node browse [--link-check-ms N]
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "lan/discovery/mdns.hpp"
#include "lan/lan.hpp"
#include "lan/mod/addrs.hpp"
#include "lan/mod/catalog.hpp"
#include "lan/network.hpp"
#include "lan/store/store.hpp"
#include "shell/log.hpp"
#include "shell/netconf.hpp"

namespace {

std::mutex out_mutex;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void print(lan::Json j) {
  j["t_ms"] = now_ms();
  std::lock_guard lock(out_mutex);
  std::cout << j.dump() << std::endl;
}

void print_events(lan::discovery::Browser& b) {
  while (auto e = b.next()) {
    lan::Json j;
    j["event"] = e->kind == lan::discovery::BrowseEvent::Kind::resolved ? "resolved" : "removed";
    j["full_name"] = e->service.full_name;
    if (e->kind == lan::discovery::BrowseEvent::Kind::resolved) {
      j["ipv4"] = lan::Json::array();
      for (auto a : e->service.ipv4) j["ipv4"].push_back(lan::dotted(a));
      j["port"] = e->service.port;
      j["txt"] = lan::Json::object();
      for (const auto& [k, v] : e->service.txt) j["txt"][k] = v;
    }
    print(j);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: till-mdns-node hub|browse [options]\n";
    return 2;
  }
  const std::string mode = argv[1];
  bool tls = true, browse = mode == "browse", peers = false;
  std::string keep_dir;
  std::optional<std::string> branch_id;
  lan::discovery::MdnsOptions options;
  std::string server_id;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-tls") tls = false;
    else if (a == "--browse") browse = true;
    else if (a == "--peers" || a == "--hub-browse") peers = true;
    else if (a == "--dir" && i + 1 < argc) keep_dir = argv[++i];
    else if (a == "--branch-id" && i + 1 < argc) branch_id = argv[++i];
    else if (a == "--server-id" && i + 1 < argc) server_id = argv[++i];
    else if (a == "--link-check-ms" && i + 1 < argc) options.link_check_interval = std::chrono::milliseconds(std::atoi(argv[++i]));
  }
  shell::log::set_level(spdlog::level::warn);

  std::unique_ptr<lan::discovery::Browser> browser;
  std::thread reader;
  if (browse) {
    auto b = lan::discovery::mdns_browser_factory(options)(lan::discovery::kServiceType);
    if (!b) {
      print({{"event", "error"}, {"error", b.error()}});
      return 1;
    }
    browser = std::move(*b);
    reader = std::thread([&] { print_events(*browser); });
  }

  boost::asio::thread_pool pool(2);
  std::shared_ptr<lan::LanState> st;
  std::filesystem::path dir;
  if (mode == "hub") {
    char tmpl[] = "/tmp/mdns-node.XXXXXX";
    if (!keep_dir.empty()) {
      std::filesystem::create_directories(keep_dir);
    } else if (!::mkdtemp(tmpl)) {
      return 1;
    }
    dir = keep_dir.empty() ? std::filesystem::path(tmpl) : std::filesystem::path(keep_dir);
    // A folder where the certificate belongs: the hub falls back to plain HTTP.
    if (!tls) std::filesystem::create_directories(dir / "lan" / "cert.pem");
    if (!server_id.empty()) {
      std::filesystem::create_directories(dir / "lan");
      lan::store::write_server_config(dir / "lan", {server_id, lan::store::kDefaultPort});
    }
    lan::HubOptions o;
    o.dir = dir / "lan";
    o.executor = pool.get_executor();
    o.port_override = 0;
    o.listen_addresses = lan::listen_addresses_from_env;  // as the application does
    o.address_check_interval = options.link_check_interval;
    o.advertiser = lan::discovery::mdns_advertiser(options);
    if (peers) o.browse.factory = lan::discovery::mdns_browser_factory(options);
    auto r = lan::start_hub(std::move(o));
    if (!r) {
      print({{"event", "error"}, {"error", r.error()}});
      return 1;
    }
    st = *r;
    for (int i = 0; i < 1000; ++i) {
      {
        std::shared_lock lock(st->status_mutex);
        if (st->status.running || st->status.error) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (branch_id) (void)lan::publish_catalog(*st, "c-1", lan::Json::object(), lan::Json::array(), "Cashier", branch_id);
    print({{"event", "hub"}, {"server_id", st->server_id}, {"port", st->bound_port.load()}});
  }
  print({{"event", "ready"}});

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if ((line == "choose" || line.rfind("choose ", 0) == 0) && st) {
      auto r = lan::set_network(st, shell::net::parse_interface_list(line.size() > 7 ? line.substr(7) : ""));
      if (r) print({{"event", "chosen"}, {"setting", *r}});
      else print({{"event", "refused"}, {"error", r.error()}});
      continue;
    }
    if (line == "peers" && st) {
      lan::Json ids = lan::Json::array();
      {
        std::lock_guard lock(st->peers.peers_mutex);
        for (const auto& [id, e] : st->peers.peers) ids.push_back(id);
      }
      print({{"event", "peers"}, {"ids", ids}, {"answer", lan::peers::lan_peers(*st)}});
      continue;
    }
    if (line.rfind("publish ", 0) == 0 && st) {
      auto rest = line.substr(8);
      auto tab = rest.find('\t');
      std::string name = rest.substr(0, tab);
      std::optional<std::string> id;
      if (tab != std::string::npos && tab + 1 < rest.size()) id = rest.substr(tab + 1);
      (void)lan::publish_catalog(*st, "c-2", lan::Json::object(), lan::Json::array(), name, id);
      print({{"event", "published"}});
    }
    if (line.rfind("key", 0) == 0 && st) {
      lan::set_peer_key(*st, line.size() > 4 ? line.substr(4) : std::string());
      print({{"event", "key"}});
    }
  }
  if (st) lan::withdraw_advertising(*st);
  if (browser) {
    browser->close();
    reader.join();
  }
  print({{"event", "bye"}});
  std::error_code ec;
  if (!dir.empty() && keep_dir.empty()) std::filesystem::remove_all(dir, ec);
  std::fflush(stdout);
  std::_Exit(0);
}

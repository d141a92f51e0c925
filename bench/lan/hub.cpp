// A hub for the benchmarks: TLS on 127.0.0.1, a UI double answering at once, a published
// catalog. Writes the bytes it serves into its folder so a reference server can serve the same.
#include <csignal>
#include <fstream>
#include <iostream>

#include "lan/testing/test_hub.hpp"
#include "shell/log.hpp"

using namespace lan::testing;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: lan_bench_hub FOLDER\n";
    return 2;
  }
  shell::log::set_level(spdlog::level::warn);
  const std::filesystem::path dir = argv[1];
  TestHubOptions o;
  o.dir = dir / "lan";
  o.janitor = std::chrono::milliseconds(30000);
  // Every benchmark phone comes from 127.0.0.1, hundreds at once.
  o.max_connections_per_address = o.max_connections;
  // ... and signs in with one waiter's PIN.
  o.phones_per_waiter = 100000;
  TestHub hub(o);
  if (!hub.st->status.running || !hub.tls()) {
    std::cerr << "hub did not start with TLS\n";
    return 1;
  }
  hub.st->station_ready.store(true);
  lan::Json items = lan::Json::array();
  for (int i = 0; i < 300; ++i)
    items.push_back({{"id", "item-" + std::to_string(i)},
                     {"name", "Menu item number " + std::to_string(i)},
                     {"price", 25 + i % 40},
                     {"department", i % 3 ? "kitchen" : "bar"},
                     {"category", "Category " + std::to_string(i % 12)}});
  lan::Json catalog = {{"version", "c-bench"}, {"items", items}, {"tables", {"1", "2", "3", "4"}}};
  if (!lan::publish_catalog(*hub.st, "c-bench", catalog, lan::Json::array(), std::string("Bench"), std::nullopt)) return 1;
  {
    std::shared_lock lock(hub.st->catalog_mutex);
    std::ofstream(dir / "catalog.json", std::ios::binary) << *hub.st->catalog->body;
    std::ofstream(dir / "catalog.json.gz", std::ios::binary) << *hub.st->catalog->gzip;
  }
  auto phone = hub.phone();
  std::ofstream(dir / "health.json", std::ios::binary) << phone.get("/v1/health").body;
  auto [session, device_token] = hub.sign_in(phone, "bench-device");
  std::ofstream(dir / "session") << session;
  std::ofstream(dir / "device_token") << device_token;
  std::cout << hub.port() << std::endl;
  // Serve until told to stop (stdin closes).
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

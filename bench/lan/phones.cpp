// Benchmark phones against a running hub.
//   lan_bench_phones orders PORT PHONES SECONDS   order round trips through the bridge: p50/p99
//   lan_bench_phones sockets PORT PHONES          sign in and hold one WebSocket per phone
// Every phone signs in before the clock starts, one after another. The environment fits the orders to a real UI
// (defaults suit the UI double of lan_bench_hub):
//   LAN_BENCH_LOGINS  JSON list of {"user_id", "pin"}; phone p signs in with entry p % n
//   LAN_BENCH_ITEMS   JSON list of order lines sent with every order
//   LAN_BENCH_TABLE   table_number of every order (none when unset)
//   LAN_BENCH_RUN     start of every client_order_id, so runs against one till never repeat one
//   LAN_BENCH_UUID    "1": client_order_ids in UUID form, as the waiter app sends them
//   LAN_BENCH_TLS     "0" for a hub on plain HTTP
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "lan/testing/phone_client.hpp"

using namespace lan::testing;
using Clock = std::chrono::steady_clock;

namespace {
std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

shell::Json env_json(const char* name, const char* fallback) {
  auto j = shell::Json::parse(env(name, fallback), nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.empty()) {
    std::cerr << name << " is not a non-empty JSON list\n";
    std::exit(2);
  }
  return j;
}

std::string sign_in(PhoneClient& c, const std::string& device, const shell::Json& login) {
  auto r = c.post("/v1/login", login, {{"x-device-id", device}});
  if (r.status != 200) {
    std::cerr << "sign-in of " << device << ": " << r.status << " " << r.body << r.error << "\n";
    return "";
  }
  return r.json()["session_token"].get<std::string>();
}

// The n-th order id of phone p in run `run`: "run-p-n", or a UUID-form text made of the three.
std::string order_id(const std::string& run, int p, int n, bool uuid) {
  if (!uuid) return run + "-" + std::to_string(p) + "-" + std::to_string(n);
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : run) h = (h ^ ch) * 16777619u;
  char out[40];
  std::snprintf(out, sizeof out, "%08x-%04x-4000-8000-%012llx", h, static_cast<unsigned>(p) & 0xffff,
                static_cast<unsigned long long>(n));
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: lan_bench_phones orders|sockets PORT PHONES [SECONDS]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  const int phones = std::stoi(argv[3]);
  const bool tls = env("LAN_BENCH_TLS", "1") != "0";
  const shell::Json logins = env_json("LAN_BENCH_LOGINS", R"([{"user_id":"u1","pin":"1234"}])");
  auto login_of = [&](int p) { return logins[static_cast<std::size_t>(p) % logins.size()]; };
  if (mode == "orders") {
    const int seconds = argc > 4 ? std::stoi(argv[4]) : 10;
    const shell::Json items = env_json("LAN_BENCH_ITEMS", R"([{"menu_item_id":"item-1","quantity":1,"unit_price":26}])");
    const std::string table = env("LAN_BENCH_TABLE", "");
    const std::string run = env("LAN_BENCH_RUN", "p");
    const bool uuid = env("LAN_BENCH_UUID", "0") == "1";
    std::vector<std::vector<double>> lat(phones);
    std::atomic<int> failures{0};
    std::mutex say;
    bool told = false;
    // One after another: the hub counts sign-ins in flight from one address as possible wrong PINs.
    std::vector<std::unique_ptr<PhoneClient>> clients;
    std::vector<std::string> tokens;
    for (int p = 0; p < phones; ++p) {
      clients.push_back(std::make_unique<PhoneClient>("127.0.0.1", port, tls));
      tokens.push_back(sign_in(*clients.back(), run + "-phone-" + std::to_string(p), login_of(p)));
      if (tokens.back().empty()) ++failures;
    }
    std::cout << "signed in " << phones << std::endl;  // the clock starts now
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int p = 0; p < phones; ++p)
      threads.emplace_back([&, p] {
        PhoneClient& c = *clients[p];
        const std::string& token = tokens[p];
        if (token.empty()) return;
        Headers auth{{"authorization", "Bearer " + token}};
        for (int n = 0; Clock::now() < end; ++n) {
          shell::Json body = {{"client_order_id", order_id(run, p, n, uuid)}, {"items", items}};
          if (!table.empty()) body["table_number"] = table;
          auto t0 = Clock::now();
          auto r = c.post("/v1/orders", body, auth);
          auto dt = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          if (r.status == 201) {
            lat[p].push_back(dt);
            continue;
          }
          ++failures;
          std::lock_guard lock(say);
          if (!told) std::cerr << "first failed order: " << r.status << " " << r.body << r.error << "\n";
          told = true;
        }
      });
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) {
      std::cout << "no orders completed\n";
      return 1;
    }
    auto pct = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    std::printf("orders: %zu in %d s (%.1f/s), p50 %.2f ms, p99 %.2f ms, failures %d\n", all.size(), seconds,
                all.size() / elapsed, pct(0.50), pct(0.99), failures.load());
    return failures.load() ? 1 : 0;
  }
  if (mode == "sockets") {
    std::vector<std::unique_ptr<PhoneSocket>> sockets;
    PhoneClient c("127.0.0.1", port, tls);
    for (int p = 0; p < phones; ++p) {
      auto token = sign_in(c, "ws-phone-" + std::to_string(p), login_of(p));
      auto s = std::make_unique<PhoneSocket>("127.0.0.1", port, tls);
      if (token.empty() || s->open("/v1/ws?token=" + token) != 101 || !s->next()) {
        std::cerr << "socket " << p << " failed\n";
        return 1;
      }
      sockets.push_back(std::move(s));
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  return 2;
}

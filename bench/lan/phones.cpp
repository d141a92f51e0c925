// Benchmark phones against a running hub.
//   lan_bench_phones orders PORT PHONES SECONDS   order round trips through the bridge: p50/p99
//   lan_bench_phones sockets PORT PHONES          sign in and hold one WebSocket per phone
#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "lan/testing/phone_client.hpp"

using namespace lan::testing;
using Clock = std::chrono::steady_clock;

namespace {
std::string sign_in(PhoneClient& c, const std::string& device) {
  auto r = c.post("/v1/login", {{"user_id", "u1"}, {"pin", "1234"}}, {{"x-device-id", device}});
  if (r.status != 200) return "";
  return r.json()["session_token"].get<std::string>();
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
  if (mode == "orders") {
    const int seconds = argc > 4 ? std::stoi(argv[4]) : 10;
    std::vector<std::vector<double>> lat(phones);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int p = 0; p < phones; ++p)
      threads.emplace_back([&, p] {
        PhoneClient c("127.0.0.1", port, true);
        auto token = sign_in(c, "phone-" + std::to_string(p));
        if (token.empty()) {
          ++failures;
          return;
        }
        Headers auth{{"authorization", "Bearer " + token}};
        for (int n = 0; Clock::now() < end; ++n) {
          shell::Json body = {{"client_order_id", "p" + std::to_string(p) + "-" + std::to_string(n)},
                            {"items", {{{"menu_item_id", "item-1"}, {"quantity", 1}, {"unit_price", 26}}}}};
          auto t0 = Clock::now();
          auto r = c.post("/v1/orders", body, auth);
          auto dt = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          if (r.status != 201) ++failures;
          else lat[p].push_back(dt);
        }
      });
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) {
      std::cout << "no orders completed\n";
      return 1;
    }
    auto pct = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    std::printf("orders: %zu in %d s (%.0f/s), p50 %.2f ms, p99 %.2f ms, failures %d\n", all.size(), seconds,
                all.size() / double(seconds), pct(0.50), pct(0.99), failures.load());
    return failures.load() ? 1 : 0;
  }
  if (mode == "sockets") {
    std::vector<std::unique_ptr<PhoneSocket>> sockets;
    PhoneClient c("127.0.0.1", port, true);
    for (int p = 0; p < phones; ++p) {
      auto token = sign_in(c, "ws-phone-" + std::to_string(p));
      auto s = std::make_unique<PhoneSocket>("127.0.0.1", port, true);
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

// Peer-call round trips between two hubs.
//   peer_bench serve DIR ADDR KEY                 prints "PORT SERVER_ID", serves until stdin closes
//   peer_bench call DIR ADDR PEER_ADDR PORT PEER_ID KEY SECONDS CONCURRENCY TLS
// The calling hub is told of the other till by hand (no mDNS) and runs `changes` calls back to
// back from CONCURRENCY callers for SECONDS, then prints one line of JSON.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "lan/peers/peers.hpp"
#include "lan/testing/test_hub.hpp"
#include "shell/log.hpp"

using namespace std::chrono;
namespace asio = boost::asio;
using lan::testing::UiDouble;
using shell::Json;

namespace {

// Members are destroyed in reverse order: st drops its reference first, then the pool stops and
// joins its threads, and ui goes last. Keep ui above pool, so that work still running on a pool
// thread finds the double alive.
struct Hub {
  UiDouble ui;
  asio::thread_pool pool{4};
  std::shared_ptr<lan::LanState> st;

  Hub(const std::string& dir, const std::string& addr, const std::string& key) {
    lan::HubOptions o;
    o.dir = dir;
    o.emit = ui.emitter();
    o.executor = pool.get_executor();
    // Captures addr by value because the hub keeps this callback after the constructor's arguments
    // are gone.
    o.listen_addresses = [addr] { return std::vector<std::string>{addr}; };
    o.port_override = 0;
    auto r = lan::start_hub(std::move(o));
    if (!r) {
      std::cerr << r.error() << "\n";
      std::exit(1);
    }
    st = *r;
    ui.attach(st);
    lan::set_peer_key(*st, key);
    // Pool threads may already be running, so the branch is written under its mutex. The lock is
    // dropped before the wait below, which would otherwise hold up whatever needs the branch.
    std::unique_lock lock(st->branch_mutex);
    st->branch.id = "bench-branch";
    lock.unlock();
    // bound_port reads 0 until the listener has its port, and serve prints this value for the
    // calling side to use.
    lan::testing::wait_until([&] { return st->bound_port.load() != 0; });
  }
};

// Shared by all callers of one run. The mutex m guards lat and first_error while callers run; call
// reads them without it, after all_done has been set.
struct Load {
  std::shared_ptr<lan::LanState> st;
  std::string peer_id;
  steady_clock::time_point end;
  std::mutex m;
  std::vector<double> lat;
  std::string first_error;
  std::atomic<long> ok{0}, failed{0};
  std::atomic<int> running{0};
  std::promise<void> all_done;
};

// One caller: `changes` pulls back to back until the end.
asio::awaitable<void> caller(Load* load) {
  // The deadline is checked only between calls, so a call in flight at the end is finished and
  // counted.
  while (steady_clock::now() < load->end) {
    auto t0 = steady_clock::now();
    Json body = Json::object();  // built apart: GCC 12 rejects a braced list inside co_await
    body["since"] = 0;
    body["epoch"] = "e1";
    body["limit"] = 100;
    auto r = co_await lan::peers::peer_call(load->st, load->peer_id, "changes", std::move(body));
    const double ms = duration_cast<microseconds>(steady_clock::now() - t0).count() / 1000.0;
    // Taken after the co_await and released at the end of the iteration, so the mutex is not held
    // while the coroutine is suspended.
    std::lock_guard lock(load->m);
    if (r) {
      ++load->ok;
      load->lat.push_back(ms);
    } else {
      ++load->failed;
      if (load->first_error.empty()) load->first_error = r.error();
    }
  }
  // The decrement is atomic, so exactly one caller sees 0 and sets the promise; a second set_value
  // would throw.
  if (--load->running == 0) load->all_done.set_value();
}

int serve(const std::string& dir, const std::string& addr, const std::string& key) {
  Hub hub(dir, addr, key);
  // Answers each request with the same empty page, so the figures show the cost of the round trip
  // rather than of data.
  hub.ui.set_handler([](const std::string&, const Json&) -> std::optional<lan::testing::UiAnswer> {
    return lan::testing::ui_ok({{"epoch", "e1"}, {"rev", 0}, {"orders", Json::array()}, {"payments", Json::array()},
                                {"more", false}});
  });
  std::cout << hub.st->bound_port.load() << " " << hub.st->server_id << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int call(const std::string& dir, const std::string& addr, const std::string& peer_addr, int port,
         const std::string& peer_id, const std::string& key, int seconds, int concurrency, bool tls) {
  Hub hub(dir, addr, key);
  {
    lan::peers::PeerEntry e;
    e.info.server_id = peer_id;
    e.info.name = "Bench";
    e.info.branch_id = "bench-branch";
    e.info.addrs = {peer_addr};
    e.info.port = static_cast<std::uint16_t>(port);
    e.info.tls = tls;
    // The Hub constructor has already set the key, so this takes the generation that belongs to
    // it. Reading it before set_peer_key could mark the entry with an older one.
    e.verified_gen = hub.st->peers.key_gen();
    std::lock_guard lock(hub.st->peers.peers_mutex);
    hub.st->peers.peers[peer_id] = e;
  }
  Load load;
  load.st = hub.st;
  load.peer_id = peer_id;
  load.end = steady_clock::now() + seconds * 1s;
  // Set in full before the first spawn. Counting up while spawning could let an early caller bring
  // it to 0 and end the wait too soon.
  load.running = concurrency;
  // Callers are coroutines, so 64 of them share the pool's four threads. The wait below blocks the
  // main thread, which is not one of the four.
  for (int i = 0; i < concurrency; ++i) asio::co_spawn(hub.pool, caller(&load), asio::detached);
  load.all_done.get_future().wait();
  auto& lat = load.lat;
  auto& ok = load.ok;
  auto& failed = load.failed;
  auto& first_error = load.first_error;
  std::sort(lat.begin(), lat.end());
  // Takes the element at p times the count, rounded down, from the sorted list: with 150 calls p50
  // is lat[75] and p99 is lat[148]. The clamp keeps the index inside the list, and an empty list
  // gives 0.
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * lat.size()))]; };
  Json out = {{"calls", ok.load()},
              {"failed", failed.load()},
              {"per_second", ok.load() / static_cast<double>(seconds)},
              {"p50_ms", pct(0.5)},
              {"p99_ms", pct(0.99)},
              {"first_error", first_error}};
  std::cout << out.dump() << std::endl;
  // One successful call is enough for exit code 0; failures show only in the JSON.
  return ok.load() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  shell::log::set_level(spdlog::level::off);  // the figures are the output; failures are counted in them
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "serve") return serve(a[1], a[2], a[3]);
  if (a.size() == 10 && a[0] == "call")
    return call(a[1], a[2], a[3], std::stoi(a[4]), a[5], a[6], std::stoi(a[7]), std::stoi(a[8]), a[9] == "1");
  std::cerr << "usage: peer_bench serve DIR ADDR KEY | call DIR ADDR PEER_ADDR PORT PEER_ID KEY SECONDS CONCURRENCY TLS\n";
  return 2;
}

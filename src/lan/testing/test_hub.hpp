/*
 * Starts a complete hub inside the test process and replaces its surroundings with controllable
 * doubles. A request from a phone client reaches the hub on its thread pool; the hub emits an
 * event, which the UI double queues and answers from its own thread through respond. Time is real
 * time plus a shared offset, and advertising is only counted. The doubles are wired into the
 * options before the hub starts, the UI double is attached right after, and the destructor ends
 * the pool before any of them goes away.
 */
#pragma once
// A hub on 127.0.0.1 (any free port) for tests and benchmarks, with a UI double that answers
// lan://request, a clock that tests move, and an advertiser that only records.
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "lan/lan.hpp"
#include "lan/testing/phone_client.hpp"

namespace lan::testing {

// Checks every 5 ms on the calling thread, so pred must take whatever locks its data needs.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline catches a change made during the final sleep, and makes a
  // zero timeout still check once.
  return pred();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("lan-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away rights on the folder, which would stop the removal; they are
    // added back first. Errors are ignored, since a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
};

// Real time plus an offset the test moves forward.
struct ManualClock {
  // Shared and atomic: the hub's threads read it while the test advances it, and the clock
  // functions keep it alive on their own.
  std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  void advance(std::chrono::milliseconds d) { offset_ms->fetch_add(d.count()); }
  // Both clocks use the same offset, so advancing by a minute moves timeouts and wall-clock times
  // together.
  Clocks clocks() const {
    Clocks c;
    auto off = offset_ms;
    c.mono = [off] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(off->load()); };
    c.wall = [off] { return std::chrono::system_clock::now() + std::chrono::milliseconds(off->load()); };
    return c;
  }
};

class RecordingAdvertiser : public Advertiser {
 public:
  shell::Result<void> start(const AdvertiseInfo& info) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so refused attempts count in start_count as well.
    starts.push_back(info);
    if (fail) return shell::err("no usable network interface");
    return {};
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    ++stops;
  }
  std::size_t start_count() {
    std::lock_guard lock(mutex_);
    return starts.size();
  }
  void set_fail(bool f) {
    std::lock_guard lock(mutex_);
    fail = f;
  }
  std::mutex mutex_;
  std::vector<AdvertiseInfo> starts;
  int stops = 0;
  bool fail = false;
};

struct UiAnswer {
  bool ok = true;
  shell::Json body;
  std::optional<std::uint16_t> status;
};

inline UiAnswer ui_ok(shell::Json body) { return UiAnswer{true, std::move(body), std::nullopt}; }
inline UiAnswer ui_refuse(std::uint16_t status, const std::string& code, const std::string& message,
                          shell::Json extra = nullptr) {
  // The refusal body has error, message and extra; extra is present as null when none is given.
  shell::Json b = shell::Json::object();
  b["error"] = code;
  b["message"] = message;
  b["extra"] = std::move(extra);
  return UiAnswer{false, std::move(b), status};
}

inline shell::Json waiter(const std::string& id, const std::string& name) {
  // The username is the first word of the name: "Abebe Kebede" gives "Abebe". Without a blank,
  // find returns npos and the whole name is used.
  return shell::Json{{"id", id}, {"full_name", name}, {"username", name.substr(0, name.find(' '))}, {"role", "waiter"}};
}

// The UI side of the bridge: answers each lan://request from a thread of its own.
class UiDouble {
 public:
  // None: leave the request unanswered.
  using Handler = std::function<std::optional<UiAnswer>(const std::string& kind, const shell::Json& payload)>;

  UiDouble() : handler_(default_handler()), thread_([this] { loop(); }) {}
  ~UiDouble() {
    {
      // Set under the mutex, so the loop cannot test the condition, miss this change and then
      // sleep through the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  static Handler default_handler() {
    return [](const std::string& kind, const shell::Json& p) -> std::optional<UiAnswer> {
      // Only two pairs sign in: u1 with 1234 and u2 with 5678. Everything else is refused with
      // 401.
      if (kind == "verify_pin") {
        auto user = p.value("user_id", std::string());
        auto pin = p.value("pin", std::string());
        if (user == "u1" && pin == "1234") return ui_ok(waiter("u1", "Abebe Kebede"));
        if (user == "u2" && pin == "5678") return ui_ok(waiter("u2", "Sara Tesfaye"));
        return ui_refuse(401, "invalid_pin", "Wrong PIN");
      }
      if (kind == "create_order") {
        // The order takes the client's own order id, so a test can match the answer to what it
        // sent.
        shell::Json order = {{"id", p["input"].value("client_order_id", std::string())},
                             {"waiter_id", p["waiter"].value("id", std::string())}};
        return ui_ok({{"order", order}, {"print", "queued"}});
      }
      if (kind == "add_items")
        return ui_ok({{"order", {{"id", p["order_id"]}}}, {"added_total", 42.5}, {"print", "queued"}});
      // Any other kind gets its payload echoed, so a test can see exactly what the hub passed on.
      return ui_ok({{"kind", kind}, {"payload", p}});
    };
  }

  void set_handler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  // Needed before any request can be answered. Only a weak reference is kept, so the double does
  // not prolong the hub state's life.
  void attach(std::shared_ptr<LanState> st) {
    std::lock_guard lock(mutex_);
    st_ = st;
  }
  // Accepting events is the shell's default; a test may make the shell refuse them.
  void set_accepting(bool on) { accepting_.store(on); }

  // The returned function holds a plain pointer to this object, which must outlive every emit of
  // the hub.
  EmitFn emitter() {
    return [this](std::string_view event, const shell::Json& payload) {
      // A refused event leaves no trace: it is neither counted, recorded nor queued.
      if (!accepting_.load()) return false;
      std::lock_guard lock(mutex_);
      if (event == "lan://request") {
        // Only queued here; the answer comes from the other thread, so emit returns without
        // waiting for the handler.
        queue_.push_back(payload);
        ++counts_[payload["kind"].get<std::string>()];
        requests_.push_back(payload);
        cv_.notify_all();
      } else {
        others_.emplace_back(std::string(event), payload);
      }
      return true;
    };
  }

  int count(const std::string& kind) {
    std::lock_guard lock(mutex_);
    return counts_[kind];
  }
  std::vector<shell::Json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::pair<std::string, shell::Json>> events() {
    std::lock_guard lock(mutex_);
    return others_;
  }

 private:
  void loop() {
    for (;;) {
      shell::Json ev;
      Handler h;
      std::shared_ptr<LanState> st;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Stopping wins over waiting work: requests still queued are left unanswered.
        if (stop_) return;
        ev = std::move(queue_.front());
        queue_.pop_front();
        // Copied so that the handler runs without the lock. It may then block or call count and
        // requests without a deadlock, and a handler set meanwhile applies from the next request.
        h = handler_;
        st = st_.lock();
      }
      // Before attach, or once the hub state is gone, the request is taken off the queue and
      // dropped.
      if (!st) continue;
      auto answer = h(ev["kind"].get<std::string>(), ev["payload"]);
      if (answer) respond(*st, ev["req_id"].get<std::string>(), answer->ok, answer->body, answer->status);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<shell::Json> queue_;
  std::map<std::string, int> counts_;
  std::vector<shell::Json> requests_;
  std::vector<std::pair<std::string, shell::Json>> others_;
  Handler handler_;
  std::weak_ptr<LanState> st_;
  std::atomic<bool> accepting_{true};
  bool stop_ = false;
  // Declared last, so the members that loop uses exist before the thread starts.
  std::thread thread_;
};

struct TestHubOptions {
  bool tls = true;
  std::filesystem::path dir;  // empty: a fresh temporary folder
  std::chrono::milliseconds janitor{50};
  std::chrono::milliseconds advert_retry = server::kAdvertRetryInterval;
  bool advertiser_fails = false;  // from the first start on
  std::optional<std::uint16_t> port;  // default: any free port
  peers::BrowseOptions browse;        // default: no browse
  std::size_t max_connections = server::kMaxConnections;
  std::size_t max_connections_per_address = server::kMaxConnectionsPerAddress;
};

class TestHub {
 public:
  explicit TestHub(bool tls = true, std::optional<std::uint16_t> port = std::nullopt)
      : TestHub(options(tls, port)) {}
  static TestHubOptions options(bool tls, std::optional<std::uint16_t> port) {
    TestHubOptions o;
    o.tls = tls;
    o.port = port;
    return o;
  }
  // Returns once the hub reports running or an error, or after wait_until's 20 seconds; the
  // outcome is not checked, so a test of a failing start can inspect the status itself. Only a
  // failure of start_hub throws.
  explicit TestHub(TestHubOptions opt) {
    dir = opt.dir.empty() ? tmp.path / "lan" : opt.dir;
    if (!opt.tls) {
      // A folder where the certificate should be: the certificate cannot be written, so the hub
      // falls back to plain HTTP.
      std::filesystem::create_directories(dir / "cert.pem");
    }
    HubOptions o;
    o.dir = dir;
    o.emit = ui.emitter();
    o.executor = pool.get_executor();
    o.listen_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    o.port_override = opt.port.value_or(0);
    o.clocks = clock.clocks();
    // Set before start_hub, so that the very first advertising attempt already fails.
    advertiser->fail = opt.advertiser_fails;
    o.advertiser = advertiser;
    o.janitor_interval = opt.janitor;
    o.advert_retry_interval = opt.advert_retry;
    o.browse = std::move(opt.browse);
    o.max_connections = opt.max_connections;
    o.max_connections_per_address = opt.max_connections_per_address;
    auto r = start_hub(std::move(o));
    if (!r) throw std::runtime_error(r.error());
    st = *r;
    // Possible only now, because start_hub creates the state that answers are delivered to.
    ui.attach(st);
    wait_until([&] {
      std::shared_lock lock(st->status_mutex);
      return st->status.running || st->status.error.has_value();
    });
  }
  // The pool's threads use the members below, so they are stopped and joined before any member is
  // destroyed. Work still queued is abandoned.
  ~TestHub() {
    pool.stop();
    pool.join();
  }

  std::uint16_t port() const { return st->bound_port.load(); }
  bool tls() const { return st->tls; }
  PhoneClient phone() { return PhoneClient("127.0.0.1", port(), tls()); }
  std::unique_ptr<PhoneSocket> socket() { return std::make_unique<PhoneSocket>("127.0.0.1", port(), tls()); }

  // Signs a phone in; returns {session token, device token or ""}.
  std::pair<std::string, std::string> sign_in(PhoneClient& phone, const std::string& device_id,
                                              const std::string& user = "u1", const std::string& pin = "1234",
                                              const std::string& device_token = "") {
    Headers h{{"x-device-id", device_id}};
    if (!device_token.empty()) h["x-device-token"] = device_token;
    auto r = phone.post("/v1/login", {{"user_id", user}, {"pin", pin}, {"device", {{"name", "Phone " + device_id}}}}, h);
    // A refused sign-in gives two empty strings instead of failing the test here.
    if (r.status != 200) return {"", ""};
    auto j = r.json();
    // The device token may be missing from the answer or null; both read as "".
    return {j["session_token"].get<std::string>(), j["device_token"].is_string() ? j["device_token"].get<std::string>() : ""};
  }

  // Declared first and so destroyed last: the folder is removed after the hub state, the pool and
  // the UI thread are gone.
  TempDir tmp;
  std::filesystem::path dir;
  UiDouble ui;
  ManualClock clock;
  std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
  boost::asio::thread_pool pool{4};
  std::shared_ptr<LanState> st;
};

inline Headers bearer(const std::string& token) { return Headers{{"authorization", "Bearer " + token}}; }

}  // namespace lan::testing

// Signed peer calls between real hubs on loopback (TLS and plain), fed their peers by a fake
// browser; the wire rules on their own; and a till that answers with forged replies.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "lan/peers/peers.hpp"
#include "lan/testing/test_hub.hpp"
#include "shell/log.hpp"

// Requests are written with designated initializers that leave the rest at its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lan::peers {
namespace {

using namespace std::chrono_literals;
using lan::testing::Headers;
using lan::testing::PhoneClient;
using lan::testing::Reply;
using lan::testing::TestHub;
using lan::testing::TestHubOptions;
using lan::testing::UiAnswer;
using lan::testing::wait_until;
using shell::Json;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// Two well-formed keys of 32 hex digits that differ, so a test can give one till a valid key that
// does not match the other's, apart from the malformed texts used in MalformedKeyIsLoggedOnce.
const std::string kKey = "00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100";
const std::string kBranch = "branch-1";
constexpr std::uint32_t kLoopback = 0x7f000001;    // 127.0.0.1
constexpr std::uint32_t kLoopback2 = 0x7f000002;   // 127.0.0.2: nothing listens there

// Dereferences the decoded key without a check, so it takes valid key texts only; a malformed one
// gives an empty optional.
Key key_bytes(const std::string& hex) { return *decode_peer_key(hex); }

// --- a browser fed by the test ----------------------------------------------------------------

struct Feed {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<discovery::BrowseEvent> events;
  bool closed = false;

  // The lock is released before the notify, so the woken reader does not run straight into a mutex
  // this thread still holds.
  void push(discovery::BrowseEvent ev) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(ev));
    }
    cv.notify_all();
  }
  void resolved(discovery::ResolvedService s) { push({discovery::BrowseEvent::Kind::resolved, std::move(s)}); }
  // Only the full name is filled in, so a removal has to find its till by that name alone. It must
  // be the same text that the resolved event carried.
  void removed(const std::string& full_name) {
    discovery::ResolvedService s;
    s.full_name = full_name;
    push({discovery::BrowseEvent::Kind::removed, s});
  }
};

// Hands the hub whatever the test pushes into the shared Feed. Both sides hold the feed through a
// shared_ptr, so it outlives whichever of the test and the browse thread lets go first.
class FakeBrowser : public discovery::Browser {
 public:
  explicit FakeBrowser(std::shared_ptr<Feed> f) : feed_(std::move(f)) {}
  // Blocks until there is an event or the feed is closed. Events still queued at the close are
  // handed out first; nullopt comes once the queue is empty, and after a wait that can only mean
  // closed.
  std::optional<discovery::BrowseEvent> next() override {
    std::unique_lock lock(feed_->mutex);
    feed_->cv.wait(lock, [&] { return feed_->closed || !feed_->events.empty(); });
    if (feed_->events.empty()) return std::nullopt;
    auto ev = std::move(feed_->events.front());
    feed_->events.pop_front();
    return ev;
  }
  // The flag is set under the mutex so that a next() that has just found its condition false
  // cannot miss the notify and sleep on.
  void close() override {
    {
      std::lock_guard lock(feed_->mutex);
      feed_->closed = true;
    }
    feed_->cv.notify_all();
  }

 private:
  std::shared_ptr<Feed> feed_;
};

struct Till {
  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  std::unique_ptr<TestHub> hub;

  // Passing nullopt as the key gives a till that has none, which refuses peer calls with 503 until
  // set_peer_key is called on it.
  explicit Till(bool tls = true, std::optional<std::string> key = kKey) {
    TestHubOptions o = TestHub::options(tls, std::nullopt);
    // The factory captures a copy of the pointer rather than this, so the browser it makes shares
    // the feed without depending on the Till object.
    auto f = feed;
    o.browse.factory = [f](const std::string& type) -> shell::Result<std::unique_ptr<discovery::Browser>> {
      EXPECT_EQ(type, kServiceType);
      return std::unique_ptr<discovery::Browser>(new FakeBrowser(f));
    };
    // With no own addresses nothing matches a /24, and in that case all of the other till's
    // addresses are kept. The loopback addresses therefore pass the subnet filter on any machine,
    // whatever its network.
    o.browse.own_addrs = [] { return std::vector<std::uint32_t>{}; };
    o.browse.recheck = 100ms;
    o.browse.limits.exchange = 5000ms;
    hub = std::make_unique<TestHub>(std::move(o));
    if (key) set_peer_key(st(), *key);
    // The branch is shared with the hub's threads, so it is written under its mutex. Every till
    // gets the same branch id, since the list holds the tills of one branch.
    std::unique_lock lock(st().branch_mutex);
    st().branch.id = kBranch;
  }
  LanState& st() { return *hub->st; }
  // A reference into the hub's state, so it must be copied before the hub is reset, as
  // UnreachableFirstAddress does.
  const std::string& id() { return hub->st->server_id; }

  // What this till would announce about itself. The port is the one the hub really listens on and
  // tls follows the hub, so another till can connect from this alone. Passing v = "1" makes it
  // look like an older release.
  discovery::ResolvedService service(std::vector<std::uint32_t> addrs = {kLoopback}, std::string v = "2") {
    discovery::ResolvedService s;
    // The name is built from the till's id alone, so a later service() gives the same text and its
    // full_name can be used to remove what an earlier one announced.
    s.full_name = "Bar (" + id().substr(0, 8) + ")._kavrelpos._tcp.local.";
    s.ipv4 = std::move(addrs);
    s.port = hub->port();
    s.txt = {{"v", v}, {"sid", id()}, {"bn", "Bar"}, {"tls", hub->tls() ? "1" : "0"}, {"bid", kBranch}};
    return s;
  }

  Json peers() { return lan_peers(st()); }
  bool lists(const std::string& server_id) {
    for (const auto& p : peers())
      if (p["server_id"] == server_id) return true;
    return false;
  }

  // Runs peer_call on the hub's pool and blocks the test thread until it has a result, so a test
  // can treat the coroutine as a plain function. It must not be called from a pool thread, which
  // would then be waiting for work the pool has to do.
  shell::Result<Json> call(const std::string& peer, const std::string& kind, Json body = Json::object(),
                           std::optional<std::string> rid = std::nullopt) {
    std::promise<shell::Result<Json>> done;
    auto fut = done.get_future();
    auto st = hub->st;
    // The lambda holds the shared state and the arguments by value, and co_spawn keeps it alive
    // while the coroutine is suspended. The promise is held by reference, which works because this
    // frame stays until get() returns. mutable is needed to move the body and request id out of
    // the captures.
    asio::co_spawn(
        hub->pool,
        [&done, st, peer, kind, body = std::move(body), rid = std::move(rid)]() mutable -> asio::awaitable<void> {
          done.set_value(co_await peer_call(st, peer, kind, std::move(body), std::move(rid)));
        },
        asio::detached);
    return fut.get();
  }
};

// Two tills with the same key, A knowing B.
struct Pair {
  Till a, b;
  explicit Pair(bool tls = true) : a(tls), b(tls) {}
  // The order of the addresses matters: they are tried from first to last, so putting a dead one
  // in front exercises the fallback to the next.
  void introduce(std::vector<std::uint32_t> addrs = {kLoopback}) { a.feed->resolved(b.service(std::move(addrs))); }
};

// Turns either outcome into one text to compare. An unexpected success reads "ok: {...}", so the
// failed comparison shows the answer that came back instead of calling error() on a success.
std::string error_of(const shell::Result<Json>& r) { return r ? std::string("ok: ") + r.value().dump() : r.error(); }

// --- raw signed requests ----------------------------------------------------------------------

struct Signed {
  std::string ts, kind = "changes", from = "caller-till", rid = "r-1", body = "{\"since\":0}";
  std::string sig;
};

Signed sign(const std::string& key_hex, Signed s, std::uint64_t ts_ms) {
  // A text given by the test wins over ts_ms. This is how "-5" or "+1700000000000" gets signed
  // exactly as written, since the signature covers the text and not the number.
  if (s.ts.empty()) s.ts = std::to_string(ts_ms);
  s.sig = sign_request(key_bytes(key_hex), s.ts, s.kind, s.from, s.rid, s.body);
  return s;
}

// Sends the fields as they stand and does not sign again, so changing a field of a signed request
// gives a tampered one.
Reply send(PhoneClient& c, const Signed& s, Headers extra = {}) {
  Headers h{{kTsHeader, s.ts}, {kSigHeader, s.sig}, {kFromHeader, s.from}, {kRequestIdHeader, s.rid}};
  // Assigned after the standard headers, so an extra header with the same name replaces the signed
  // request's value.
  for (auto& [k, v] : extra) h[k] = v;
  return c.request(http::verb::post, "/v1/peer/" + s.kind, s.body, h);
}

// Reads the hub's own clock and not the system's. A request signed with it stays within the
// allowed skew after a test has advanced that clock.
std::uint64_t now_ms(TestHub& h) { return epoch_ms(h.clock.clocks().wall()); }

// A reply is checked against the timestamp, kind and signature of the request it answers, so s
// must be the request that was sent. A missing signature header counts as not verified.
bool reply_verifies(const Reply& r, const Signed& s, const std::string& key_hex = kKey) {
  auto sig = r.header(kSigHeader);
  return !sig.empty() && verify_reply(key_bytes(key_hex), sig, s.ts, s.kind, s.sig, r.body);
}

// --- the wire rules ---------------------------------------------------------------------------

TEST(PeerProtocol, TimestampTexts) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  } cases[] = {{"", std::nullopt},        {"-5", std::nullopt}, {"12a", std::nullopt},
               {"+", std::nullopt},       {"++1", std::nullopt}, {"123456789012345678901", std::nullopt},
               {"18446744073709551616", std::nullopt},         {"18446744073709551615", UINT64_MAX},
               {"+1700000000000", 1700000000000ull},           {"0", 0}};
  // The edge of the range is exact: 18446744073709551615 is the largest 64-bit value and is
  // accepted, while one more is refused rather than wrapping round to 0. A single leading plus is
  // allowed, but a plus alone or a second one is not.
  for (const auto& c : cases) EXPECT_EQ(parse_peer_ts(c.text), c.want) << c.text;
}

TEST(PeerProtocol, SignatureTexts) {
  const Key key = key_bytes(kKey);
  const std::string good = sign_request(key, "1", "nudge", "a", "r", "{}");
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string sig;
    bool ok;
  } cases[] = {{good, true},         {upper, true},           {good.substr(0, 63), false}, {good + "00", false},
               {"g" + good.substr(1), false}, {"", false}, {good.substr(0, 62), false}};
  // Hex in upper case is as good as lower case, but the length must be exact: 63 digits leave half
  // a byte, 62 are a byte short, and a trailing "00" is a byte too many. The "g" case keeps the
  // length and fails on the digit alone.
  for (const auto& c : cases) EXPECT_EQ(verify_request(key, c.sig, "1", "nudge", "a", "r", "{}"), c.ok) << c.sig;
  // Every signed part counts, the sender and the request id included.
  EXPECT_FALSE(verify_request(key, good, "1", "nudge", "b", "r", "{}"));
  EXPECT_FALSE(verify_request(key, good, "1", "nudge", "a", "s", "{}"));
  EXPECT_FALSE(verify_request(key, good, "1", "hello", "a", "r", "{}"));
  EXPECT_FALSE(verify_request(key_bytes(kOtherKey), good, "1", "nudge", "a", "r", "{}"));
  // A reply is bound to its request's signature, whatever case that was written in.
  const std::string reply = sign_reply(key, "1", "nudge", upper, "{\"ok\":true}");
  EXPECT_TRUE(verify_reply(key, reply, "1", "nudge", good, "{\"ok\":true}"));
  // The same reply held against request id r2 instead of r: the request's signature differs, so an
  // answer to one request cannot pass as the answer to another.
  EXPECT_FALSE(verify_reply(key, reply, "1", "nudge", sign_request(key, "1", "nudge", "a", "r2", "{}"), "{\"ok\":true}"));
  // A MAC over timestamp, kind and body without the request's signature is a different one, so the
  // binding cannot be left out.
  EXPECT_FALSE(verify_peer_sig(key, reply, {"1", "nudge", "{\"ok\":true}"}));
}

TEST(PeerProtocol, RequestChecksInOrder) {
  PeerRegistry reg;
  const std::uint64_t now = 1'700'000'000'000ull;
  // Gives the refusal as "status code", for instance "401 clock_skew", so one comparison covers
  // both. Calls share one registry, which remembers the signatures it has accepted from one check
  // to the next.
  auto check = [&](const Signed& s) {
    IncomingCall c{s.ts, s.sig, s.from, s.rid, s.kind, s.body};
    auto v = verify_peer_request(reg, c, now);
    return v.refusal ? std::to_string(v.refusal->status) + " " + v.refusal->code : std::string("accepted");
  };
  // With no key in the registry even a well-signed request gets 503, since there is nothing to
  // verify it with.
  EXPECT_EQ(check(sign(kKey, {}, now)), "503 peer_sync_off");
  reg.set_key(key_bytes(kKey));
  struct Case {
    Signed s;
    std::string want;
  } cases[] = {
      {sign(kKey, {.ts = "-5"}, 0), "401 bad_timestamp"},
      {sign(kKey, {.ts = "17x"}, 0), "401 bad_timestamp"},
      {sign(kKey, {}, now + 300000), "accepted"},
      {sign(kKey, {}, now - 300000), "accepted"},
      {sign(kKey, {}, now - 300001), "401 clock_skew"},
      {sign(kKey, {}, now + 300001), "401 clock_skew"},
      {sign(kKey, {.ts = "+" + std::to_string(now)}, 0), "accepted"},
      {sign(kOtherKey, {}, now + 1), "401 bad_signature"},
  };
  // The allowed skew includes its ends: 300000 ms either way passes and 300001 does not. The
  // accepted cases share request id r-1 but each has another timestamp text, hence another
  // signature, so none is taken for a replay. That holds for "+1700000000000" too, as the plus is
  // part of what is signed.
  for (const auto& c : cases) EXPECT_EQ(check(c.s), c.want) << c.s.ts;
  // The same signature again, in either case, is a replay.
  Signed s = sign(kKey, {.rid = "r-2"}, now + 2);
  EXPECT_EQ(check(s), "accepted");
  EXPECT_EQ(check(s), "409 replayed");
  // If the memory of seen signatures compared texts, upper case would get a used request through a
  // second time; the code must be the same 409.
  for (auto& ch : s.sig) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(check(s), "409 replayed");
}

TEST(PeerBrowse, ServiceToPeer) {
  auto svc = [](std::vector<std::uint32_t> ip, std::map<std::string, std::string> txt) {
    discovery::ResolvedService s;
    s.full_name = "X._kavrelpos._tcp.local.";
    s.ipv4 = std::move(ip);
    s.port = 47800;
    s.txt = std::move(txt);
    return s;
  };
  const std::uint32_t a20 = 0xC0A80114, a7 = 0xC0A80107, b3 = 0x0A080003, other = 0xAC100001;
  std::map<std::string, std::string> txt{{"v", "2"}, {"sid", "peer1"}, {"bid", "b"}};
  auto p = peer_from_service(svc({a20, b3}, txt), "me", {a7}, 5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->addrs, std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(p->name, "Till");
  EXPECT_TRUE(p->tls);
  EXPECT_EQ(p->seen_ms, 5u);
  p = peer_from_service(svc({a20, b3}, txt), "me", {other}, 5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->addrs, (std::vector<std::string>{"192.168.1.20", "10.8.0.3"}));

  auto with = [&](std::map<std::string, std::string> change) {
    auto t = txt;
    for (auto& [k, v] : change) {
      if (v == "<none>") t.erase(k);
      else t[k] = v;
    }
    return peer_from_service(svc({a20}, t), "me", {}, 1);
  };
  EXPECT_FALSE(with({{"sid", "me"}}));          // this till itself
  EXPECT_FALSE(with({{"sid", "<none>"}}));
  EXPECT_FALSE(with({{"v", "1"}}));             // an older release: cannot be told from a forger
  EXPECT_FALSE(with({{"v", "<none>"}}));
  EXPECT_FALSE(with({{"tls", "0"}})->tls);
  // Of the values tried here only "0" turns TLS off; an unknown one such as "no" leaves it on, so
  // a garbled entry does not lead to plain HTTP.
  EXPECT_TRUE(with({{"tls", "no"}})->tls);
  EXPECT_EQ(with({{"bn", "Bar 2"}})->name, "Bar 2");
  EXPECT_FALSE(with({{"bid", "<none>"}})->branch_id);
  // A service with no IPv4 address is ignored, as there is nowhere to connect to.
  EXPECT_FALSE(peer_from_service(svc({}, txt), "me", {}, 1));
}

// --- the server side --------------------------------------------------------------------------

TEST(PeerRoute, RefusalsBeforeTheUi) {
  Till b(true, std::nullopt);
  auto c = b.hub->phone();
  // An unknown kind is 404 before anything else, even with no key and no header.
  auto r = c.request(http::verb::post, "/v1/peer/gossip", "{}");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.json(), Json::parse(R"({"error":"not_found","message":"Unknown peer call"})"));
  // A known path with the wrong method is 405, as opposed to the 404 of an unknown kind.
  EXPECT_EQ(c.request(http::verb::get, "/v1/peer/changes").status, 405u);

  r = send(c, sign(kKey, {}, now_ms(*b.hub)));
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.json()["error"], "peer_sync_off");
  // A till without a key cannot sign, so this refusal carries no signature and a caller cannot
  // take it as proof of anything.
  EXPECT_TRUE(r.header(kSigHeader).empty());

  set_peer_key(b.st(), kKey);
  const auto now = now_ms(*b.hub);
  Signed good = sign(kKey, {}, now);
  // The next three copies keep the signature of the good request and change one signed field each,
  // so each shows that its field is covered.
  Signed body = good;
  body.body = "{\"since\":1}";
  Signed sender = good;
  sender.from = "another-till";
  Signed rid = good;
  rid.rid = "r-9";
  struct Case {
    const char* what;
    Signed s;
    unsigned status;
    const char* code;
  } cases[] = {
      {"wrong key", sign(kOtherKey, {}, now), 401, "bad_signature"},
      {"tampered body", body, 401, "bad_signature"},
      {"tampered sender", sender, 401, "bad_signature"},
      {"tampered request id", rid, 401, "bad_signature"},
      {"no timestamp", sign(kKey, {.ts = "x"}, 0), 401, "bad_timestamp"},
  };
  for (const auto& k : cases) {
    auto res = send(c, k.s);
    EXPECT_EQ(res.status, k.status) << k.what;
    // The code tells the reasons apart but the message is the same for all, and the reply is
    // unsigned: a caller that has not shown the key gets no signature made with it.
    EXPECT_EQ(res.json(), Json({{"error", k.code}, {"message", "Peer request refused"}})) << k.what;
    EXPECT_TRUE(res.header(kSigHeader).empty()) << k.what;
  }
  Signed no_sig = good;
  no_sig.sig = "";
  EXPECT_EQ(send(c, no_sig).status, 401u);
  EXPECT_EQ(b.hub->ui.count("peer"), 0);

  // A stale clock gets a signed answer with this till's clock reading.
  Signed stale = sign(kKey, {}, now_ms(*b.hub) - 300001);
  r = send(c, stale);
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(r.json()["error"], "clock_skew");
  EXPECT_EQ(r.json()["message"], "The two tills' clocks differ by more than 5 minutes");
  EXPECT_TRUE(r.json()["server_ms"].is_number_unsigned());
  EXPECT_TRUE(reply_verifies(r, stale));
  EXPECT_EQ(b.hub->ui.count("peer"), 0);
}

TEST(PeerRoute, AcceptedCallsReachTheUiOnce) {
  Till b;
  auto c = b.hub->phone();
  b.hub->ui.set_handler([](const std::string&, const Json& p) -> std::optional<UiAnswer> {
    return lan::testing::ui_ok({{"got", p}});
  });
  Signed s = sign(kKey, {.from = "till-a"}, now_ms(*b.hub));
  auto r = send(c, s);
  ASSERT_EQ(r.status, 200u) << r.body;
  // The whole payload is compared, so this also shows that the UI gets body, sender and kind but
  // not the timestamp, signature or request id.
  EXPECT_EQ(r.json()["got"], Json::parse(R"({"body":{"since":0},"from":"till-a","kind":"changes"})"));
  EXPECT_TRUE(reply_verifies(r, s));
  // The unbound form of the reply (request's kind alone, or no request signature) does not verify.
  EXPECT_FALSE(verify_peer_sig(key_bytes(kKey), r.header(kSigHeader), {s.ts, "resp:changes", r.body}));
  EXPECT_FALSE(verify_reply(key_bytes(kKey), r.header(kSigHeader), s.ts, "changes2", s.sig, r.body));

  // The same request again, also re-cased, is a replay and never reaches the UI.
  EXPECT_EQ(send(c, s).status, 409u);
  Signed recased = s;
  for (auto& ch : recased.sig) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(send(c, recased).status, 409u);
  EXPECT_EQ(b.hub->ui.count("peer"), 1);

  // A body that is not JSON, and no sender, still arrive.
  Signed odd = sign(kKey, {.from = "", .rid = "r-2", .body = "not json"}, now_ms(*b.hub));
  Headers none;
  r = c.request(http::verb::post, "/v1/peer/changes", odd.body,
                {{kTsHeader, odd.ts}, {kSigHeader, odd.sig}, {kRequestIdHeader, odd.rid}});
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.json()["got"], Json::parse(R"({"body":null,"from":"","kind":"changes"})"));

  // hello is answered by the hub itself.
  Signed hello = sign(kKey, {.kind = "hello", .rid = "r-3", .body = "{}"}, now_ms(*b.hub));
  r = send(c, hello);
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.json(), Json({{"server_id", b.id()}}));
  EXPECT_TRUE(reply_verifies(r, hello));
  // The two are the first call and the odd one; neither the replays nor hello added to them.
  EXPECT_EQ(b.hub->ui.count("peer"), 2);
}

TEST(PeerRoute, UiRefusalsAndSilence) {
  Till b;
  auto c = b.hub->phone();
  struct Case {
    UiAnswer answer;
    unsigned status;
    Json body;
  } cases[] = {
      {lan::testing::ui_refuse(409, "held", "Held by till B"), 409, {{"error", "held"}, {"message", "Held by till B"}}},
      {UiAnswer{false, nullptr, std::nullopt}, 500, {{"error", "http"}, {"message", "Request failed"}}},
      // Out of range: a failure all the same, never a success.
      {lan::testing::ui_refuse(1000, "odd", "Odd status"), 500, {{"error", "odd"}, {"message", "Odd status"}}},
      {lan::testing::ui_refuse(42, "odd", "Odd status"), 500, {{"error", "odd"}, {"message", "Odd status"}}},
  };
  int n = 0;
  for (const auto& k : cases) {
    b.hub->ui.set_handler([&](const std::string&, const Json&) -> std::optional<UiAnswer> { return k.answer; });
    // A new request id for each case changes the signature even when two cases are signed in the
    // same millisecond, which would otherwise be refused as a replay.
    Signed s = sign(kKey, {.rid = "r-" + std::to_string(++n)}, now_ms(*b.hub));
    auto r = send(c, s);
    EXPECT_EQ(r.status, k.status) << r.body;
    EXPECT_EQ(r.json(), k.body);
    // Refusals by the UI come after the request was accepted, so they are signed like a success
    // and the caller can rely on the code in them.
    EXPECT_TRUE(reply_verifies(r, s));
  }
  // No answer within the bridge's wait: a signed 503 from the bridge.
  b.st().bridge_wait_override = 100ms;
  b.hub->ui.set_handler([](const std::string&, const Json&) -> std::optional<UiAnswer> { return std::nullopt; });
  Signed s = sign(kKey, {.rid = "r-silent"}, now_ms(*b.hub));
  auto r = send(c, s);
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.json()["error"], "station_not_ready");
  EXPECT_TRUE(reply_verifies(r, s));
}

TEST(PeerRoute, RepeatedRequestIdWaitsForTheFirstAnswer) {
  Till b;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int answered = 0;
  // Holds every UI answer until release is set, which keeps the first call open while the second
  // arrives. The counter in the answer shows how many times the handler really ran.
  b.hub->ui.set_handler([&](const std::string&, const Json& p) -> std::optional<UiAnswer> {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return lan::testing::ui_ok({{"n", ++answered}, {"body", p["body"]}});
  });
  // Two clients, because send blocks until its reply and both requests have to be open together.
  auto c1 = b.hub->phone();
  auto c2 = b.hub->phone();
  // Two sends of one call (new timestamp and signature each, as a retry over another address).
  Signed first = sign(kKey, {.kind = "pay", .rid = "pay-1"}, now_ms(*b.hub));
  auto f1 = std::async(std::launch::async, [&] { return send(c1, first); });
  ASSERT_TRUE(wait_until([&] { return b.hub->ui.count("peer") == 1; }));
  // One millisecond later means another timestamp and signature, so this is no replay; the equal
  // request id is what marks it as the same call.
  Signed second = sign(kKey, {.kind = "pay", .rid = "pay-1"}, now_ms(*b.hub) + 1);
  auto f2 = std::async(std::launch::async, [&] { return send(c2, second); });
  // The repeat is waiting, not running: the UI still has one request while both are open.
  ASSERT_TRUE(wait_until([&] { return b.st().peers.answers.size() == 1; }));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  auto r1 = f1.get();
  auto r2 = f2.get();
  ASSERT_EQ(r1.status, 200u);
  ASSERT_EQ(r2.status, 200u);
  // Both answers carry n = 1: the handler ran once and its answer served both requests.
  EXPECT_EQ(r1.json(), r2.json());
  EXPECT_EQ(r1.json()["n"], 1);
  EXPECT_TRUE(reply_verifies(r1, first));
  EXPECT_TRUE(reply_verifies(r2, second));  // each reply is signed for its own request
  EXPECT_FALSE(reply_verifies(r2, first));
  // Later repeats get the kept answer; another request id runs again.
  Signed third = sign(kKey, {.kind = "pay", .rid = "pay-1"}, now_ms(*b.hub) + 2);
  EXPECT_EQ(send(c1, third).json()["n"], 1);
  EXPECT_EQ(b.hub->ui.count("peer"), 1);
  Signed other = sign(kKey, {.kind = "pay", .rid = "pay-2"}, now_ms(*b.hub) + 3);
  EXPECT_EQ(send(c1, other).json()["n"], 2);
  // A failed answer is not kept: the caller may try again.
  b.hub->ui.set_handler([](const std::string&, const Json&) -> std::optional<UiAnswer> {
    return lan::testing::ui_refuse(503, "busy", "Busy");
  });
  Signed f = sign(kKey, {.kind = "pay", .rid = "pay-3"}, now_ms(*b.hub) + 4);
  EXPECT_EQ(send(c1, f).status, 503u);
  // With pay-3's first failure kept, this repeat would get the old 503 without asking the UI. The
  // status alone cannot show the difference; the count below does.
  Signed g = sign(kKey, {.kind = "pay", .rid = "pay-3"}, now_ms(*b.hub) + 5);
  EXPECT_EQ(send(c1, g).status, 503u);
  // One run for pay-1, one for pay-2 and two for pay-3, whose failed answer was not kept.
  EXPECT_EQ(b.hub->ui.count("peer"), 4);
}

// An answer kept for a repeated request id lasts the replay window, not until thousands pile up.
TEST(PeerRoute, AKeptAnswerLastsTheReplayWindowOnly) {
  Till b;
  int answered = 0;
  b.hub->ui.set_handler([&](const std::string&, const Json&) -> std::optional<UiAnswer> {
    return lan::testing::ui_ok({{"n", ++answered}});
  });
  auto c = b.hub->phone();
  // Signs anew at the hub's current time, so a repeated id comes with a fresh signature once the
  // clock has moved and is judged by its id rather than refused as a replay.
  auto call = [&](const std::string& rid) { return send(c, sign(kKey, {.rid = rid}, now_ms(*b.hub))).json()["n"]; };
  EXPECT_EQ(call("pull-1"), 1);
  // Leaves one second of the window, so the repeat is close to the limit but still inside it. The
  // 2000 ms further down then put pull-1 about a second past it, while pull-2 is only two seconds
  // old.
  b.hub->clock.advance(std::chrono::milliseconds(kReplayWindowMs - 1000));
  EXPECT_EQ(call("pull-1"), 1);  // a repeat within the window: the kept answer
  EXPECT_EQ(call("pull-2"), 2);
  EXPECT_EQ(b.st().peers.answers.size(), 2u);
  b.hub->clock.advance(2000ms);
  // The first is older than the window now: gone at the next call, and a repeat runs again.
  EXPECT_EQ(call("pull-3"), 3);
  // Still two, because pull-1 was dropped as pull-3 came in; pull-2 and pull-3 remain. Old answers
  // are cleared by later calls, so the check has to come after one.
  EXPECT_EQ(b.st().peers.answers.size(), 2u);
  EXPECT_EQ(call("pull-1"), 4);
  EXPECT_EQ(b.hub->ui.count("peer"), 4);
}

// --- two hubs ---------------------------------------------------------------------------------

class TwoHubs : public ::testing::TestWithParam<bool> {};

TEST_P(TwoHubs, GoodCall) {
  Pair p(GetParam());
  p.b.hub->ui.set_handler([](const std::string&, const Json& pl) -> std::optional<UiAnswer> {
    return lan::testing::ui_ok({{"echo", pl}});
  });
  p.introduce();
  ASSERT_TRUE(wait_until([&] { return p.a.lists(p.b.id()); }));
  auto listed = p.a.peers();
  ASSERT_EQ(listed.size(), 1u);
  const Json& info = listed[0];
  EXPECT_EQ(info["name"], "Bar");
  EXPECT_EQ(info["branch_id"], kBranch);
  EXPECT_EQ(info["addrs"], Json::array({"127.0.0.1"}));
  EXPECT_EQ(info["port"], p.b.hub->port());
  EXPECT_EQ(info["tls"], GetParam());
  EXPECT_GT(info["seen_ms"].get<std::uint64_t>(), 0u);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"server_id", "name", "branch_id", "addrs", "port", "tls", "seen_ms"}));

  auto r = p.a.call(p.b.id(), "changes", {{"since", 3}, {"epoch", "e"}, {"limit", 100}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value()["echo"]["from"], p.a.id());
  EXPECT_EQ(r.value()["echo"]["kind"], "changes");
  EXPECT_EQ(r.value()["echo"]["body"]["since"], 3);
  // The key check itself never reached the UI.
  EXPECT_EQ(p.b.hub->ui.count("peer"), 1);

  // An unknown kind is reported by the calling side in its own words, not as the other till's 404
  // not_found.
  EXPECT_EQ(error_of(p.a.call(p.b.id(), "gossip")), "invalid_request: unknown peer call gossip");
  EXPECT_EQ(error_of(p.a.call("nobody", "nudge")), "unknown_peer: till nobody is not on the network");
  // A till that goes away is no longer listed.
  p.a.feed->removed(p.b.service().full_name);
  ASSERT_TRUE(wait_until([&] { return !p.a.lists(p.b.id()); }));
}

INSTANTIATE_TEST_SUITE_P(TlsAndPlain, TwoHubs, ::testing::Values(true, false));

TEST(PeerTills, UnprovenTillsAreNotListed) {
  Till a;
  Till b(true, std::nullopt);  // no key yet
  Till old;                    // an older release
  // Queued before B on purpose: events are read in order, so once B is in the registry this one
  // has been dealt with, and its absence further down means it was ignored.
  a.feed->resolved(old.service({kLoopback}, "1"));
  a.feed->resolved(b.service());
  discovery::ResolvedService self = a.service();
  a.feed->resolved(self);
  // B cannot answer signed yet; it is asked again until it can.
  ASSERT_TRUE(wait_until([&] { return a.st().peers.peers.size() >= 1; }));
  EXPECT_EQ(a.peers(), Json::array());
  EXPECT_EQ(error_of(a.call(b.id(), "nudge")), "unknown_peer: till " + b.id() + " is not on the network");
  set_peer_key(b.st(), kKey);
  ASSERT_TRUE(wait_until([&] { return a.lists(b.id()); }));
  EXPECT_EQ(a.peers().size(), 1u);
  {
    std::lock_guard lock(a.st().peers.peers_mutex);
    // Neither the older release nor the till's own announcement got as far as the registry, so
    // neither is asked for the key.
    EXPECT_EQ(a.st().peers.peers.count(old.id()), 0u);
    EXPECT_EQ(a.st().peers.peers.count(a.id()), 0u);
  }
  // Without a published branch nothing is listed.
  {
    std::unique_lock lock(a.st().branch_mutex);
    a.st().branch.id.reset();
  }
  EXPECT_EQ(a.peers(), Json::array());
}

TEST(PeerTills, WrongKey) {
  Pair p;
  // Set before the introduction, so A's first key check already meets the wrong key and there is
  // no moment at which B is proven.
  set_peer_key(p.b.st(), kOtherKey);
  p.introduce();
  ASSERT_TRUE(wait_until([&] { return p.a.st().peers.peers.size() == 1; }));
  EXPECT_FALSE(p.a.lists(p.b.id()));
  // Same key: proven; then B's key changes under A's feet.
  set_peer_key(p.b.st(), kKey);
  ASSERT_TRUE(wait_until([&] { return p.a.lists(p.b.id()); }));
  set_peer_key(p.b.st(), kOtherKey);
  // B cannot verify the call and answers 401 unsigned. A reports the missing signature and not B's
  // error code, since an unsigned body could come from anyone.
  EXPECT_EQ(error_of(p.a.call(p.b.id(), "nudge")),
            "bad_signature: till " + p.b.id() + " answered without a valid signature (HTTP 401)");
  // The failed call itself takes B off the list; there is no wait for the next key check, and B's
  // present key cannot win its place back.
  EXPECT_FALSE(p.a.lists(p.b.id()));
  EXPECT_EQ(p.b.hub->ui.count("peer"), 0);
  // A's own key changing makes every till prove it again.
  set_peer_key(p.a.st(), kOtherKey);
  ASSERT_TRUE(wait_until([&] { return p.a.lists(p.b.id()); }));
  // An empty text clears the key. Without one no till can be proven, so the list must be empty at
  // once, hence no wait.
  set_peer_key(p.a.st(), "");
  EXPECT_FALSE(p.a.lists(p.b.id()));
}

TEST(PeerTills, StaleClock) {
  Pair p;
  p.introduce();
  ASSERT_TRUE(wait_until([&] { return p.a.lists(p.b.id()); }));
  // Each hub has its own clock, so only A moves. Six minutes is past the five allowed, and B was
  // proven before the change.
  p.a.hub->clock.advance(6min);
  EXPECT_EQ(error_of(p.a.call(p.b.id(), "changes")),
            "clock_skew: The two tills' clocks differ by more than 5 minutes");
  EXPECT_EQ(p.b.hub->ui.count("peer"), 0);
  // The signed refusal proves the key: B stays listed, so the UI can warn about the clock.
  EXPECT_TRUE(p.a.lists(p.b.id()));
}

TEST(PeerTills, UnreachableFirstAddress) {
  Pair p;
  p.introduce({kLoopback2, kLoopback});
  ASSERT_TRUE(wait_until([&] { return p.a.lists(p.b.id()); }));
  auto r = p.a.call(p.b.id(), "nudge");
  ASSERT_TRUE(r) << r.error();
  // Port and id are both read through the hub, so they are copied before it is destroyed. No
  // removal is announced, which leaves A still believing B is there.
  const std::string port = std::to_string(p.b.hub->port());
  const std::string b_id = p.b.id();
  p.b.hub.reset();
  auto e = error_of(p.a.call(b_id, "nudge"));
  // With both addresses dead the error names the last one tried. rfind from position 0 is a test
  // for the prefix, as the transport's own text after it varies with the platform.
  EXPECT_EQ(e.rfind("unreachable: https://127.0.0.1:" + port + ": ", 0), 0u) << e;
}

TEST(PeerTills, FailedAnswerDefaults) {
  Pair p;
  p.b.hub->ui.set_handler([](const std::string&, const Json&) -> std::optional<UiAnswer> {
    return UiAnswer{false, nullptr, std::nullopt};
  });
  p.introduce();
  ASSERT_TRUE(wait_until([&] { return p.a.lists(p.b.id()); }));
  // The UI gave neither code nor message, so the caller sees the defaults the answering till put
  // in; a refusal that has both is passed on unchanged.
  EXPECT_EQ(error_of(p.a.call(p.b.id(), "reserve")), "http: Request failed");
  p.b.hub->ui.set_handler([](const std::string&, const Json&) -> std::optional<UiAnswer> {
    return lan::testing::ui_refuse(409, "held", "Held by another till");
  });
  EXPECT_EQ(error_of(p.a.call(p.b.id(), "reserve")), "held: Held by another till");
}

TEST(PeerTills, MalformedKeyIsLoggedOnce) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  auto log = shell::log::get("app_lib::lan::peers");
  // The logger is shared by the whole process, so the sink is taken off again at the end. pop_back
  // relies on it being the last one added.
  log->sinks().push_back(sink);
  Till a;
  auto count = [&] {
    int n = 0;
    for (const auto& line : sink->last_formatted())
      if (line.find("branch key is not valid") != std::string::npos) ++n;
    return n;
  };
  set_peer_key(a.st(), "abc");
  // Also malformed, and it contains a whole valid key. If the refused text were logged, the search
  // for kKey at the end would find it.
  set_peer_key(a.st(), "zz" + kKey);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(a.st().peers.key());
  // A valid key in between ends the run of bad ones, so the next malformed key is logged again and
  // the count goes from 1 to 2.
  set_peer_key(a.st(), kKey);
  set_peer_key(a.st(), "1234");
  EXPECT_EQ(count(), 2);
  for (const auto& line : sink->last_formatted()) EXPECT_EQ(line.find(kKey), std::string::npos);
  log->sinks().pop_back();
}

// --- a till that forges its answers (plain HTTP on loopback) ---------------------------------

class ForgingTill {
 public:
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;
  using Handler = std::function<void(const Request&, Response&)>;

  explicit ForgingTill(Handler h) : handler_(std::move(h)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    // Port 0 lets the system choose a free one; the real number is read back below and announced
    // by service(). Listening starts before the thread does, so an early connection waits in the
    // queue instead of being refused.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { loop(); });
  }
  ~ForgingTill() {
    // Must be set before the connect below: the loop looks at it right after accept returns, and
    // would otherwise try to read a request from a connection that sends none. The join must come
    // before the members go, as the loop uses them.
    stop_ = true;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);  // wakes the accept
    thread_.join();
  }
  discovery::ResolvedService service(const std::string& sid) const {
    discovery::ResolvedService s;
    s.full_name = "Forger._kavrelpos._tcp.local.";
    s.ipv4 = {kLoopback};
    s.port = port_;
    // Announces tls as "0" because this server speaks plain HTTP; the default would be TLS and no
    // exchange would get through.
    s.txt = {{"v", "2"}, {"sid", sid}, {"tls", "0"}, {"bid", kBranch}};
    return s;
  }

 private:
  void loop() {
    while (!stop_) {
      asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (stop_ || ec) break;
      boost::beast::flat_buffer buf;
      Request req;
      http::read(sock, buf, req, ec);
      // A connection that breaks off before a whole request is dropped and the next one awaited,
      // so one failed attempt does not stop the server.
      if (ec) continue;
      Response res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      handler_(req, res);
      // After the handler, because it sets Content-Length from the body the handler has written.
      res.prepare_payload();
      http::write(sock, res, ec);
      sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  Handler handler_;
  // Declared before acceptor_, which is built from it; members are initialized in this order.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string header_of(const ForgingTill::Request& req, const char* name) {
  auto it = req.find(name);
  return it == req.end() ? std::string() : std::string(it->value());
}

TEST(PeerTills, TamperedReplies) {
  Till a;
  const std::string sid = "forger-till-0000000000";
  const Key key = key_bytes(kKey);
  // These are declared before the forger, so they are destroyed after its thread is joined and the
  // handler does not touch dead objects.
  std::mutex m;
  std::string mode = "good", previous_sig;
  ForgingTill forger([&](const ForgingTill::Request& req, ForgingTill::Response& res) {
    const std::string target(req.target());
    // The part after the last slash, so "/v1/peer/changes" gives "changes".
    const std::string kind = target.substr(target.rfind('/') + 1);
    const std::string ts = header_of(req, kTsHeader), sig = header_of(req, kSigHeader);
    std::lock_guard lock(m);
    std::string body = kind == "hello" ? Json({{"server_id", sid}}).dump() : "{\"orders\":[]}";
    // Starts from the correct signature over the correct body; each mode then spoils one thing. In
    // "body" the text changes after signing, so the signature is genuine but belongs to another
    // body.
    std::string reply_sig = sign_reply(key, ts, kind, sig, body);
    // hello is answered honestly in every mode. The till can so prove the key again between cases,
    // and each forged call starts from a listed till.
    if (kind != "hello") {
      if (mode == "body") body = "{\"orders\":[1]}";
      if (mode == "unbound") reply_sig = peer_mac(key, {ts, "resp:" + kind, body});
      if (mode == "other request") reply_sig = sign_reply(key, ts, kind, previous_sig, body);
      if (mode == "wrong key") reply_sig = sign_reply(key_bytes(kOtherKey), ts, kind, sig, body);
      if (mode == "failure") {
        res.result(500);
        body = "{}";
        reply_sig = sign_reply(key, ts, kind, sig, body);
      }
    }
    // Stored after use, so in "other request" the reply is bound to the request before this one,
    // be it a hello or a call.
    previous_sig = sig;
    res.body() = body;
    if (mode != "no signature" || kind == "hello") res.set(kSigHeader, reply_sig);
  });
  a.feed->resolved(forger.service(sid));
  ASSERT_TRUE(wait_until([&] { return a.lists(sid); }));
  // An honest call first, which shows that the failures below come from the forging and not from
  // the setup.
  ASSERT_TRUE(a.call(sid, "changes"));
  struct Case {
    const char* mode;
    std::string want;
  } cases[] = {
      {"body", "bad_signature: till " + sid + " answered without a valid signature (HTTP 200)"},
      {"unbound", "bad_signature: till " + sid + " answered without a valid signature (HTTP 200)"},
      {"other request", "bad_signature: till " + sid + " answered without a valid signature (HTTP 200)"},
      {"wrong key", "bad_signature: till " + sid + " answered without a valid signature (HTTP 200)"},
      {"no signature", "bad_signature: till " + sid + " answered without a valid signature (HTTP 200)"},
      {"failure", "http: Request failed"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(m);
      mode = c.mode;
    }
    // A forged answer drops the till from the list until it proves the key again.
    ASSERT_TRUE(wait_until([&] { return a.lists(sid); })) << c.mode;
    // In all but the last case the HTTP status is 200, so the signature alone decides. "failure"
    // is validly signed with status 500 and an empty object, so it is taken as a real refusal with
    // default code and message.
    EXPECT_EQ(error_of(a.call(sid, "changes")), c.want) << c.mode;
  }
}

TEST(PeerTills, AnAnswerForAnotherTillIsNotProof) {
  Till a;
  const Key key = key_bytes(kKey);
  std::atomic<int> asked{0};
  ForgingTill forger([&](const ForgingTill::Request& req, ForgingTill::Response& res) {
    ++asked;
    const std::string ts = header_of(req, kTsHeader), sig = header_of(req, kSigHeader);
    res.body() = Json({{"server_id", "somebody-else"}}).dump();
    // Only the key check reaches this till, as it is never listed, so the kind can be fixed to
    // "hello". The signature is fully valid; the one thing wrong is the server_id, which is not
    // the announced sid.
    res.set(kSigHeader, sign_reply(key, ts, "hello", sig, res.body()));
  });
  a.feed->resolved(forger.service("forger-till-1111111111"));
  // Asked several times over, never counted.
  ASSERT_TRUE(wait_until([&] { return asked.load() >= 3; }));
  EXPECT_EQ(a.peers(), Json::array());
}

}  // namespace
}  // namespace lan::peers

// The hub end to end: real sockets on 127.0.0.1, TLS and plain, a phone client and a UI double.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "lan/lan.hpp"
#include "lan/testing/test_hub.hpp"
#include "shell/events.hpp"
#include "shell/log.hpp"

using namespace lan::testing;
using lan::Json;
using http::verb;

namespace {

// A file that cannot be opened gives an empty string, so tests that check for the absence of a
// secret also check for a text that has to be there.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The extra pair of braces around the fields makes `items` an array holding one object instead of
// the object itself.
Json order_body(const std::string& id) {
  return Json{{"client_order_id", id}, {"items", {{{"menu_item_id", "m1"}, {"quantity", 2}, {"unit_price", 30}}}}};
}

Json catalog_doc() {
  Json items = Json::array();
  for (int i = 0; i < 50; ++i) items.push_back({{"id", "m" + std::to_string(i)}, {"name", "Item " + std::to_string(i)}, {"price", 10 + i}});
  return Json{{"version", "c-1"}, {"items", items}};
}

// The version passed to the hub is separate from the one inside the document, which stays c-1.
// ASSERT_TRUE returns from this helper alone, so the calling test goes on after a failure here.
void publish(TestHub& hub, const std::string& version = "c-1") {
  auto r = lan::publish_catalog(*hub.st, version, catalog_doc(), Json::array({{{"id", "u1"}, {"name", "Abebe"}}}),
                                std::string("Bole"), std::string("b-1"));
  ASSERT_TRUE(r.ok()) << r.error();
}

// The parameter says whether the hub speaks TLS (true) or plain HTTP (false).
class Flow : public ::testing::TestWithParam<bool> {};

// Plain TCP connections that never send a byte, from a loopback address of their own (on Linux
// the whole of 127.0.0.0/8 is loopback). Connects are not waited for.
class SilentCrowd {
 public:
  SilentCrowd(std::string from, std::uint16_t port) : from_(std::move(from)), port_(port) {}
  ~SilentCrowd() {
    for (int fd : fds_) ::close(fd);
  }
  // The object owns its descriptors. A copy would close the same numbers a second time, by then
  // perhaps belonging to other sockets.
  SilentCrowd(const SilentCrowd&) = delete;
  SilentCrowd& operator=(const SilentCrowd&) = delete;

  // Drops those the hub closed; how many are still held (by the hub, or still on their way in).
  std::size_t held() {
    std::erase_if(fds_, [](int fd) {
      char c;
      // MSG_PEEK with MSG_DONTWAIT tests the connection without blocking or consuming anything.
      // EAGAIN means it is open and quiet; an end of stream or an error such as a reset means it
      // is gone, and the descriptor is closed and dropped.
      const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      ::close(fd);
      return true;
    });
    return fds_.size();
  }
  // A batch the hub's listen queue takes at once (it holds 128): none is dropped on the way in.
  void open(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) open_one();
  }
  // Opens `total`, a batch at a time, each let in or turned away before the next; true when
  // each settled with the hub holding as many as it should of them (up to `kept`).
  bool open_settled(std::size_t total, std::size_t kept, std::size_t batch = 64) {
    // With a total of 2100 and batches of 64 there are 32 full batches, 2048 connections, and a
    // last one of 52.
    for (std::size_t opened = 0; opened < total;) {
      const std::size_t n = std::min(batch, total - opened);
      open(n);
      opened += n;
      // After a batch the crowd should hold all it has opened so far, or `kept` once it has opened
      // more than that. The count can fall short for a moment or overshoot until the hub closes
      // the surplus, hence the wait.
      const std::size_t want = std::min(kept, opened);
      if (!wait_until([&] { return held() == want; }, std::chrono::seconds(60))) return false;
    }
    return true;
  }

 private:
  void open_one() {
    // Non-blocking, so connect returns at once and a batch goes out without waiting for
    // handshakes. A socket that cannot be made is skipped and shows up as a lower count in held().
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from_.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port_);
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    // Binding first fixes the source address that the hub sees; the source port stays 0, so the
    // kernel picks one. EINPROGRESS is the normal result of a non-blocking connect and not a
    // failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
      ::close(fd);
      return;
    }
    fds_.push_back(fd);
  }

  std::string from_;
  std::uint16_t port_;
  std::vector<int> fds_;
};

// Room for `n` more descriptors.
bool make_room_for(rlim_t n) {
  // Asks for 512 descriptors on top of `n` for the rest of the process. For n = 400 the soft limit
  // must reach 912: a hard limit of 4096 allows that, one of 800 does not and gives false. The
  // raised limit stays in force after the test.
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= n + 512) return true;
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, n + 512);
  return ::setrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur >= n + 512;
}

}  // namespace

// One long session whose steps build on each other: the tokens from the sign-in, the published
// catalog and the order ord-1 are used further down. It runs once over TLS and once over plain
// HTTP.
TEST_P(Flow, PhonePairsOrdersAndFollowsTheSocket) {
  TestHub hub(GetParam());
  // An assertion that stops the test, since without a listening hub the later requests would fail
  // for a reason that has nothing to do with them.
  ASSERT_TRUE(hub.st->status.running) << hub.st->status.error.value_or("");
  auto phone = hub.phone();

  // Health before anything is published.
  auto h = phone.get("/v1/health");
  ASSERT_EQ(h.status, 200u) << h.error;
  // The keys come out in alphabetical order, which is what allows a comparison of the whole text.
  // Before a publication the branch name is the default "Cashier" and the waiters' version is
  // empty.
  EXPECT_EQ(h.body, "{\"api_version\":1,\"branch_id\":null,\"branch_name\":\"Cashier\",\"catalog_version\":null,"
                    "\"ok\":true,\"server_id\":\"" + hub.st->server_id + "\",\"station_ready\":false,\"waiters_version\":\"\"}");
  EXPECT_EQ(phone.get("/v1/waiters").body, "{\"waiters\":[]}");

  // Status names the scheme and, for TLS, the certificate the phone actually sees.
  auto status = lan::lan_status(*hub.st);
  EXPECT_EQ(status["tls"], GetParam());
  EXPECT_EQ(status["scheme"], GetParam() ? "https" : "http");
  EXPECT_EQ(status["port"], hub.port());
  if (GetParam()) {
    EXPECT_EQ(status["cert_fp"], phone.peer_fingerprint());
    EXPECT_EQ(phone.alpn(), "http/1.1");
    EXPECT_TRUE(status["tls_error"].is_null());
  } else {
    EXPECT_TRUE(status["cert_fp"].is_null());
    EXPECT_FALSE(status["tls_error"].get<std::string>().empty());
  }

  // Pairing: a first sign-in issues a device token and tells the UI.
  auto login = phone.post("/v1/login", {{"user_id", "u1"}, {"pin", "1234"}, {"device", {{"name", "Tecno"}, {"platform", "android"}}}},
                          {{"x-device-id", "  phone-1 "}});
  ASSERT_EQ(login.status, 200u) << login.body;
  auto lj = login.json();
  const std::string session = lj["session_token"], device_token = lj["device_token"];
  EXPECT_EQ(session.size(), 64u);
  EXPECT_EQ(device_token.size(), 64u);
  EXPECT_EQ(lj["user"]["full_name"], "Abebe Kebede");
  // Twenty characters fit a UTC time to the second, such as 2024-05-01T12:00:00Z.
  EXPECT_EQ(lj["expires_at"].get<std::string>().size(), 20u);
  auto events = hub.ui.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "lan://device-paired");
  // The header carried the device id with blanks around it, and the event names it without them.
  EXPECT_EQ(events[0].second.dump(), R"({"by":"Abebe Kebede","device_id":"phone-1","name":"Tecno","new":true})");
  // Only the digest is stored.
  auto devices_file = read_file(hub.dir / "devices.json");
  EXPECT_EQ(devices_file.find(device_token), std::string::npos);
  EXPECT_NE(devices_file.find(lan::sha256_hex(device_token)), std::string::npos);

  // The socket greets, then carries the catalog notice.
  auto ws = hub.socket();
  ASSERT_EQ(ws->open("/v1/ws?token=" + session), 101u);
  EXPECT_EQ(ws->next().value_or(""), "{\"catalog_version\":null,\"server_id\":\"" + hub.st->server_id +
                                          "\",\"type\":\"hello\",\"waiters_version\":\"\"}");
  // The hub registers the socket on its own side, so the count is polled. Without a registered
  // receiver the notices of the publication below could be missed.
  EXPECT_TRUE(wait_until([&] { return hub.st->phones.receiver_count() == 1; }));

  // Catalog: 503 before publication, then gzip with an entity tag, then 304.
  EXPECT_EQ(phone.get("/v1/catalog", bearer(session)).json()["error"], "station_not_ready");
  publish(hub);
  auto wv = ws->next().value_or("");
  // Only the start is compared because the rest of the version is derived from the content of the
  // waiters list. This notice comes before the catalog's, and the order of the two reads depends
  // on it.
  EXPECT_EQ(wv.find("{\"type\":\"waiters_version\",\"version\":\"w-"), 0u) << wv;
  EXPECT_EQ(ws->next().value_or(""), R"({"type":"catalog_version","version":"c-1"})");
  // There is no bearer token here: a device id with its device token is enough for the catalog.
  // These headers also offer gzip, which the session request further down does not.
  Headers dev{{"x-device-id", "phone-1"}, {"x-device-token", device_token}, {"accept-encoding", "gzip, br"}};
  auto cat = phone.get("/v1/catalog", dev);
  ASSERT_EQ(cat.status, 200u);
  EXPECT_EQ(cat.header("content-encoding"), "gzip");
  EXPECT_EQ(cat.header("etag"), "\"c-1\"");
  EXPECT_EQ(lan::gzip_decompress(cat.body), lan::dump_sorted(catalog_doc()));
  auto plain_cat = phone.get("/v1/catalog", bearer(session));
  EXPECT_EQ(plain_cat.header("content-encoding"), "");
  EXPECT_EQ(plain_cat.body, lan::dump_sorted(catalog_doc()));
  auto not_modified = phone.get("/v1/catalog", {{"authorization", "Bearer " + session}, {"if-none-match", "  \"c-1\" "}});
  EXPECT_EQ(not_modified.status, 304u);
  EXPECT_EQ(not_modified.body, "");
  // The entity tag includes its quotes. Blanks around "c-1" were accepted above, but a bare c-1
  // does not match, so the full catalog is sent.
  EXPECT_EQ(phone.get("/v1/catalog", {{"authorization", "Bearer " + session}, {"if-none-match", "c-1"}}).status, 200u);
  // Health answers uncompressed even to a client that offers gzip.
  EXPECT_EQ(phone.get("/v1/health", {{"accept-encoding", "gzip"}}).header("content-encoding"), "");

  // Orders: refused while no station, then created once and repeated from the cache.
  auto refused = phone.post("/v1/orders", order_body("ord-1"), bearer(session));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.json()["message"], lan::texts::kStationNotReady);
  hub.st->station_ready.store(true);
  // The same id was refused just above and is created now, so the refusal left nothing behind in
  // the cache of submissions.
  auto created = phone.post("/v1/orders", order_body("ord-1"), bearer(session));
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(created.body, R"({"order":{"id":"ord-1","waiter_id":"u1"},"print":"queued"})");
  // The id is trimmed before it becomes a key, so "  ord-1 " finds the stored order. The body is
  // the same, and 200 in place of 201 tells the phone that nothing new was made.
  auto again = phone.post("/v1/orders", order_body("  ord-1 "), bearer(session));
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, created.body);
  EXPECT_EQ(hub.ui.count("create_order"), 1);
  auto reqs = hub.ui.requests();
  auto co = std::find_if(reqs.begin(), reqs.end(), [](const Json& r) { return r["kind"] == "create_order"; });
  EXPECT_EQ((*co)["payload"]["waiter"], waiter("u1", "Abebe Kebede"));
  EXPECT_EQ((*co)["payload"]["input"], order_body("ord-1"));
  EXPECT_EQ((*co)["req_id"].get<std::string>().size(), 16u);

  // Items, twice with one request id: one bridge request, 200 both times.
  Json add = {{"client_request_id", "add-1"}, {"items", {{{"menu_item_id", "m2"}, {"quantity", 1}}}}};
  // %2D decodes to a hyphen, so both paths name ord-1. The second request therefore has the same
  // order and request id as the first and is answered from the cache.
  auto a1 = phone.post("/v1/orders/ord%2D1/items", add, bearer(session));
  auto a2 = phone.post("/v1/orders/ord-1/items", add, bearer(session));
  EXPECT_EQ(a1.status, 200u);
  EXPECT_EQ(a2.status, 200u);
  EXPECT_EQ(a1.body, a2.body);
  EXPECT_EQ(hub.ui.count("add_items"), 1);
  EXPECT_EQ(a1.json()["order"]["id"], "ord-1");

  // My orders and the receipt check reach the UI with the hub's payloads.
  auto mine = phone.get("/v1/orders?from=2024-05-01&to=2024-07-15", bearer(session));
  // The UI double echoes the payload here, so the reply shows what the hub put together: the
  // waiter comes from the session and a missing date is sent as null. The extra parentheses keep
  // the commas from splitting the macro's arguments.
  EXPECT_EQ(mine.json()["payload"], (Json{{"date", nullptr}, {"from", "2024-05-01"}, {"to", "2024-07-15"}, {"waiter_id", "u1"}}));
  auto receipt = phone.post("/v1/orders/ord-1/receipt", {{"reference", "FT123"}, {"payment_method", "telebirr"}}, bearer(session));
  EXPECT_EQ(receipt.status, 200u);
  EXPECT_EQ(receipt.json()["payload"]["order_id"], "ord-1");
  auto access = phone.get("/v1/online-access", bearer(session));
  // The phone did not send this name with the request; it is the one given when the device was
  // paired.
  EXPECT_EQ(access.json()["payload"]["phone_name"], "Tecno");
  EXPECT_EQ(phone.post("/v1/waiter-calls/c%201/ack", Json::object(), bearer(session)).json()["payload"]["call_id"], "c 1");

  // The UI's frames reach the socket; a quoted ping gets a pong, an unquoted one nothing.
  lan::broadcast_to_phones(*hub.st, {{"type", "order_printed"}, {"order_id", "ord-1"}}, std::nullopt);
  EXPECT_EQ(ws->next().value_or(""), R"({"order_id":"ord-1","type":"order_printed"})");
  // The bare word is sent first. If it were answered, a frame would stand in the queue between the
  // pong and the "just text" frame read next, and that comparison would fail.
  ASSERT_TRUE(ws->send("ping"));
  ASSERT_TRUE(ws->send("{\"type\":\"ping\"}"));
  EXPECT_EQ(ws->next().value_or(""), "{\"type\":\"pong\"}");
  // A broadcast is sent as JSON whatever its type, so a plain string arrives with its quotes.
  lan::broadcast_to_phones(*hub.st, "just text", std::nullopt);
  EXPECT_EQ(ws->next().value_or(""), "\"just text\"");
  auto st2 = lan::lan_status(*hub.st);
  EXPECT_EQ(st2["connected_phones"], 1);
  EXPECT_EQ(st2["active_sessions"], 1);
  EXPECT_EQ(st2["catalog_version"], "c-1");
  EXPECT_EQ(st2["branch_name"], "Bole");

  // Logout ends the session and closes its socket.
  EXPECT_EQ(phone.request(verb::post, "/v1/logout", "", bearer(session)).status, 204u);
  EXPECT_FALSE(ws->next().has_value());
  EXPECT_TRUE(ws->closed_by_hub());
  // "Please sign in again" answers a token the hub does not know, while a request without a token
  // gets "Please sign in". The logout therefore removed the session itself.
  EXPECT_EQ(phone.get("/v1/orders", bearer(session)).json()["message"], "Please sign in again");
  EXPECT_TRUE(wait_until([&] { return hub.st->phones.receiver_count() == 0; }));
}

// The generator names the two runs Tls and Plain, so a failing run can be told apart and filtered
// by name.
INSTANTIATE_TEST_SUITE_P(TlsAndPlain, Flow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("Tls") : std::string("Plain"); });

// Walks a table of requests that have to be refused, all against one hub and one signed-in
// session, then tries values that sit exactly on the limits and must pass.
TEST(Hub, RefusalTable) {
  TestHub hub(false);
  auto phone = hub.phone();
  auto [session, dt] = hub.sign_in(phone, "phone-1");
  ASSERT_FALSE(session.empty());
  // With the station not ready the order rows would end in 503 before the checks they are meant
  // for.
  hub.st->station_ready.store(true);
  // Two megabytes of x are not JSON either, so a 413 for this body shows that its size is judged
  // before its content.
  const std::string big(2 * 1024 * 1024, 'x');
  // The brackets balance, so the text is well-formed JSON and its refusal is due to the nesting
  // alone.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  struct Case {
    verb method;
    std::string target;
    std::string body;
    Headers headers;
    unsigned status;
    std::string expect;  // the message (JSON refusal) or the start of the plain-text body
  };
  auto auth = bearer(session);
  auto with = [&](Headers h) {
    h.insert(auth.begin(), auth.end());
    return h;
  };
  // Length rows go one past the limit: 101 bytes for an order id, 65 for a reference, 129 for a
  // device id, 101 for a device name and 41 for a platform. 1e999 is valid as a number's spelling
  // but too large for a double, so it fails in the parse.
  const std::vector<Case> cases = {
      {verb::get, "/v1/nothing", "", {}, 404, ""},
      {verb::get, "/v1/health/", "", {}, 404, ""},
      {verb::delete_, "/v1/orders", "", {}, 405, ""},
      {verb::get, "/v1/login", "", {}, 405, ""},
      {verb::post, "/v1/orders", R"({"client_order_id":"a","items":[1]})", with({{"content-type", "text/plain"}}), 415,
       "Expected request with `Content-Type: application/json`"},
      {verb::post, "/v1/orders", "{nope", auth, 400, "Failed to parse the request body as JSON"},
      {verb::post, "/v1/orders", deep, auth, 400, "Failed to parse the request body as JSON"},
      {verb::post, "/v1/orders", R"({"client_order_id":"a","items":[1e999]})", auth, 400, "Failed to parse the request body as JSON"},
      {verb::post, "/v1/orders", big, auth, 413, "Failed to buffer the request body"},
      {verb::get, "/v1/orders?date=%ZZ", "", auth, 400, "Failed to deserialize query string"},
      {verb::post, "/v1/orders/%FF/items", R"({})", auth, 400, "Invalid URL"},
      // Authentication
      {verb::get, "/v1/orders", "", {}, 401, "Please sign in"},
      {verb::get, "/v1/orders", "", {{"authorization", "bearer " + session}}, 401, "Please sign in"},
      {verb::get, "/v1/orders", "", {{"authorization", "Bearer      "}}, 401, "Please sign in"},
      {verb::get, "/v1/orders", "", {{"authorization", "Bearer " + session + "\xC3\xA9"}}, 401, "Please sign in"},
      {verb::get, "/v1/orders", "", {{"authorization", "Bearer nope"}}, 401, "Please sign in again"},
      {verb::get, "/v1/catalog", "", {{"x-device-id", "phone-1"}, {"x-device-token", "wrong"}}, 401, "Please sign in"},
      // Orders
      {verb::post, "/v1/orders", R"({"items":[1]})", auth, 400, "client_order_id is required"},
      {verb::post, "/v1/orders", R"({"client_order_id":7,"items":[1]})", auth, 400, "client_order_id is required"},
      {verb::post, "/v1/orders", R"({"client_order_id":"   ","items":[1]})", auth, 400, "client_order_id is required"},
      {verb::post, "/v1/orders", R"({"client_order_id":")" + std::string(101, 'a') + R"(","items":[1]})", auth, 400,
       "client_order_id is required"},
      {verb::post, "/v1/orders", R"({"client_order_id":"a","items":{}})", auth, 400, "An order needs at least one item"},
      {verb::post, "/v1/orders", R"({"client_order_id":"a","items":[]})", auth, 400, "An order needs at least one item"},
      {verb::post, "/v1/orders/o1/items", R"({"items":[1]})", auth, 400, "client_request_id is required"},
      {verb::post, "/v1/orders/o1/items", R"({"client_request_id":"r","items":[]})", auth, 400, "Add at least one item"},
      {verb::post, "/v1/orders/o1/receipt", R"({"reference":")" + std::string(65, 'r') + R"(","payment_method":"x"})", auth,
       400, "Enter the transaction ID"},
      {verb::post, "/v1/orders/o1/receipt", R"({"reference":"r","payment_method":"  "})", auth, 400,
       "Pick how the customer paid"},
      // Sign-in
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"1234"})", {}, 400, "x-device-id is required"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"1234","device":{"id":""}})", {}, 400, "x-device-id is required"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"1234","device":{"id":5}})", {}, 400, "x-device-id is required"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"1234"})", {{"x-device-id", std::string(129, 'd')}}, 400,
       "device id too long"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"1234","device":{"name":")" + std::string(101, 'n') + R"("}})",
       {{"x-device-id", "d"}}, 400, "device name too long"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"1234","device":{"platform":")" + std::string(41, 'p') + R"("}})",
       {{"x-device-id", "d"}}, 400, "device platform too long"},
      {verb::post, "/v1/login", R"({"pin":"1234"})", {{"x-device-id", "d"}}, 400, "user_id and pin are required"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":1234})", {{"x-device-id", "d"}}, 400, "user_id and pin are required"},
      {verb::post, "/v1/login", R"({"user_id":"u1","pin":"0000"})", {{"x-device-id", "d"}}, 401, "Wrong PIN"},
  };
  for (const auto& c : cases) {
    auto r = phone.request(c.method, c.target, c.body, c.headers);
    // Target and body are cut short in the trace, as rows with long input would otherwise flood
    // the output.
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target.substr(0, 60) + " -> " + r.body.substr(0, 120) + " " + r.error);
    EXPECT_EQ(r.status, c.status);
    // Parses without exceptions: a plain-text refusal gives a discarded value, which sends the row
    // to the prefix comparison below.
    auto j = Json::parse(r.body, nullptr, false);
    if (c.expect.empty()) {
      EXPECT_EQ(r.body, "");
    } else if (!j.is_discarded() && j.is_object() && j.contains("message")) {
      EXPECT_EQ(j["message"], c.expect);
      EXPECT_EQ(r.header("content-type"), "application/json");
    } else {
      // rfind with position 0 matches at the start or not at all, so a plain-text message may go
      // on with details after the expected words.
      EXPECT_EQ(r.body.rfind(c.expect, 0), 0u);
    }
  }
  // None of the refused orders reached the UI; the hub turned them away on its own.
  EXPECT_EQ(hub.ui.count("create_order"), 0);
  // Limits that pass: 100-byte id, 64-byte reference, 128-byte device id, numeric user id as text.
  EXPECT_EQ(phone.post("/v1/orders", order_body(std::string(100, 'a')), auth).status, 201u);
  EXPECT_EQ(phone.post("/v1/orders/o1/receipt", {{"reference", std::string(64, 'r')}, {"payment_method", "cash"}}, auth).status, 200u);
  // Answers the PIN check whatever the PIN is and returns the payload as `seen`, so the test can
  // read what the hub passed on. Other kinds stay unanswered.
  hub.ui.set_handler([](const std::string& kind, const Json& p) -> std::optional<UiAnswer> {
    if (kind == "verify_pin") return ui_ok({{"id", 12}, {"seen", p}});
    return std::nullopt;
  });
  auto numeric = phone.post("/v1/login", {{"user_id", 12}, {"pin", "1"}}, {{"x-device-id", std::string(128, 'd')}});
  EXPECT_EQ(numeric.status, 200u);
  // The phone sent the number 12, and the UI received the text "12".
  EXPECT_EQ(numeric.json()["user"]["seen"]["user_id"], "12");
  auto devices = lan::list_devices(*hub.st);
  // The sign-in named no device and the UI's answer held no name, so the defaults are stored.
  // Entry 0 is the phone that has just signed in.
  EXPECT_EQ(devices[0]["name"], "Waiter phone");
  EXPECT_EQ(devices[0]["platform"], "android");
  EXPECT_EQ(devices[0]["paired_by"], "waiter");
}

// How a UI answer becomes an HTTP reply when it is a refusal, when it does not come and when the
// event is not even accepted.
TEST(Hub, UiRefusalsAndBridgeWaits) {
  TestHub hub(false);
  auto phone = hub.phone();
  auto [session, dt] = hub.sign_in(phone, "p");
  hub.st->station_ready.store(true);
  struct Case {
    UiAnswer answer;
    unsigned status;
    std::string body;
  };
  // Fields of an extra object are laid over the reply, so its "message" wins over the given one,
  // while an extra array is ignored. A missing error becomes "http", and a message that is missing
  // or not text becomes "Request failed". Without a status, or with 42, the reply is 500; 999
  // still passes.
  const std::vector<Case> cases = {
      {ui_refuse(409, "username_taken", "Taken", {{"fields", {"username"}}}), 409,
       R"({"error":"username_taken","fields":["username"],"message":"Taken"})"},
      {ui_refuse(400, "x", "m", {{"message", "replaced"}}), 400, R"({"error":"x","message":"replaced"})"},
      {ui_refuse(400, "x", "m", Json::array({1})), 400, R"({"error":"x","message":"m"})"},
      {UiAnswer{false, nullptr, std::nullopt}, 500, R"({"error":"http","message":"Request failed"})"},
      {UiAnswer{false, {{"error", "e"}}, 42}, 500, R"({"error":"e","message":"Request failed"})"},
      {UiAnswer{false, {{"error", "e"}, {"message", 5}}, 999}, 999, R"({"error":"e","message":"Request failed"})"},
  };
  for (const auto& c : cases) {
    hub.ui.set_handler([&](const std::string&, const Json&) { return std::optional<UiAnswer>(c.answer); });
    auto r = phone.request(verb::put, "/v1/me/profile", R"({"full_name":"A"})", bearer(session));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // A refused order is not remembered: the retry reaches the UI again.
  hub.ui.set_handler([](const std::string&, const Json&) {
    return std::optional<UiAnswer>(ui_refuse(409, "menu_changed", "\"Tea\" is no longer on the menu"));
  });
  EXPECT_EQ(phone.post("/v1/orders", order_body("o-9"), bearer(session)).status, 409u);
  EXPECT_EQ(phone.post("/v1/orders", order_body("o-9"), bearer(session)).status, 409u);
  // Both tries were counted, whereas a cached answer would have left the count at 1.
  EXPECT_EQ(hub.ui.count("create_order"), 2);

  // A silent UI: the bridge gives up after the route's wait (shortened here).
  hub.st->bridge_wait_override = std::chrono::milliseconds(300);
  // An empty optional means that the double accepts the request and says nothing.
  hub.ui.set_handler([](const std::string&, const Json&) { return std::optional<UiAnswer>(); });
  auto silent = phone.get("/v1/waiter-calls", bearer(session));
  EXPECT_EQ(silent.status, 503u);
  EXPECT_EQ(silent.json()["message"], lan::texts::kAppSilent);
  // The bridge removes a request whose time is up. Left in place, entries would pile up for as
  // long as the UI stays silent.
  EXPECT_TRUE(hub.st->pending.empty());
  // A late answer for it changes nothing.
  auto late_id = hub.ui.requests().back()["req_id"].get<std::string>();
  // The id has left the pending table, so this answer finds nobody waiting.
  lan::respond(*hub.st, late_id, true, {{"late", true}}, std::nullopt);
  // The shell refusing the event.
  hub.ui.set_accepting(false);
  // An event the shell does not accept fails at once with a message of its own, different from the
  // one for an app that accepted the request and stayed silent.
  auto not_ready = phone.get("/v1/waiter-calls", bearer(session));
  EXPECT_EQ(not_ready.status, 503u);
  EXPECT_EQ(not_ready.json()["message"], lan::texts::kAppNotReady);
  EXPECT_TRUE(hub.st->pending.empty());
}

TEST(Hub, WaitsPerKind) {
  const std::vector<std::pair<std::string, int>> table = {
      {"verify_pin", 8},      {"create_order", 15}, {"my_orders", 8},     {"add_items", 15},
      {"verify_receipt", 60}, {"update_profile", 15}, {"change_pin", 15}, {"online_access", 20},
      {"waiter_calls", 20},   {"ack_waiter_call", 20}, {"peer", 10}};
  for (const auto& [kind, secs] : table) EXPECT_EQ(lan::bridge_wait(kind), std::chrono::seconds(secs)) << kind;
}

// Two phones' requests with the same order id overlap while the UI is still working on the first.
// The second has to wait for that result instead of starting a request of its own.
TEST(Hub, ConcurrentIdenticalOrdersMakeOneBridgeRequest) {
  TestHub hub(true);
  auto first = hub.phone();
  auto [session, dt] = hub.sign_in(first, "p1");
  hub.st->station_ready.store(true);
  std::atomic<int> seen{0};
  hub.ui.set_handler([&](const std::string& kind, const Json& p) -> std::optional<UiAnswer> {
    if (kind != "create_order") return UiDouble::default_handler()(kind, p);
    // Counts the calls that reach the UI, which is what the last check compares with 1.
    ++seen;
    // Answer only once the second phone request has had time to arrive and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return UiDouble::default_handler()(kind, p);
  });
  // Each run opens its own client, so the two requests travel on separate connections and can
  // really overlap.
  auto run = [&]() {
    auto c = hub.phone();
    return c.post("/v1/orders", order_body("same-id"), bearer(session));
  };
  // launch::async forces a thread for each call. A deferred one would not start until get(), and
  // the requests would run one after the other.
  auto f1 = std::async(std::launch::async, run);
  auto f2 = std::async(std::launch::async, run);
  auto r1 = f1.get(), r2 = f2.get();
  // Either request may arrive first, so the statuses are compared without order: one 201 for the
  // creation and one 200 for the shared result.
  std::multiset<unsigned> statuses{r1.status, r2.status};
  EXPECT_EQ(statuses, (std::multiset<unsigned>{200u, 201u}));
  EXPECT_EQ(r1.body, r2.body);
  EXPECT_EQ(seen.load(), 1);
}

// An id chosen by a phone is unique only within its waiter and, for added items, within its order.
// Both parts have to be in the key, or one submission would be answered with the result of
// another.
TEST(Hub, SubmissionKeysNameTheWaiterAndTheOrder) {
  TestHub hub(false);
  auto phone = hub.phone();
  auto [s1, d1] = hub.sign_in(phone, "p1", "u1", "1234");
  auto [s2, d2] = hub.sign_in(phone, "p2", "u2", "5678");
  hub.st->station_ready.store(true);
  auto a = phone.post("/v1/orders", order_body("shared-id"), bearer(s1));
  auto b = phone.post("/v1/orders", order_body("shared-id"), bearer(s2));
  EXPECT_EQ(a.status, 201u);
  // A 200 here would mean that the second waiter was served from the first one's entry.
  EXPECT_EQ(b.status, 201u);
  EXPECT_EQ(a.json()["order"]["waiter_id"], "u1");
  EXPECT_EQ(b.json()["order"]["waiter_id"], "u2");  // not the other waiter's order
  EXPECT_EQ(hub.ui.count("create_order"), 2);
  Json add = {{"client_request_id", "r-1"}, {"items", {1}}};
  // The same r-1 is sent for o1 and then for o2. With the order left out of the key, the second
  // request would return o1.
  EXPECT_EQ(phone.post("/v1/orders/o1/items", add, bearer(s1)).json()["order"]["id"], "o1");
  EXPECT_EQ(phone.post("/v1/orders/o2/items", add, bearer(s1)).json()["order"]["id"], "o2");
  EXPECT_EQ(hub.ui.count("add_items"), 2);
}

TEST(Hub, PinAttemptsAreLimitedBeforeTheUi) {
  TestHub hub(false);
  auto phone = hub.phone();
  auto attempt = [&](const std::string& user, const std::string& pin) {
    return phone.post("/v1/login", {{"user_id", user}, {"pin", pin}}, {{"x-device-id", "d1"}});
  };
  // Five wrong PINs, 0000 to 0004, each still answered as wrong. The fifth failure is what brings
  // the lock.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("u1", "000" + std::to_string(i)).status, 401u);
  auto locked = attempt("u1", "1234");  // even the right PIN waits out the lock
  EXPECT_EQ(locked.status, 429u);
  EXPECT_EQ(locked.json()["error"], "too_many_attempts");
  EXPECT_EQ(locked.json()["message"], lan::texts::kTooManyPins);
  EXPECT_GE(std::stoi(locked.header("retry-after")), 1);
  // The sixth try, with the right PIN, did not reach the UI, so the count stays at 5.
  EXPECT_EQ(hub.ui.count("verify_pin"), 5);
  // Another waiter from the same phone is not locked by the first one's lock.
  EXPECT_EQ(attempt("u2", "5678").status, 200u);
  // After the lock, the right PIN works and clears the count.
  hub.clock.advance(std::chrono::seconds(301));
  EXPECT_EQ(attempt("u1", "1234").status, 200u);
  // One wrong PIN after a success is an ordinary 401. If the five old failures still counted, this
  // would be 429.
  EXPECT_EQ(attempt("u1", "9999").status, 401u);
}

// Guesses sent all at once from one address, each on a connection of its own. The UI holds its
// answers until every guess has been let through or refused, so no failure is known yet while
// the limit has to hold; the right PIN comes once they are all in.
TEST(Hub, ParallelPinGuessesStopAtTheLimit) {
  // The two cases separate two limits: 5 tries for one waiter and 20 for one address, however many
  // waiters it names.
  struct Case {
    const char* name;
    bool one_waiter;  // one waiter's PIN, or a different waiter's each time
    int limit;
  };
  for (const auto& c : {Case{"one waiter", true, 5}, Case{"many waiters", false, 20}}) {
    SCOPED_TRACE(c.name);
    auto o = TestHub::options(true, std::nullopt);
    o.max_connections_per_address = 256;  // every guess connected at once; that cap has a test of its own
    TestHub hub(o);
    // The bridge must not give up while the answers are held. Its 300 seconds are longer than the
    // 240 allowed below for the guesses to come in.
    hub.st->bridge_wait_override = std::chrono::seconds(300);
    hub.ui.set_handler([](const std::string& kind, const Json& p) -> std::optional<UiAnswer> {
      if (kind == "verify_pin") return std::nullopt;  // held
      return UiDouble::default_handler()(kind, p);
    });
    constexpr int kGuesses = 99;
    // Sized before the threads start, so each writes to its own element and no lock is needed. The
    // main thread reads them after the joins.
    std::vector<Reply> replies(kGuesses);
    std::atomic<int> refused{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuesses; ++i)
      guessers.emplace_back([&, i] {
        auto phone = hub.phone();
        const std::string user = c.one_waiter ? "u1" : "w" + std::to_string(i);
        // The guesses run from 5000 to 5098 and so never hit the right PIN, 1234.
        replies[i] = phone.post("/v1/login", {{"user_id", user}, {"pin", std::to_string(5000 + i)}},
                                {{"x-device-id", "d" + std::to_string(i)}});
        if (replies[i].status == 429) ++refused;
      });
    // A guess is counted either as refused or as a request at the UI: 5 + 94 make 99 for one
    // waiter, 20 + 79 for many. The guessers let through are still blocked on their replies, so
    // joining them here would hang.
    const bool all_in = wait_until([&] { return refused.load() + hub.ui.count("verify_pin") >= kGuesses; },
                                   std::chrono::seconds(240));
    EXPECT_TRUE(all_in);
    EXPECT_EQ(hub.ui.count("verify_pin"), c.limit);

    auto phone = hub.phone();
    // In the second case nobody has guessed at u1, the guesses went to w0 to w98, so a refusal
    // there comes from the address's limit.
    auto right = [&] { return phone.post("/v1/login", {{"user_id", "u1"}, {"pin", "1234"}}, {{"x-device-id", "d-right"}}); };
    auto early = right();
    EXPECT_EQ(early.status, 429u) << early.body;
    EXPECT_EQ(early.json()["error"], "too_many_attempts");
    EXPECT_EQ(early.json()["message"], lan::texts::kTooManyPins);
    EXPECT_GE(early.json().value("retry_after", 0), 1);
    EXPECT_FALSE(early.header("retry-after").empty());

    // The UI answers: all wrong. Then the failures themselves lock.
    for (const auto& r : hub.ui.requests())
      if (r["kind"] == "verify_pin")
        lan::respond(*hub.st, r["req_id"].get<std::string>(), false, {{"error", "invalid_pin"}, {"message", "Wrong PIN"}}, 401);
    // Joined only after the held requests have been answered, as that is what releases the
    // guessers still waiting.
    for (auto& t : guessers) t.join();
    int wrong = 0, limited = 0;
    for (const auto& r : replies) {
      if (r.status == 401) ++wrong;
      if (r.status == 429) ++limited;
    }
    EXPECT_EQ(wrong, c.limit);
    EXPECT_EQ(limited, kGuesses - c.limit);
    // The held tries have now turned into recorded failures, and the refusal has to last across
    // that change.
    EXPECT_EQ(right().status, 429u);
    // Neither of the right PINs was passed to the UI, so the count is still the limit.
    EXPECT_EQ(hub.ui.count("verify_pin"), c.limit);
  }
}

// One address opening connections without end and saying nothing holds only its share; a phone
// from another address gets a connection every time.
TEST(Hub, OneAddressCannotTakeEveryConnection) {
  constexpr std::size_t kCrowd = 2100;  // more than the hub's places
  // The hub runs in the same process, so its ends of the connections it keeps need descriptors
  // too. The 200 extra leave room beyond the crowd's own.
  if (!make_room_for(kCrowd + 200)) GTEST_SKIP() << "cannot raise the descriptor limit";
  TestHub hub(true);
  SilentCrowd crowd("127.0.0.2", hub.port());
  // The hub keeps its share and closes the rest as they come in.
  ASSERT_TRUE(crowd.open_settled(kCrowd, lan::server::kMaxConnectionsPerAddress)) << crowd.held();
  // And it keeps at it while the phone is served.
  std::atomic<bool> stop{false};
  std::thread pressure([&] {
    while (!stop.load()) {
      // Called for its side effect: it closes the descriptors of connections the hub has dropped.
      // Without it they would pile up with every round of 64.
      crowd.held();
      crowd.open(64);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto phone = hub.phone();
  // The checks in this loop do not return early. Leaving the test before the join would destroy a
  // running std::thread, which ends the process. The crowd belongs to that thread alone until
  // then, as its list has no lock.
  for (int i = 0; i < 5; ++i) {
    phone.close();  // a new connection each time
    auto r = phone.get("/v1/health");
    EXPECT_EQ(r.status, 200u) << "request " << i << ": " << r.error;
  }
  stop.store(true);
  pressure.join();
}

// Many addresses each holding their share fill the hub with silent connections: near the cap
// those that stay silent are let go after a few seconds instead of thirty, and a phone gets in.
TEST(Hub, SilentConnectionsGoEarlyWhenTheHubIsFull) {
  if (!make_room_for(400)) GTEST_SKIP() << "cannot raise the descriptor limit";
  auto o = TestHub::options(true, std::nullopt);
  // Two crowds of 64 fill the 128 places exactly.
  o.max_connections = 128;
  TestHub hub(o);
  // Two addresses fill it with their shares (quickly: while it is this full, nothing may stay
  // silent for long).
  std::vector<std::unique_ptr<SilentCrowd>> crowds;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    crowds.push_back(std::make_unique<SilentCrowd>(from, hub.port()));
    ASSERT_TRUE(crowds.back()->open_settled(64, 64)) << from;
  }
  // Adds up both crowds and drops closed connections on the way, so each call gives the present
  // number.
  auto held = [&] {
    std::size_t n = 0;
    for (auto& c : crowds) n += c->held();
    return n;
  };
  EXPECT_EQ(held(), 128u);
  // Well before the usual thirty seconds are up.
  auto phone = hub.phone();
  Reply r;
  // The limit of 25 seconds lies below the usual thirty, so a success within it cannot come from
  // the ordinary timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try needs a new connection, because getting a place is the thing being tested.
    phone.close();
    r = phone.get("/v1/health");
    if (r.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(r.status, 200u) << r.error;
  // The phone's success alone does not say who made room; a lower count shows that silent
  // connections were let go.
  EXPECT_LT(held(), 128u);
}

TEST(Hub, SessionsExpireAndTheirSocketsClose) {
  TestHub hub(false);
  auto phone = hub.phone();
  auto [session, dt] = hub.sign_in(phone, "p1");
  auto ws = hub.socket();
  ASSERT_EQ(ws->open("/v1/ws?token=" + session), 101u);
  ASSERT_TRUE(ws->next().has_value());  // hello
  // One second short of twelve hours, which is 43200 seconds: the session still counts.
  hub.clock.advance(std::chrono::seconds(43199));
  EXPECT_EQ(phone.get("/v1/waiter-calls", bearer(session)).status, 200u);
  EXPECT_EQ(lan::lan_status(*hub.st)["active_sessions"], 1);
  hub.clock.advance(std::chrono::seconds(1));
  // At exactly 43200 seconds the session is over. The status judges by the clock and does not
  // depend on the sweep having removed the entry.
  EXPECT_EQ(lan::lan_status(*hub.st)["active_sessions"], 0);
  // The sweep removes the session and closes its socket without waiting for the phone.
  EXPECT_FALSE(ws->next().has_value());
  EXPECT_TRUE(ws->closed_by_hub());
  // The sweep runs on the hub's side, so the table is read under its lock and polled until it is
  // empty.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(hub.st->sessions_mutex);
    return hub.st->sessions.empty();
  }));
  EXPECT_EQ(phone.get("/v1/waiter-calls", bearer(session)).json()["message"], "Please sign in again");
}

TEST(Hub, RevokeClosesThePhonesSocketsOnly) {
  TestHub hub(true);
  auto phone = hub.phone();
  auto [sa, da] = hub.sign_in(phone, "phone-a");
  auto [sb, db] = hub.sign_in(phone, "phone-b", "u2", "5678");
  // Two sockets for phone-a and one for phone-b, to tell whether a removal reaches the full set of
  // one phone's sockets and leaves the other phone's alone.
  auto a1 = hub.socket(), a2 = hub.socket(), b = hub.socket();
  for (auto* s : {a1.get(), a2.get()}) {
    ASSERT_EQ(s->open("/v1/ws?token=" + sa), 101u);
    ASSERT_TRUE(s->next().has_value());
  }
  ASSERT_EQ(b->open("/v1/ws?token=" + sb), 101u);
  ASSERT_TRUE(b->next().has_value());
  // A broadcast goes to the sockets registered at that moment, so the three must be in place
  // before the first frame is sent.
  EXPECT_TRUE(wait_until([&] { return lan::lan_status(*hub.st)["connected_phones"] == 3; }));
  // An untargeted frame naming session_revoked closes nothing.
  lan::broadcast_to_phones(*hub.st, {{"type", "session_revoked"}}, std::nullopt);
  for (auto* s : {a1.get(), a2.get(), b.get()}) EXPECT_EQ(s->next().value_or(""), R"({"type":"session_revoked"})");

  EXPECT_TRUE(lan::revoke_device(*hub.st, "phone-a"));
  for (auto* s : {a1.get(), a2.get()}) {
    // The phone is told the reason first and the socket is closed after that, so the notice has to
    // be read before the end of the stream.
    EXPECT_EQ(s->next().value_or(""), R"({"reason":"device_revoked","type":"session_revoked"})");
    EXPECT_FALSE(s->next().has_value());
    EXPECT_TRUE(s->closed_by_hub());
  }
  lan::broadcast_to_phones(*hub.st, {{"type", "marker"}}, std::nullopt);
  EXPECT_EQ(b->next().value_or(""), R"({"type":"marker"})");  // nothing for phone b before it
  EXPECT_TRUE(wait_until([&] { return lan::lan_status(*hub.st)["connected_phones"] == 1; }));

  // The removed phone's sessions answer 403 everywhere, also after their time is up.
  EXPECT_EQ(phone.get("/v1/orders", bearer(sa)).status, 403u);
  auto ws = hub.socket();
  // The upgrade is refused with the same 403 as an ordinary request.
  EXPECT_EQ(ws->open("/v1/ws?token=" + sa), 403u);
  EXPECT_EQ(Json::parse(ws->refusal_body())["error"], "device_revoked");
  hub.clock.advance(std::chrono::hours(13));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several sweeps
  // Thirteen hours exceed the twelve of a session, yet the answer is still device_revoked. If the
  // sweep discarded what it knows about the removed phone, the reply would turn into an ordinary
  // request to sign in again.
  EXPECT_EQ(phone.get("/v1/orders", bearer(sa)).json()["error"], "device_revoked");
  // The device is already gone, so a second removal reports false.
  EXPECT_FALSE(lan::revoke_device(*hub.st, "phone-a"));
  EXPECT_EQ(lan::list_devices(*hub.st).size(), 1u);
}

TEST(Hub, SocketUpgradeRefusals) {
  TestHub hub(false);
  auto phone = hub.phone();
  auto [session, dt] = hub.sign_in(phone, "p1");
  // No token, an empty one and an unknown one get the same answer, so the phone needs a single
  // reaction to them.
  for (const std::string target : {"/v1/ws", "/v1/ws?token=", "/v1/ws?token=abc"}) {
    auto ws = hub.socket();
    EXPECT_EQ(ws->open(target), 401u) << target;
    EXPECT_EQ(Json::parse(ws->refusal_body())["error"], "session_expired");
  }
  // The token is valid here, so the 400 is about the request not being a socket upgrade.
  EXPECT_EQ(phone.get("/v1/ws?token=" + session).status, 400u);  // no upgrade headers
  // %G1 is not a valid escape, so the query is refused as malformed and not as a failed sign-in.
  EXPECT_EQ(phone.get("/v1/ws?token=%G1").status, 400u);
  auto ws = hub.socket();
  // The token is found by its name, wherever it stands in the query.
  EXPECT_EQ(ws->open("/v1/ws?x=1&token=" + session), 101u);
}

TEST(Hub, DeviceTokensRepairAndCatalogAccess) {
  TestHub hub(false);
  auto phone = hub.phone();
  // With a catalog in place the requests below can end in 200; without one they would get 503 and
  // say nothing about access.
  publish(hub);
  auto [s1, token1] = hub.sign_in(phone, "p1");
  ASSERT_EQ(token1.size(), 64u);
  auto [s2, token2] = hub.sign_in(phone, "p1", "u1", "1234", token1);
  EXPECT_EQ(token2, "");  // the phone proved its token
  // The repeated sign-in with a valid token raised no second pairing event.
  EXPECT_EQ(hub.ui.events().size(), 1u);
  auto [s3, token3] = hub.sign_in(phone, "p1", "u1", "1234", "wrong");
  // A wrong device token does not block a sign-in with the right PIN. The phone is paired afresh
  // and gets a new token, and the event says new = false because the device id was known.
  EXPECT_EQ(token3.size(), 64u);
  EXPECT_EQ(hub.ui.events().back().second["new"], false);
  // The new token has replaced the first, which no longer opens the catalog.
  EXPECT_EQ(phone.get("/v1/catalog", {{"x-device-id", "p1"}, {"x-device-token", token1}}).status, 401u);
  EXPECT_EQ(phone.get("/v1/catalog", {{"x-device-id", "p1"}, {"x-device-token", token3}}).status, 200u);
  // A valid session is enough even beside a wrong device token, and the session from the first
  // sign-in has outlived the second pairing.
  EXPECT_EQ(phone.get("/v1/catalog", {{"x-device-id", "p1"}, {"x-device-token", "wrong"}, {"authorization", "Bearer " + s1}}).status,
            200u);
}

TEST(Hub, PublishingAnnouncesOnlyChangesAndReadvertisesOnBranchChange) {
  TestHub hub(false);
  EXPECT_EQ(hub.advertiser->start_count(), 1u);  // after the bind
  auto ws = hub.socket();
  auto phone = hub.phone();
  auto [session, dt] = hub.sign_in(phone, "p1");
  ASSERT_EQ(ws->open("/v1/ws?token=" + session), 101u);
  ASSERT_TRUE(ws->next().has_value());
  Json waiters = Json::array({{{"id", "u1"}}});
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-1", {{"a", 1}}, waiters, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(hub.advertiser->start_count(), 1u);  // branch unchanged and advertised
  // The text {"type":" is 9 characters long, so a position of 9 means that the frame's type begins
  // with waiters_version.
  EXPECT_EQ(ws->next().value_or("").find("waiters_version"), 9u);
  EXPECT_EQ(ws->next().value_or(""), R"({"type":"catalog_version","version":"c-1"})");
  // A repeat with the same version and waiters and a blank branch name. It changes nothing: no
  // frame is sent, and the count of starts checked further down does not include it.
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-1", {{"a", 1}}, waiters, std::string("   "), std::nullopt).ok());
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-2", {{"a", 2}}, waiters, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(ws->next().value_or(""), R"({"type":"catalog_version","version":"c-2"})");  // nothing for the repeat
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-2", {{"a", 2}}, waiters, std::nullopt, std::string("b-9")).ok());
  // Only the branch id is new in this publication. That is enough for one more start, the second
  // after the one at the bind.
  EXPECT_EQ(hub.advertiser->start_count(), 2u);
  EXPECT_EQ(hub.advertiser->starts.back().branch_id, "b-9");
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-2", {{"a", 2}}, waiters, std::string(" Bar 2 "), std::string("b-9")).ok());
  // A name that is not blank is kept as given, with its outer spaces.
  EXPECT_EQ(hub.advertiser->starts.back().branch_name, " Bar 2 ");
  EXPECT_EQ(lan::lan_status(*hub.st)["branch_name"], " Bar 2 ");
  // A version that cannot stand in a header gets the tag "0".
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-\n1", {{"a", 3}}, waiters, std::nullopt, std::nullopt).ok());
  auto cat = phone.get("/v1/catalog", bearer(session));
  // A line break must not get into a header, where it would end the field. The replacement tag
  // works like others: sent back by the phone, it gives 304.
  EXPECT_EQ(cat.header("etag"), "\"0\"");
  EXPECT_EQ(phone.get("/v1/catalog", {{"authorization", "Bearer " + session}, {"if-none-match", "\"0\""}}).status, 304u);
  EXPECT_EQ(phone.get("/v1/waiters").body, R"({"waiters":[{"id":"u1"}]})");
  // The version is "w-" and the first 12 hex digits of the SHA-256 of the list's compact text, so
  // equal lists have equal versions and are not announced again.
  EXPECT_EQ(lan::waiters_version_of(waiters), "w-" + lan::sha256_hex(R"([{"id":"u1"}])").substr(0, 12));
}

TEST(Hub, PlainRequestToTheTlsHubIsToldToUseHttps) {
  TestHub hub(true);
  // The last argument turns TLS off in the client, so the hub receives a readable HTTP request
  // where it expects a TLS handshake. It answers in plain HTTP, which such a client can show.
  lan::testing::PhoneClient plain("127.0.0.1", hub.port(), false);
  auto r = plain.get("/v1/health");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, "This till speaks HTTPS on this port");
}

TEST(Hub, MalformedRequestsEndTheConnection) {
  TestHub hub(false);
  auto phone = hub.phone();
  EXPECT_EQ(phone.raw("GARBAGE\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // A header of 20000 bytes is beyond what the hub accepts and gets the same 400 as a line that is
  // not HTTP.
  EXPECT_EQ(phone.raw("GET /v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // The hub itself carries on and serves the next request.
  EXPECT_EQ(phone.get("/v1/health").status, 200u);
}

TEST(Hub, BindFailureIsReported) {
  TestHub first(false);
  // Asks for the port that the first hub is already listening on. The start itself does not fail:
  // there is a state, and the error stands in its status.
  TestHub second(false, first.port());
  auto status = lan::lan_status(*second.st);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["error"], "Couldn't listen on port " + std::to_string(first.port()) + ": Address already in use");
  EXPECT_EQ(second.advertiser->start_count(), 0u);
  // Nor does a catalog publication or a restart advertise a hub that does not listen.
  ASSERT_TRUE(lan::publish_catalog(*second.st, "c-1", Json::object(), Json::array(), std::string("Bar"), std::string("b-1")).ok());
  lan::restart_advertising(*second.st);
  // Neither the publication with a new branch nor the explicit restart led to a start, as the hub
  // is not listening.
  EXPECT_EQ(second.advertiser->start_count(), 0u);
  EXPECT_FALSE(lan::advertising_live(*second.st));
}

// A failed advertisement is tried again on its own, with no catalog publication; once it stands
// the retries stop, and a hub that is stopping is not advertised again.
TEST(Hub, AFailedAdvertisementIsRetriedUntilItStands) {
  auto o = TestHub::options(false, std::nullopt);
  // Twenty milliseconds between tries let the test see several of them without a long wait.
  o.advert_retry = std::chrono::milliseconds(20);
  o.advertiser_fails = true;
  TestHub hub(std::move(o));
  ASSERT_GE(hub.advertiser->start_count(), 1u);  // after the bind
  EXPECT_FALSE(lan::advertising_live(*hub.st));
  // The start after the bind and at least two more, with nothing published in between.
  ASSERT_TRUE(wait_until([&] { return hub.advertiser->start_count() >= 3; }));
  EXPECT_FALSE(lan::advertising_live(*hub.st));
  hub.advertiser->set_fail(false);
  ASSERT_TRUE(wait_until([&] { return lan::advertising_live(*hub.st); }));
  // Taken once the advertisement stands. Both later comparisons with it would fail if a retry
  // still ran or if a change started a new registration.
  const auto starts = hub.advertiser->start_count();
  EXPECT_EQ(hub.advertiser->starts.back().port, hub.port());
  // Published without a change: the standing registration is kept.
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-1", Json::object(), Json::array(), std::nullopt, std::nullopt).ok());
  EXPECT_EQ(hub.advertiser->start_count(), starts);

  lan::withdraw_advertising(*hub.st);
  EXPECT_FALSE(lan::advertising_live(*hub.st));
  // A new branch name would normally bring a new advertisement. After the withdrawal it must not,
  // or a till that is closing would show up again.
  ASSERT_TRUE(lan::publish_catalog(*hub.st, "c-2", Json::object(), Json::array(), std::string("Bar"), std::nullopt).ok());
  lan::restart_advertising(*hub.st);
  EXPECT_EQ(hub.advertiser->start_count(), starts);
  EXPECT_FALSE(lan::advertising_live(*hub.st));
}

TEST(Hub, TokensAndPinsAreNeverLogged) {
  TempDir logs;
  // The file sink and the trace level let through even the most detailed lines, so a secret
  // written at any level would be found.
  shell::log::add_file_sink(logs.path / "hub.log");
  shell::log::set_level(spdlog::level::trace);
  std::string session;
  {
    TestHub hub(true);
    auto phone = hub.phone();
    session = hub.sign_in(phone, "p1", "u1", "1234").first;
    auto ws = hub.socket();
    ASSERT_EQ(ws->open("/v1/ws?token=" + session), 101u);
    ws->next();
    auto bad = hub.socket();
    // A token that is refused but contains the valid one, in case the refusal logs what it was
    // given.
    bad->open("/v1/ws?token=" + session + "x");
    phone.post("/v1/login", {{"user_id", "u1"}, {"pin", "8642"}}, {{"x-device-id", "p1"}});
    lan::revoke_device(*hub.st, "p1");
    ws->next();
  }
  for (auto& l : {"app_lib::lan", "app_lib::lan::server", "app_lib::lan::store"}) shell::log::get(l)->flush();
  // Levels are global to the process, so the usual one is set again for the tests that follow.
  shell::log::set_level(spdlog::level::info);
  auto text = read_file(logs.path / "hub.log");
  // Shows that the hub's lines did reach the file. In an empty log the searches for the token and
  // the PIN would succeed without meaning anything.
  EXPECT_NE(text.find("waiter server listening on https://127.0.0.1:"), std::string::npos) << text;
  EXPECT_EQ(text.find(session), std::string::npos);
  EXPECT_EQ(text.find("8642"), std::string::npos);
}

TEST(Hub, StartLanServerRegistersTheState) {
  TempDir cfg;
  setenv("TILL_CONFIG_DIR", cfg.path.c_str(), 1);
  // Port 0 takes a free port for this run. It is not written down: server.json below still holds
  // 47800.
  setenv("TILL_LAN_PORT", "0", 1);
  setenv("TILL_LAN_BIND", "127.0.0.1", 1);
  std::string first_id;
  {
    shell::App app{shell::Context{}};
    ASSERT_TRUE(lan::start_lan_server(app).ok());
    auto st = app.state().get<lan::LanState>();
    ASSERT_TRUE(st);
    first_id = st->server_id;
    EXPECT_EQ(first_id.size(), 24u);
    // The socket is bound by the server's task after start_lan_server has returned, so the port is
    // polled.
    EXPECT_TRUE(wait_until([&] { return st->bound_port.load() != 0; }));
    EXPECT_EQ(read_file(cfg.path / "lan" / "server.json"), "{\n  \"server_id\": \"" + first_id + "\",\n  \"port\": 47800\n}");
    EXPECT_TRUE(std::filesystem::exists(cfg.path / "lan" / "cert.pem"));
    // The private key may be read and written by its owner and by nobody else, mode 0600.
    EXPECT_EQ(std::filesystem::status(cfg.path / "lan" / "key.pem").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    app.runtime().shutdown();
  }
  {
    shell::App app{shell::Context{}};
    ASSERT_TRUE(lan::start_lan_server(app).ok());
    // The second application finds the server.json of the first and keeps its id, so phones see
    // the same till after a restart.
    EXPECT_EQ(app.state().get<lan::LanState>()->server_id, first_id);
    app.runtime().shutdown();
  }
  // A configuration folder that cannot hold a lan folder: a clear failure and no state.
  std::ofstream(cfg.path / "file") << "x";
  setenv("TILL_CONFIG_DIR", (cfg.path / "file").c_str(), 1);
  {
    shell::App app{shell::Context{}};
    auto r = lan::start_lan_server(app);
    ASSERT_FALSE(r.ok());
    // The configured path is a regular file, so creating lan below it fails. The reason comes
    // through from the file system unchanged.
    EXPECT_EQ(r.error(), "Not a directory");
    EXPECT_FALSE(app.state().get<lan::LanState>());
  }
  // Environment variables outlive the test and would steer later ones in the same process.
  unsetenv("TILL_CONFIG_DIR");
  unsetenv("TILL_LAN_PORT");
  unsetenv("TILL_LAN_BIND");
}

TEST(Hub, ABridgedRequestReachesOnePageAndItsFirstAnswerCounts) {
  namespace asio = boost::asio;
  // A page double that records the events it gets. It can answer a request from inside post(),
  // that is, while the hub is still emitting it.
  struct Page : shell::Page {
    explicit Page(std::string label = {}) : label_(std::move(label)) {}
    std::function<void(const Json&)> answer;
    std::vector<std::string> events;
    bool post(const std::string& m) override {
      auto msg = Json::parse(m);
      events.push_back(msg["event"]);
      if (answer && msg["event"] == "lan://request") answer(msg["payload"]);
      return true;
    }
    std::string window_label() const override { return label_; }
    std::string label_;
  };
  shell::Events events;
  // An empty label marks a browser tab. A second tab is attached after the labelled window, so the
  // window cannot be picked merely for being the last or the first.
  auto tab = std::make_shared<Page>(), window = std::make_shared<Page>("main"), newer_tab = std::make_shared<Page>();
  for (auto& p : {tab, window, newer_tab}) {
    events.attach(p);
    p->listen("lan://request");
    p->listen("lan://device-paired");
  }
  auto st = std::make_shared<lan::LanState>();
  st->emit = lan::shell_event_emitter(events);
  // Each page answers twice, as two listeners of one page would.
  for (auto& p : {tab, window, newer_tab}) {
    p->answer = [st, who = p->window_label().empty() ? "tab" : "window"](const Json& ev) {
      lan::respond(*st, ev["req_id"], true, {{"from", who}, {"n", 1}}, std::nullopt);
      lan::respond(*st, ev["req_id"], true, {{"from", who}, {"n", 2}}, std::nullopt);
    };
  }
  asio::io_context io;
  std::optional<lan::BridgeReply> reply;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { reply = co_await lan::bridge_request(st, "my_orders", Json::object(), std::chrono::seconds(5)); },
      asio::detached);
  // At most 500 steps of 10 ms, the same five seconds the bridge waits, so a missing answer ends
  // the test instead of hanging it.
  for (int i = 0; i < 500 && !reply; ++i) io.run_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(reply.has_value());
  // The window was chosen over both tabs, and n = 1 shows that the second answer did not overwrite
  // the first.
  EXPECT_EQ(std::get<Json>(*reply), (Json{{"from", "window"}, {"n", 1}}));
  EXPECT_TRUE(tab->events.empty());
  EXPECT_TRUE(newer_tab->events.empty());
  EXPECT_TRUE(st->pending.empty());
  // Other events still reach every page.
  EXPECT_TRUE(st->emit("lan://device-paired", Json::object()));
  for (auto& p : {tab, window, newer_tab}) EXPECT_EQ(p->events.back(), "lan://device-paired");
}

// Browser mode over real loopback sockets: a small in-test UI, an echoing command handler, the
// event plugin, and Beast clients for HTTP and WebSocket. Every client step has a deadline.
#include "browser_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "access.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using shell::Json;
using namespace std::chrono_literals;

// Each wait gets this long as a whole. A passing step returns as soon as its event comes, so the
// value only bounds how long a hang can last before it is reported as a failure.
constexpr auto kWait = 20s;

// ---- the in-test UI ----

const std::string kIndex = "<!doctype html><title>till</title><script src=\"/assets/app.js\"></script>";
const std::string kScript = "document.title = 'loaded';";
const std::string kStyle = "body { margin: 0 }";

// Compresses in one go into a buffer sized by the encoder's worst-case bound. `size` goes in as
// the room available and comes back as the bytes written, and the string is then cut to it.
std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                                  reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
  // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// A compressed asset set built in memory. `entries` holds raw pointers into the strings of
// `files`, so `files` must not change once `entries` is filled, and the object has to stay alive
// and in place while those pointers are in use.
struct TestAssets {
  std::vector<std::pair<std::string, std::string>> files;  // key, compressed
  std::vector<shell::Asset> entries;
  TestAssets() {
    for (const auto& [key, raw] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", kIndex}, {"/assets/app.js", kScript}, {"/styles.css", kStyle}})
      files.emplace_back(key, brotli(raw));
    // The order must match the key list above, because sizes and files are paired by index alone.
    const std::vector<std::size_t> raw_sizes = {kIndex.size(), kScript.size(), kStyle.size()};
    // This is a second loop on purpose. Growing `files` moves its strings, and one short enough to
    // be stored inside the string object takes its bytes to a new address, so pointers taken while
    // the vector still grew could dangle.
    for (std::size_t i = 0; i < files.size(); ++i)
      entries.push_back({files[i].first, reinterpret_cast<const std::uint8_t*>(files[i].second.data()),
                         files[i].second.size(), raw_sizes[i]});
  }
};

// Builds the context that the tests share. The manifests declare six commands, but the one
// capability grants window "main" just listen and emit. The tests rely on that gap: emit_to,
// unlisten and plugin:app|version exist and are still refused by the permission check.
shell::Context test_context(const TestAssets& assets) {
  shell::Context c;
  c.product_name = "Till under test";
  c.identifier = "com.example.till-test";
  c.version = "9.9.9";
  c.manifests = {{"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}}, {"core:app", {"version", "name"}, {}}};
  c.capabilities = {{"main-events", {"main"}, true, {"core:event:allow-listen", "core:event:allow-emit"}}};
  auto acl = shell::Acl::resolve(c.manifests, c.capabilities);
  EXPECT_TRUE(acl.ok()) << acl.error();
  c.acl = std::move(acl).value();
  c.assets = shell::AssetTable(assets.entries);
  return c;
}

// ---- a till under test: run_browser on a thread of its own ----

class Till {
 public:
  // Starts `serve` on its own thread and blocks until the address line arrives or `serve` returns.
  // Port 0 lets the system pick a free port, and the real one is then read back from the line. On
  // failure `port_` stays 0 and `token_` stays empty.
  explicit Till(shell::browser::Options options = {}, std::uint16_t port = 0) {
    shell::log::set_level(spdlog::level::err);
    app_ = std::make_unique<shell::App>(test_context(assets_));
    app_->add_plugin(shell::app_plugin());
    app_->add_plugin(shell::event_plugin());
    dispatcher_ = std::make_unique<shell::Dispatcher>(*app_);
    dispatcher_->set_invoke_handler([this](shell::App& app, shell::Invoke& call) { return handle(app, call); });
    // This must be set before the thread starts, because the thread's lambda takes a copy of
    // `options`. It replaces any `announce` the test passed in.
    options.announce = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      line_ = line;
      cv_.notify_all();
    };
    thread_ = std::thread([this, options, port] {
      {
        // Recorded before `serve` is entered, so that the "on_main" command has the loop's thread
        // to compare with.
        std::lock_guard lock(mutex_);
        main_thread_ = std::this_thread::get_id();
      }
      int code = shell::browser::serve(
          *app_, *dispatcher_,
          [this](shell::App&) -> shell::Result<void> {
            ++setup_calls_;
            return {};
          },
          port, options);
      // Publishing the code under the mutex wakes `wait_exit`, and also the constructor when
      // `serve` gives up before it has announced anything.
      std::lock_guard lock(mutex_);
      code_ = code;
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // Either outcome ends the wait, so a start that fails at once is reported at once and does not
    // use up the deadline.
    cv_.wait_for(lock, kWait, [&] { return line_.has_value() || code_.has_value(); });
    // A constructor cannot use the ASSERT macros, so the failure is recorded by hand and the
    // object is left without a port or token.
    if (!line_) {
      ADD_FAILURE() << "the till printed no address";
      return;
    }
    // The whole line has to match, which also checks its wording. Group 1 is the port, group 2 the
    // token of exactly 64 lowercase hex digits.
    static const std::regex re("^Open the till in a browser: http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})$");
    std::smatch m;
    if (!std::regex_match(*line_, m, re)) {
      ADD_FAILURE() << "unexpected address line: " << *line_;
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    token_ = m[2];
  }

  // The exit request is skipped when `serve` has already returned, as after a test's own
  // `request_exit`. The join has to finish before any member goes, because the thread uses the
  // app, the dispatcher, the mutex and the condition variable.
  ~Till() {
    if (!finished()) app_->request_exit(0);
    thread_.join();
  }

  // Waits for run_browser to return; its code, or none after the deadline.
  std::optional<int> wait_exit() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kWait, [&] { return code_.has_value(); });
    return code_;
  }
  bool finished() {
    std::lock_guard lock(mutex_);
    return code_.has_value();
  }

  // Waits until a "hold" call arrived, then answers it after `after`.
  bool release_held(Json value, std::chrono::milliseconds after) {
    // The oldest held call is copied out under the lock and answered after the lock is released.
    // During the sleep `handle` and `finished` can therefore still take the mutex.
    std::optional<shell::Invoke> call;
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, kWait, [&] { return !held_.empty(); })) return false;
      call = held_.front();
      held_.erase(held_.begin());
    }
    std::this_thread::sleep_for(after);
    call->resolve(std::move(value));
    return true;
  }

  shell::App& app() { return *app_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int setup_calls() const { return setup_calls_.load(); }

 private:
  // Returning true means the command is taken, even if its answer comes later. False makes the
  // caller see "command ... not found". Branches that answer later capture `call` by value, since
  // the reference is not theirs to keep once this function has returned.
  bool handle(shell::App& app, shell::Invoke& call) {
    if (call.cmd == "echo") return call.resolve(call.args), true;
    if (call.cmd == "fail") return call.reject("it failed on purpose"), true;
    if (call.cmd == "later") {
      // Answered from another thread, after the call has returned.
      app.runtime().spawn_blocking([call] {
        std::this_thread::yield();
        call.resolve("answered later");
      });
      return true;
    }
    if (call.cmd == "hold") {
      // Answered when the test releases it.
      std::lock_guard lock(mutex_);
      held_.push_back(call);
      cv_.notify_all();
      return true;
    }
    // Reports how the shell sees the caller. The tests expect `page` to be true over a WebSocket
    // and false for a POST, which has no page that events could go to.
    if (call.cmd == "caller")
      return call.resolve(Json{
                 {"window", call.caller.window}, {"local", call.caller.local}, {"page", call.caller.page != nullptr}}),
             true;
    if (call.cmd == "on_main") {
      // The answer is a boolean: whether the queued work ran on the thread that entered `serve`.
      app.run_on_main([this, call] {
        std::lock_guard lock(mutex_);
        call.resolve(std::this_thread::get_id() == main_thread_);
      });
      return true;
    }
    return false;
  }

  // Declared first so that it is destroyed last: the app's asset table was built from pointers
  // into it. The dispatcher, which was given a reference to the app, comes after the app and goes
  // before it.
  TestAssets assets_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<shell::Dispatcher> dispatcher_;
  std::thread thread_;
  // Guards `line_`, `code_`, `held_` and `main_thread_`, which the test thread and the till's
  // threads share. `port_` and `token_` need no lock, as they are written just once, in the
  // constructor.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> line_;
  std::optional<int> code_;
  // Calls waiting for `release_held`, oldest first. Being declared after the app and the
  // dispatcher, leftovers are destroyed before either of them.
  std::vector<shell::Invoke> held_;
  std::thread::id main_thread_;
  // Atomic because the set-up callback increments it on the till's thread while a test reads it
  // without the mutex.
  std::atomic<int> setup_calls_{0};
  std::uint16_t port_ = 0;
  std::string token_;
};

// ---- clients: each asynchronous step runs until it completes or the deadline passes ----

template <class Stream, class Start>
error_code await(net::io_context& ioc, Stream& stream, Start&& start) {
  // Turns one asynchronous step into a blocking one. `start` gets a completion handler that stores
  // the error and sets `done`, and the context is run here until that happens. The handler refers
  // to these locals, so this function must not return while the step is still pending.
  bool done = false;
  error_code out;
  start([&](error_code ec, auto&&...) {
    out = ec;
    done = true;
  });
  // A context that ran out of work in an earlier step stays stopped, and running it again would
  // return at once without this restart.
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // One step can take several handlers, for example partial writes. The fixed end time makes them
  // share a single deadline, where a fresh timeout per handler would let a slow trickle go on
  // without end.
  while (!done && ioc.run_one_until(deadline)) {
  }
  if (!done) {
    // Closing completes the pending step, which must not outlive this frame.
    error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
    // The second restart lets the cancelled step deliver its handler. The error it brings is
    // dropped and the caller gets `timed_out` instead. The stream is closed by then, so it cannot
    // be used for another step.
    ioc.restart();
    while (!done && ioc.run_one()) {
    }
    return net::error::timed_out;
  }
  return out;
}

// The address can be changed so that a test can try a loopback address the till should not answer
// on. `ep` may be a local because `await` blocks until the connect has completed.
error_code connect(net::io_context& ioc, tcp::socket& socket, std::uint16_t port, const char* address = "127.0.0.1") {
  const tcp::endpoint ep(net::ip::make_address_v4(address), port);
  return await(ioc, socket, [&](auto h) { socket.async_connect(ep, h); });
}

struct HttpResult {
  error_code ec;
  http::response<http::string_body> res;
  // Parses without exceptions: a body that is not JSON gives a discarded value, which equals no
  // expected reply, so a comparison fails and the test process goes on.
  Json json() const { return Json::parse(res.body(), nullptr, false); }
};

// The 11 stands for HTTP/1.1. An empty `host` leaves the Host header out altogether, which the
// foreign-host test uses as one of its cases.
http::request<http::string_body> request(http::verb verb, std::string target, std::string host) {
  http::request<http::string_body> req{verb, target, 11};
  if (!host.empty()) req.set(http::field::host, host);
  req.set(http::field::user_agent, "till-test");
  return req;
}

// Makes one request on a connection of its own, which closes on return. The steps stop at the
// first error, so `ec` tells whether `res` holds an answer.
HttpResult send(std::uint16_t port, http::request<http::string_body> req) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  HttpResult out;
  if ((out.ec = connect(ioc, socket, port))) return out;
  // Sets Content-Length from the body. It has to run after the body is filled in and before the
  // write.
  req.prepare_payload();
  if ((out.ec = await(ioc, socket, [&](auto h) { http::async_write(socket, req, h); }))) return out;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for response bodies, so that a large reply is not cut off by the
  // client itself.
  parser.body_limit(64 * 1024 * 1024);
  // The answer to a HEAD announces a Content-Length but carries no body. Without this the parser
  // would wait for bytes that do not come, until the deadline.
  if (req.method() == http::verb::head) parser.skip(true);
  out.ec = await(ioc, socket, [&](auto h) { http::async_read(socket, buffer, parser, h); });
  out.res = parser.release();
  return out;
}

// For `token`, none leaves the header out while an empty string sends it empty, and the tests try
// both. An empty `host` means the till's own address, so a caller that wants a bad host has to
// pass some other text.
HttpResult post_invoke(const Till& till, const std::string& body, std::optional<std::string> token,
                       std::optional<std::string> origin = std::nullopt, std::string host = "") {
  auto req = request(http::verb::post, "/__till/invoke", host.empty() ? till.host() : host);
  req.set(http::field::content_type, "application/json");
  if (token) req.set("x-till-token", *token);
  if (origin) req.set(http::field::origin, *origin);
  req.body() = body;
  return send(till.port(), std::move(req));
}

// A blocking WebSocket client for use from one thread. `call` numbers its messages from 1 for each
// client, and the tests spell those numbers out in the replies they expect. Adding a `call` in the
// middle of a test therefore shifts the later ones, while a raw `send` uses up no number.
class WsClient {
 public:
  // Opens /__till/ipc with the given query; the refusal's HTTP status is kept in status().
  error_code open(std::uint16_t port, const std::string& target, const std::string& host,
                  std::optional<std::string> origin = std::nullopt) {
    if (auto ec = connect(ioc_, beast::get_lowest_layer(ws_), port)) return ec;
    // The decorator edits the upgrade request, so it has to be in place before the handshake
    // starts.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    // `response_` is filled in even when the upgrade is declined, which is how `status` can report
    // the 403 behind an `upgrade_declined` error.
    return await(ioc_, ws_, [&](auto h) { ws_.async_handshake(response_, host, target, h); });
  }
  error_code open(const Till& till) { return open(till.port(), "/__till/ipc?token=" + till.token(), till.host()); }

  unsigned status() const { return response_.result_int(); }

  error_code send(const std::string& text, bool binary = false) {
    // The text or binary mode sticks to the stream, so it is set again for each message. Otherwise
    // one binary frame would turn the following ones binary too.
    ws_.text(!binary);
    return await(ioc_, ws_, [&](auto h) { ws_.async_write(net::buffer(text), h); });
  }

  // The next message, or the error that ended the connection.
  shell::Result<Json> read() {
    // Both a closed connection and an expired deadline end up as an error text. After a timeout
    // `await` has closed the socket, so later reads on this client fail as well.
    beast::flat_buffer buffer;
    if (auto ec = await(ioc_, ws_, [&](auto h) { ws_.async_read(buffer, h); })) return shell::err(ec.message());
    Json j = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (j.is_discarded()) return shell::err("the till sent a frame that is not JSON");
    return j;
  }

  // Sends a command and returns its reply (events that arrive first are kept in events_seen).
  Json call(const std::string& cmd, Json args = Json::object()) {
    const int id = next_id_++;
    EXPECT_FALSE(send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    // Reads until the reply with this id turns up. Each read has its own deadline, so a steady
    // flow of other messages prolongs the wait.
    for (;;) {
      auto m = read();
      if (!m) {
        ADD_FAILURE() << "no reply to " << cmd << ": " << m.error();
        // The null value differs from any reply object, so the caller's comparison fails too.
        return nullptr;
      }
      if ((*m)["type"] == "reply" && (*m)["id"] == id) return *m;
      events_seen.push_back(*m);
    }
  }

  error_code close() {
    return await(ioc_, ws_, [&](auto h) { ws_.async_close(websocket::close_code::normal, h); });
  }

  // Also receives replies that carry another id, since `call` puts aside whatever is not its own
  // reply. When this is empty after a `call`, nothing else reached the page before that reply.
  std::vector<Json> events_seen;

 private:
  // Declared before the stream, which is constructed from it and has to be destroyed first.
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  websocket::response_type response_;
  int next_id_ = 1;
};

Json ok_reply(int id, Json value) { return Json{{"type", "reply"}, {"id", id}, {"ok", true}, {"value", value}}; }
// The id is a Json and not an int, because a frame without a usable id is answered with a null id.
Json error_reply(Json id, std::string error) {
  return Json{{"type", "reply"}, {"id", id}, {"ok", false}, {"error", error}};
}

// ---- the access rules, as data ----

TEST(BrowserAccess, HostOriginAndTokenRules) {
  shell::browser::Access a{47813, std::string(64, 'a'), {}};
  struct Case {
    std::string host;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1:47813", true},
                                         {"localhost:47813", true},
                                         {"LocalHost:47813", true},
                                         {"127.0.0.1:47814", false},
                                         {"127.0.0.1", false},
                                         {"evil.example:47813", false},
                                         {"localhost.evil.example:47813", false},
                                         {"127.0.0.1:47813.evil.example", false},
                                         {"[::1]:47813", false},
                                         {"", false}})
    EXPECT_EQ(a.host_ok(c.host), c.ok) << c.host;

  // The `host` field carries an Origin here. Scheme, name and port all count, so https on the
  // right port is refused. "null" is what browsers send for an opaque origin.
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:47813", true},
                                         {"http://localhost:47813", true},
                                         {"https://127.0.0.1:47813", false},
                                         {"http://evil.example", false},
                                         {"http://127.0.0.1:1", false},
                                         {"null", false},
                                         {"", false}})
    EXPECT_EQ(a.origin_ok(std::string_view(c.host)), c.ok) << c.host;
  // No Origin at all is accepted, unlike an empty one: clients that are not browsers usually send
  // none.
  EXPECT_TRUE(a.origin_ok(std::nullopt));

  EXPECT_TRUE(a.token_ok(std::string(64, 'a')));
  // The three near misses are a wrong last character at full length, a correct prefix that is one
  // character short, and an empty string.
  EXPECT_FALSE(a.token_ok(std::string(63, 'a') + "b"));
  EXPECT_FALSE(a.token_ok(std::string(63, 'a')));
  EXPECT_FALSE(a.token_ok(""));
  // An access object whose own token is empty must not be opened by an empty token, although the
  // two strings are equal.
  EXPECT_FALSE((shell::browser::Access{1, "", {}}.token_ok("")));
}

TEST(BrowserAccess, QueryValuesAndTokens) {
  using shell::browser::query_value;
  EXPECT_EQ(query_value("/__till/ipc?token=abc", "token"), "abc");
  // Percent escapes are decoded, so "a%62c" becomes "abc", and the fragment after # is not part of
  // the value.
  EXPECT_EQ(query_value("/__till/ipc?x=1&token=a%62c#frag", "token"), "abc");
  EXPECT_EQ(query_value("/__till/ipc?token=first&token=second", "token"), "first");
  // A name without a value gives an empty string, while a name that does not occur gives none. The
  // next line shows that "tokens" does not count as "token".
  EXPECT_EQ(query_value("/__till/ipc?token", "token"), "");
  EXPECT_EQ(query_value("/__till/ipc?tokens=abc", "token"), std::nullopt);
  EXPECT_EQ(query_value("/__till/ipc", "token"), std::nullopt);
  EXPECT_EQ(shell::browser::target_path("/a/b?token=1#x"), "/a/b");

  auto t1 = shell::browser::random_token();
  auto t2 = shell::browser::random_token();
  ASSERT_TRUE(t1.ok() && t2.ok());
  EXPECT_TRUE(std::regex_match(*t1, std::regex("^[0-9a-f]{64}$"))) << *t1;
  EXPECT_NE(*t1, *t2);
}

// ---- HTTP ----

TEST(BrowserServer, ServesAssetsWithTypeSecurityHeadersAndFallback) {
  Till till;
  struct Case {
    http::verb verb;
    std::string target;
    std::string body;
    std::string mime;
    bool no_cache;
  };
  // The till stores the assets compressed but answers with the original bytes, so the expected
  // length is that of the raw text. A path without an asset, such as /dashboard, falls back to the
  // index page. Answers made of the index page are marked no-cache, and the script and the
  // stylesheet are not.
  for (const auto& c : std::vector<Case>{
           {http::verb::get, "/", kIndex, "text/html; charset=utf-8", true},
           {http::verb::get, "/?token=whatever", kIndex, "text/html; charset=utf-8", true},
           {http::verb::get, "/index.html", kIndex, "text/html; charset=utf-8", true},
           {http::verb::get, "/assets/app.js", kScript, "text/javascript; charset=utf-8", false},
           {http::verb::get, "/styles.css", kStyle, "text/css; charset=utf-8", false},
           {http::verb::get, "/dashboard/settings/updates", kIndex, "text/html; charset=utf-8", true},
           {http::verb::head, "/assets/app.js", kScript, "text/javascript; charset=utf-8", false},
           {http::verb::head, "/dashboard", kIndex, "text/html; charset=utf-8", true},
       }) {
    SCOPED_TRACE(c.target);
    auto r = send(till.port(), request(c.verb, c.target, till.host()));
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), http::status::ok);
    EXPECT_EQ(r.res[http::field::content_type], c.mime);
    // HEAD has to announce the same length as GET would, even though its body is empty.
    EXPECT_EQ(r.res[http::field::content_length], std::to_string(c.body.size()));
    EXPECT_EQ(r.res.body(), c.verb == http::verb::head ? "" : c.body);
    EXPECT_EQ(r.res["Content-Security-Policy"], shell::content_security_policy());
    EXPECT_EQ(r.res["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.res["Referrer-Policy"], "no-referrer");
    // Beast returns an empty string for a header that is absent, so the empty case means that no
    // Cache-Control was sent.
    EXPECT_EQ(r.res[http::field::cache_control], c.no_cache ? "no-cache" : "");
  }
  // Assets are public; the same host name spelled localhost works too.
  auto r = send(till.port(), request(http::verb::get, "/assets/app.js", "localhost:" + std::to_string(till.port())));
  EXPECT_EQ(r.res.result(), http::status::ok);
}

TEST(BrowserServer, OtherMethodsAreNotAllowed) {
  Till till;
  struct Case {
    http::verb verb;
    std::string target;
  };
  // None of these requests carries a token, so a 405 and not a 403 shows that the method is judged
  // before the token. The invoke path is there because it takes POST and not GET.
  for (const auto& c : std::vector<Case>{{http::verb::post, "/"},
                                         {http::verb::put, "/assets/app.js"},
                                         {http::verb::delete_, "/index.html"},
                                         {http::verb::options, "/"},
                                         {http::verb::get, "/__till/invoke"}}) {
    SCOPED_TRACE(c.target);
    auto r = send(till.port(), request(c.verb, c.target, till.host()));
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), http::status::method_not_allowed);
    EXPECT_EQ(r.json()["error"], "method_not_allowed");
  }
}

TEST(BrowserServer, ForeignHostIsForbiddenEverywhere) {
  Till till;
  const std::string p = std::to_string(till.port());
  // The hosts are a foreign name with the right port, the right address with the next port, the
  // address without a port, and no Host header at all.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + p, "127.0.0.1:" + std::to_string(till.port() + 1),
                                std::string("127.0.0.1"), std::string("")}) {
    SCOPED_TRACE("Host: " + host);
    auto asset = send(till.port(), request(http::verb::get, "/", host));
    ASSERT_FALSE(asset.ec) << asset.ec.message();
    EXPECT_EQ(asset.res.result(), http::status::forbidden);
    EXPECT_EQ(asset.json()["error"], "forbidden");
    EXPECT_TRUE(asset.json()["message"].is_string());
    // The refusal must not give away the token to the one who was refused.
    EXPECT_EQ(asset.res.body().find(till.token()), std::string::npos);

    auto invoke =
        post_invoke(till, R"({"cmd":"echo","args":{}})", till.token(), std::nullopt, host.empty() ? "-" : host);
    EXPECT_EQ(invoke.res.result(), http::status::forbidden);

    if (host.empty()) continue;  // a WebSocket handshake always names a host
    WsClient ws;
    EXPECT_EQ(ws.open(till.port(), "/__till/ipc?token=" + till.token(), host), websocket::error::upgrade_declined);
    EXPECT_EQ(ws.status(), 403u);
  }
}

TEST(BrowserServer, CallsNeedTheTokenAndOurOrigin) {
  Till till;
  const std::string p = std::to_string(till.port());
  std::string wrong = till.token();
  // Changes a single digit and keeps the token 64 hex characters long, so it is the value that
  // gets refused and not the shape.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string what;
    std::string target;
    std::optional<std::string> origin;
  };
  // The first five cases have no valid token. The last four carry the right one, so there the
  // Origin alone is the reason for the refusal.
  for (const auto& c : std::vector<Case>{
           {"no token", "/__till/ipc", std::nullopt},
           {"empty token", "/__till/ipc?token=", std::nullopt},
           {"wrong token", "/__till/ipc?token=" + wrong, std::nullopt},
           {"short token", "/__till/ipc?token=" + till.token().substr(0, 63), std::nullopt},
           {"token under another name", "/__till/ipc?tok=" + till.token(), std::nullopt},
           {"foreign origin", "/__till/ipc?token=" + till.token(), "http://evil.example"},
           {"other port origin", "/__till/ipc?token=" + till.token(),
            "http://127.0.0.1:" + std::to_string(till.port() + 1)},
           {"https origin", "/__till/ipc?token=" + till.token(), "https://127.0.0.1:" + p},
           {"opaque origin", "/__till/ipc?token=" + till.token(), "null"},
       }) {
    SCOPED_TRACE(c.what);
    WsClient ws;
    EXPECT_EQ(ws.open(till.port(), c.target, till.host(), c.origin), websocket::error::upgrade_declined);
    EXPECT_EQ(ws.status(), 403u);
  }

  const std::string body = R"({"cmd":"echo","args":{"n":1}})";
  EXPECT_EQ(post_invoke(till, body, std::nullopt).res.result(), http::status::forbidden);
  EXPECT_EQ(post_invoke(till, body, wrong).res.result(), http::status::forbidden);
  EXPECT_EQ(post_invoke(till, body, "").res.result(), http::status::forbidden);
  EXPECT_EQ(post_invoke(till, body, till.token(), "http://evil.example").res.result(), http::status::forbidden);

  // Our own origin, under either name, is let in.
  WsClient ws;
  // Host and Origin both use the name localhost here, while the POST below uses the numeric
  // address for both.
  ASSERT_FALSE(ws.open(till.port(), "/__till/ipc?token=" + till.token(), "localhost:" + p, "http://localhost:" + p));
  EXPECT_EQ(ws.call("echo", {{"n", 2}}), ok_reply(1, {{"n", 2}}));
  auto r = post_invoke(till, body, till.token(), "http://127.0.0.1:" + p);
  EXPECT_EQ(r.res.result(), http::status::ok);
}

TEST(BrowserServer, PostInvokeAnswersOkAndErrors) {
  Till till;
  struct Case {
    std::string body;
    http::status status;
    Json reply;
  };
  // The HTTP status tells whether the body was a command at all. A command that fails, is unknown
  // or is not permitted still answers 200 with `ok` false, and 400 is left for bodies that cannot
  // be read as one. Leaving out `args` counts as an empty object, but an array is malformed.
  for (const auto& c : std::vector<Case>{
           {R"({"cmd":"echo","args":{"a":[1,2]}})", http::status::ok, {{"ok", true}, {"value", {{"a", {1, 2}}}}}},
           {R"({"cmd":"echo"})", http::status::ok, {{"ok", true}, {"value", Json::object()}}},
           {R"({"cmd":"fail","args":{}})", http::status::ok, {{"ok", false}, {"error", "it failed on purpose"}}},
           {R"({"cmd":"later","args":{}})", http::status::ok, {{"ok", true}, {"value", "answered later"}}},
           {R"({"cmd":"nope","args":{}})", http::status::ok, {{"ok", false}, {"error", "command nope not found"}}},
           {R"({"cmd":"caller"})",
            http::status::ok,
            {{"ok", true}, {"value", {{"window", "main"}, {"local", true}, {"page", false}}}}},
           {R"({"cmd":"plugin:app|version"})",
            http::status::ok,
            {{"ok", false}, {"error", shell::not_allowed("plugin:app|version")}}},
           {"not json", http::status::bad_request, {{"ok", false}, {"error", "malformed command message"}}},
           {R"({"args":{}})", http::status::bad_request, {{"ok", false}, {"error", "malformed command message"}}},
           {R"({"cmd":"echo","args":[]})",
            http::status::bad_request,
            {{"ok", false}, {"error", "malformed command message"}}},
       }) {
    SCOPED_TRACE(c.body);
    auto r = post_invoke(till, c.body, till.token());
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), c.status);
    EXPECT_EQ(r.res[http::field::content_type], "application/json");
    EXPECT_EQ(r.json(), c.reply);
  }
}

// One connection that the test writes raw bytes to, for what a plain request cannot show.
class RawConnection {
 public:
  // A constructor cannot return the connect error, so it is kept for `connected`.
  explicit RawConnection(std::uint16_t port) { ec_ = connect(ioc_, socket_, port); }
  error_code connected() const { return ec_; }
  error_code write(const std::string& bytes) {
    return await(ioc_, socket_, [&](auto h) { net::async_write(socket_, net::buffer(bytes), h); });
  }
  HttpResult read() {
    HttpResult out;
    // The parser is new for each response, but the buffer belongs to the connection: bytes read
    // beyond the end of one response are the start of the next and would be lost with a local
    // buffer.
    http::response_parser<http::string_body> parser;
    out.ec = await(ioc_, socket_, [&](auto h) { http::async_read(socket_, buffer_, parser, h); });
    out.res = parser.release();
    return out;
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_{ioc_};
  beast::flat_buffer buffer_;
  error_code ec_;
};

// The announced length is separate from any real body, so a test can promise bytes that it then
// holds back. The text ends with the blank line that closes the headers.
std::string post_head(const Till& till, std::size_t length, const std::string& token, bool expect_continue) {
  return "POST /__till/invoke HTTP/1.1\r\nHost: " + till.host() + "\r\nContent-Type: application/json\r\n" +
         "x-till-token: " + token + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         (expect_continue ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

TEST(BrowserServer, PostHeadersAreJudgedBeforeTheBody) {
  shell::browser::Options options;
  // With a limit of 1 MiB, the 900 KiB announced first are within it, so that refusal comes from
  // the token. The 2 MiB announced later are over it and come with a valid token.
  options.max_message = 1024 * 1024;
  Till till(options);
  const std::string body = R"({"cmd":"echo","args":{"via":"curl"}})";

  {  // A refused caller gets its answer without sending the announced body.
    RawConnection c(till.port());
    ASSERT_FALSE(c.connected());
    ASSERT_FALSE(c.write(post_head(till, 900 * 1024, std::string(64, '0'), false)));
    auto r = c.read();
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), http::status::forbidden);
  }
  {  // Expect: 100-continue is answered, then the body is read.
    RawConnection c(till.port());
    ASSERT_FALSE(c.write(post_head(till, body.size(), till.token(), true)));
    auto go_on = c.read();
    ASSERT_FALSE(go_on.ec) << go_on.ec.message();
    // The interim answer has no body, so it parses as a complete response and the real one is left
    // for the next read.
    EXPECT_EQ(go_on.res.result(), http::status::continue_);
    ASSERT_FALSE(c.write(body));
    auto r = c.read();
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), http::status::ok);
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"value", {{"via", "curl"}}}}));
  }
  {  // Over the limit: refused as too large.
    RawConnection c(till.port());
    ASSERT_FALSE(c.write(post_head(till, 2 * 1024 * 1024, till.token(), false)));
    auto r = c.read();
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), http::status::payload_too_large);
  }
  {  // Keep-alive: several requests on one connection.
    RawConnection c(till.port());
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(c.write("GET /assets/app.js HTTP/1.1\r\nHost: " + till.host() + "\r\n\r\n"));
      auto r = c.read();
      ASSERT_FALSE(r.ec) << r.ec.message();
      EXPECT_EQ(r.res.body(), kScript);
    }
    ASSERT_FALSE(c.write(post_head(till, body.size(), till.token(), false) + body));
    EXPECT_EQ(c.read().json()["ok"], true);
  }
}

TEST(BrowserServer, ASlowPostCommandIsStillAnsweredAfterTheIdleTime) {
  shell::browser::Options options;
  options.http_idle = 200ms;
  Till till(options);
  std::optional<HttpResult> r;
  // The request blocks until it is answered, so it needs its own thread while this one waits for
  // the held call. With a limit of 200 ms the answer is given 600 ms after the call arrived.
  std::thread client([&] { r = post_invoke(till, R"({"cmd":"hold"})", till.token()); });
  // The time passing is the point here: the answer comes well after the idle limit.
  const bool released = till.release_held("late", 3 * options.http_idle);
  // The join comes before the assertions, because leaving the test with a thread still joinable
  // would end the process.
  client.join();
  ASSERT_TRUE(released);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ec) << r->ec.message();
  EXPECT_EQ(r->json(), (Json{{"ok", true}, {"value", "late"}}));
}

// ---- WebSocket ----

TEST(BrowserServer, WebSocketRoundTripsCommands) {
  Till till;
  WsClient ws;
  ASSERT_FALSE(ws.open(till));
  EXPECT_EQ(ws.call("echo", {{"text", "grüß dich"}, {"n", 1.5}}), ok_reply(1, {{"text", "grüß dich"}, {"n", 1.5}}));
  EXPECT_EQ(ws.call("fail"), error_reply(2, "it failed on purpose"));
  EXPECT_EQ(ws.call("later"), ok_reply(3, "answered later"));
  EXPECT_EQ(ws.call("nope"), error_reply(4, "command nope not found"));
  // The page with the token is the main window with local content, and events go to it.
  EXPECT_EQ(ws.call("caller"), ok_reply(5, {{"window", "main"}, {"local", true}, {"page", true}}));
  // Work queued for the main thread runs on the thread that runs the loop.
  EXPECT_EQ(ws.call("on_main"), ok_reply(6, true));
  // Not granted to main: refused by the permission check.
  EXPECT_EQ(ws.call("plugin:app|version"), error_reply(7, shell::not_allowed("plugin:app|version")));
  EXPECT_EQ(ws.call("plugin:event|emit_to", {{"event", "x"}}),
            error_reply(8, shell::not_allowed("plugin:event|emit_to")));

  // Many calls in flight at once all come back, each with its own id.
  std::set<int> ids;
  // Sends 200 commands before reading a single reply. Even ids are echoed directly and odd ones
  // are answered from another thread, so replies may come in a different order. Ids from 100 up
  // stay clear of the ones `call` has used.
  for (int id = 100; id < 300; ++id) {
    ASSERT_FALSE(ws.send(Json{{"id", id}, {"cmd", id % 2 ? "later" : "echo"}, {"args", {{"id", id}}}}.dump()));
    ids.insert(id);
  }
  while (!ids.empty()) {
    auto m = ws.read();
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ((*m)["ok"], true);
    // Erasing gives 1 just the first time an id is seen, so a repeated or unknown id fails here.
    EXPECT_EQ(ids.erase((*m)["id"].get<int>()), 1u);
  }
  EXPECT_TRUE(ws.events_seen.empty());
  EXPECT_EQ(till.setup_calls(), 1);
}

TEST(BrowserServer, MalformedFramesGetAnErrorAndTheSessionStaysOpen) {
  Till till;
  WsClient ws;
  ASSERT_FALSE(ws.open(till));
  struct Case {
    std::string frame;
    bool binary;
  };
  // Besides text that is no command object, the cases cover an absent or non-numeric id, an absent
  // or non-string `cmd`, and an array for `args`. The last frame would be a valid command as text
  // and is refused because it is binary.
  for (const auto& c : std::vector<Case>{{"not json", false},
                                         {"[1,2]", false},
                                         {"42", false},
                                         {R"({"cmd":"echo","args":{}})", false},
                                         {R"({"id":"1","cmd":"echo","args":{}})", false},
                                         {R"({"id":1,"args":{}})", false},
                                         {R"({"id":1,"cmd":7,"args":{}})", false},
                                         {R"({"id":1,"cmd":"echo","args":[1]})", false},
                                         {R"({"id":1,"cmd":"echo","args":{}})", true}}) {
    SCOPED_TRACE(c.frame);
    ASSERT_FALSE(ws.send(c.frame, c.binary));
    auto m = ws.read();
    ASSERT_TRUE(m.ok()) << m.error();
    // The id in the error is null even where the frame had a usable id of 1.
    EXPECT_EQ(*m, error_reply(nullptr, "malformed command message"));
  }
  EXPECT_EQ(ws.call("echo", {{"still", "here"}}), ok_reply(1, {{"still", "here"}}));
}

// Nesting past the limit is refused before anything is built from it (100000 levels once took the
// process down), on both paths; the connection and the till carry on.
TEST(BrowserServer, DeeplyNestedCommandsAreRefusedAndTheTillCarriesOn) {
  Till till;
  // This is 200000 bytes, far below the default message limit, so the refusal is about depth and
  // not size.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const std::string too_deep = "JSON is nested too deeply (more than 128 levels)";

  for (const std::string& body : {R"({"cmd":"echo","args":{"a":)" + nested + "}}", nested}) {
    auto r = post_invoke(till, body, till.token());
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.res.result(), http::status::bad_request);
    EXPECT_EQ(r.json(), Json({{"ok", false}, {"error", too_deep}}));
  }
  auto after = post_invoke(till, R"({"cmd":"echo","args":{"n":1}})", till.token());
  ASSERT_FALSE(after.ec) << after.ec.message();
  EXPECT_EQ(after.json(), Json({{"ok", true}, {"value", {{"n", 1}}}}));

  WsClient ws;
  ASSERT_FALSE(ws.open(till));
  // Answered by its id, so the page's call does not wait forever.
  ASSERT_FALSE(ws.send(R"({"id":41,"cmd":"echo","args":{"a":)" + nested + "}}"));
  auto m = ws.read();
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(*m, error_reply(41, too_deep));
  // Without an id at the top level it goes back like any message that names no call.
  ASSERT_FALSE(ws.send(nested));
  m = ws.read();
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(*m, error_reply(nullptr, too_deep));
  EXPECT_EQ(ws.call("echo", {{"still", "here"}}), ok_reply(1, {{"still", "here"}}));
}

TEST(BrowserServer, EventsReachTheListeningPage) {
  Till till;
  WsClient listener, other;
  ASSERT_FALSE(listener.open(till));
  ASSERT_FALSE(other.open(till));
  Json r = listener.call("plugin:event|listen", {{"event", "till://ping"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The listen command returns the listener's id. The same id comes back in each event for it and
  // is what unlisten takes.
  const auto listen_id = r["value"].get<std::uint64_t>();

  std::thread([&] { EXPECT_TRUE(till.app().emit("till://ping", {{"n", 1}}).ok()); }).join();
  auto ev = listener.read();
  ASSERT_TRUE(ev.ok()) << ev.error();
  EXPECT_EQ(*ev, (Json{{"type", "event"}, {"event", "till://ping"}, {"id", listen_id}, {"payload", {{"n", 1}}}}));

  // A page may emit too; the event reaches the listener, not the page that did not listen.
  EXPECT_EQ(other.call("plugin:event|emit", {{"event", "till://ping"}, {"payload", "from a page"}}),
            ok_reply(1, nullptr));
  ev = listener.read();
  ASSERT_TRUE(ev.ok()) << ev.error();
  EXPECT_EQ((*ev)["payload"], "from a page");
  // The echo works as a barrier. Messages on one connection arrive in order, so an event sent to
  // this page earlier would have been read before this reply and kept in `events_seen`.
  EXPECT_EQ(other.call("echo"), ok_reply(2, Json::object()));
  EXPECT_TRUE(other.events_seen.empty());

  // After unlisten and after a page closes, emitting still works and reaches nobody.
  EXPECT_EQ(listener.call("plugin:event|unlisten", {{"event", "till://ping"}, {"eventId", listen_id}})["ok"], false)
      << "this test's permissions grant listen and emit only";
  // Since unlisten was refused, the page closes while it is still listening, and the emit below
  // has to cope with a listener whose page has gone.
  EXPECT_FALSE(listener.close());
  EXPECT_TRUE(till.app().emit("till://ping", {{"n", 2}}).ok());
  EXPECT_EQ(other.call("echo"), ok_reply(3, Json::object()));
  EXPECT_TRUE(other.events_seen.empty());
}

TEST(BrowserServer, LargeMessagesPassAndOversizedOnesCloseOnlyThatSession) {
  shell::browser::Options options;
  options.max_message = 4 * 1024 * 1024;
  Till till(options);
  WsClient ws;
  ASSERT_FALSE(ws.open(till));
  // With the limit at 4 MiB, 3 MiB plus the JSON around it fits and the 5 MiB message further down
  // does not.
  const std::string big(3 * 1024 * 1024, 'r');
  EXPECT_EQ(ws.call("echo", {{"rows", big}}), ok_reply(1, {{"rows", big}}));

  // The server may close the session before the whole frame is written, so the send itself can fail.
  (void)ws.send(Json{{"id", 2}, {"cmd", "echo"}, {"args", {{"rows", std::string(5 * 1024 * 1024, 'x')}}}}.dump());
  auto m = ws.read();
  EXPECT_FALSE(m.ok()) << "an oversized frame ends the session";

  WsClient again;
  ASSERT_FALSE(again.open(till));
  EXPECT_EQ(again.call("echo"), ok_reply(1, Json::object()));
}

TEST(BrowserServer, APageThatStopsReadingIsClosedWhenItsQueueOverflows) {
  shell::browser::Options options;
  options.max_queued = 8;
  Till till(options);
  WsClient slow;
  ASSERT_FALSE(slow.open(till));
  ASSERT_EQ(slow.call("plugin:event|listen", {{"event", "till://flood"}})["ok"], true);

  // Far more than the socket buffers hold while the page reads nothing.
  const int sent = 400;
  const std::string chunk(64 * 1024, 'f');
  // The emits have to keep succeeding after the page has been dropped, since losing a listener is
  // no error for the sender.
  for (int i = 0; i < sent; ++i) ASSERT_TRUE(till.app().emit("till://flood", chunk).ok());

  int received = 0;
  for (;;) {
    auto m = slow.read();
    if (!m) {
      // `read` passes on just the error's text, so the timeout is recognised by its message. A
      // timeout would mean that the page was left hanging and not closed.
      EXPECT_NE(m.error(), error_code(net::error::timed_out).message()) << "the connection was not closed";
      break;
    }
    ++received;
  }
  EXPECT_LT(received, sent);

  // Other pages are unaffected.
  WsClient fresh;
  ASSERT_FALSE(fresh.open(till));
  EXPECT_EQ(fresh.call("echo"), ok_reply(1, Json::object()));
}

TEST(BrowserServer, ListensOnlyOnLoopback127001) {
  Till till;
  net::io_context ioc;
  tcp::socket ok(ioc), other(ioc);
  EXPECT_FALSE(connect(ioc, ok, till.port(), "127.0.0.1"));
  EXPECT_TRUE(connect(ioc, other, till.port(), "127.0.0.2"));
}

// ---- lifetime ----

TEST(BrowserServer, RequestExitFromAnotherThreadEndsTheLoopWithItsCode) {
  Till till;
  WsClient ws;
  ASSERT_FALSE(ws.open(till));
  EXPECT_EQ(ws.call("echo"), ok_reply(1, Json::object()));
  std::thread([&] { till.app().request_exit(7); }).join();
  // This also makes sure that `serve` has returned before the port is tried again below. If the
  // deadline passes there is no code, and the comparison with 7 fails.
  EXPECT_EQ(till.wait_exit(), 7);
  // The page was told goodbye, and nothing listens any more.
  EXPECT_FALSE(ws.read().ok());
  net::io_context ioc;
  tcp::socket socket(ioc);
  EXPECT_TRUE(connect(ioc, socket, till.port()));
}

TEST(BrowserServer, FailedBindAndFailedSetupReturnOne) {
  shell::log::set_level(spdlog::level::off);
  net::io_context ioc;
  // Binding to port 0 takes a free port and keeps it occupied for the whole test, so the first
  // case meets a port that is really in use.
  tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  const auto port = taken.local_endpoint().port();

  TestAssets assets;
  struct Case {
    std::string what;
    std::uint16_t port;
    bool setup_fails;
  };
  for (const auto& c : std::vector<Case>{{"port taken", port, false}, {"set-up fails", 0, true}}) {
    SCOPED_TRACE(c.what);
    shell::App app(test_context(assets));
    shell::Dispatcher dispatcher(app);
    int setup_calls = 0;
    bool announced = false;
    shell::browser::Options options;
    options.announce = [&](const std::string&) { announced = true; };
    // Runs directly on the test's thread, because in both cases `serve` returns by itself and
    // nobody has to request an exit.
    int code = shell::browser::serve(
        app, dispatcher,
        [&](shell::App&) -> shell::Result<void> {
          ++setup_calls;
          if (c.setup_fails) return shell::err("no database");
          return {};
        },
        c.port, options);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(announced);
    // The counts pin down the order inside `serve`: the port is bound before set-up runs, so
    // set-up is not called when the port is taken. The address is announced after set-up has
    // succeeded.
    EXPECT_EQ(setup_calls, c.setup_fails ? 1 : 0);
  }
}

}  // namespace

// A till that starts again on the port it had: its pages trade the old token for the new one,
// and only a token of the start just before counts.
TEST(BrowserResume, APageOfThePreviousStartGetsTheNewTokenAndNobodyElseDoes) {
  // `mkdtemp` writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/till-resume-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const char* was = std::getenv("TILL_CONFIG_DIR");
  // Copied because the pointer from `getenv` may no longer be valid once `setenv` has run.
  // Afterwards `was` just tells whether the variable was set at all.
  const std::string kept = was ? was : "";
  ::setenv("TILL_CONFIG_DIR", tmpl, 1);
  auto resume = [](const Till& till, const std::string& token, std::optional<std::string> origin = std::nullopt) {
    auto req = request(http::verb::post, "/__till/resume", till.host());
    req.set("x-till-token", token);
    if (origin) req.set(http::field::origin, *origin);
    return send(till.port(), std::move(req));
  };
  std::uint16_t port = 0;
  std::string first_token, second_token, third_token;
  {
    // Each till lives in its own block. Leaving the block stops it and joins its thread, which
    // frees the port so that the next one can bind it again.
    Till first;
    port = first.port();
    first_token = first.token();
    EXPECT_EQ(resume(first, first.token()).res.result_int(), 403u) << "nothing before the first start";
  }
  {
    Till second({}, port);
    ASSERT_EQ(second.port(), port);
    second_token = second.token();
    ASSERT_NE(second_token, first_token);
    // The old token opens nothing by itself...
    WsClient old;
    EXPECT_TRUE(old.open(port, "/__till/ipc?token=" + first_token, second.host()));
    EXPECT_EQ(old.status(), 403u);
    // ...but it is traded for the new one, from the till's own page only.
    auto r = resume(second, first_token, "http://" + second.host());
    ASSERT_EQ(r.res.result_int(), 200u) << r.res.body();
    EXPECT_EQ(r.json()["token"], second_token);
    EXPECT_EQ(resume(second, first_token, std::string("http://evil.example")).res.result_int(), 403u);
    EXPECT_EQ(resume(second, std::string(64, 'a')).res.result_int(), 403u);
    EXPECT_EQ(resume(second, second_token).res.result_int(), 403u) << "the current token is no previous one";
    WsClient fresh;
    EXPECT_FALSE(fresh.open(port, "/__till/ipc?token=" + second_token, second.host()));
  }
  {
    Till third({}, port);
    third_token = third.token();
    EXPECT_EQ(resume(third, first_token).res.result_int(), 403u) << "two starts ago";
    // No Origin is sent here, and the trade still works: as with other calls, an absent Origin is
    // accepted and a foreign one is not.
    EXPECT_EQ(resume(third, second_token).res.result_int(), 200u);
  }
  // The folder keeps no token, only the digest of the last start's.
  const std::string saved = [&] {
    std::ifstream in(std::string(tmpl) + "/browser-session");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  // The file is one line with the port, a space, the hex SHA-256 of the latest token and a
  // newline. It is read after the third till has stopped, so it has to outlast the till that wrote
  // it.
  EXPECT_EQ(saved, std::to_string(port) + " " + shell::browser::sha256_hex(third_token) + "\n");
  EXPECT_EQ(saved.find(third_token), std::string::npos);
  if (was)
    ::setenv("TILL_CONFIG_DIR", kept.c_str(), 1);
  else
    ::unsetenv("TILL_CONFIG_DIR");
  std::filesystem::remove_all(tmpl);
}

#include "browser_server.hpp"

#include <signal.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "access.hpp"
#include "shell/builder.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/log.hpp"

namespace shell::browser {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

constexpr std::string_view kIpcPath = "/__till/ipc";
constexpr std::string_view kInvokePath = "/__till/invoke";
constexpr std::string_view kTokenHeader = "x-till-token";
// A page of this till's previous start (same port) trades its old token for the new one here.
constexpr std::string_view kResumePath = "/__till/resume";
constexpr const char* kMalformed = "malformed command message";
constexpr const char* kShuttingDown = "the till is shutting down";
constexpr const char* kServerName = "kavrel-till";
constexpr auto kWsHandshake = std::chrono::seconds(30);

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- connection book-keeping, so that exit can close every connection and wait for them ----

class Connection {
 public:
  virtual ~Connection() = default;
  // Asks the connection to end (a WebSocket says goodbye with a close frame).
  virtual void end_politely() = 0;
  // Drops the socket at once.
  virtual void end_now() = 0;
};

struct Shared {
  Shared(App& a, Dispatcher& d, Options o, Access acc)
      : app(a), dispatcher(d), options(std::move(o)), access(std::move(acc)), log(log::get("shell::browser")) {}

  App& app;
  Dispatcher& dispatcher;
  const Options options;
  Access access;
  std::shared_ptr<spdlog::logger> log;

  bool stopping() const {
    std::lock_guard lock(mutex);
    return stopping_;
  }

  // 0 when the server is stopping: the connection then ends at once.
  std::uint64_t add(std::weak_ptr<Connection> c) {
    std::lock_guard lock(mutex);
    if (stopping_) return 0;
    auto id = next_id++;
    live.emplace(id, std::move(c));
    return id;
  }

  void remove(std::uint64_t id) {
    if (!id) return;
    {
      std::lock_guard lock(mutex);
      live.erase(id);
    }
    cv.notify_all();
  }

  std::vector<std::shared_ptr<Connection>> stop() {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(mutex);
    stopping_ = true;
    for (auto& [id, w] : live)
      if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
  }

  std::vector<std::shared_ptr<Connection>> open_connections() {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(mutex);
    for (auto& [id, w] : live)
      if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
  }

  // True when every connection has ended within the time.
  bool wait_all_ended(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, within, [&] { return live.empty(); });
  }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return live.size();
  }

 private:
  mutable std::mutex mutex;
  std::condition_variable cv;
  bool stopping_ = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::weak_ptr<Connection>> live;
};

// Removes the connection from the book when it is destroyed.
class Registration {
 public:
  explicit Registration(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  ~Registration() { shared_->remove(id_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  bool enter(std::weak_ptr<Connection> c) {
    id_ = shared_->add(std::move(c));
    return id_ != 0;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
};

std::string reply_json(const Json& id, const Result<Json>& r) {
  Json msg = {{"type", "reply"}, {"id", id}, {"ok", r.ok()}};
  if (r.ok())
    msg["value"] = r.value();
  else
    msg["error"] = r.error();
  return dump(msg);
}

// ---- WebSocket: one page (browser tab) ----

class WsSession : public Page, public Connection {
 public:
  WsSession(tcp::socket&& socket, std::shared_ptr<Shared> shared)
      : ws_(std::move(socket)), executor_(ws_.get_executor()), shared_(std::move(shared)), registration_(shared_) {}

  void run(http::request<http::string_body> req) {
    if (!registration_.enter(self())) return;  // exit has begun: the socket closes with us
    // No idle pings: on loopback a browser that goes away closes its socket with it, and the
    // answers to pings come from the browser's network process, not from the page, so they would
    // tell us nothing about a stuck tab. (A timer per read also costs round-trip time.)
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
    t.handshake_timeout = kWsHandshake;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(shared_->options.max_message);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, self()));
  }

  bool post(const std::string& message_json) override {
    if (closed_.load()) return false;
    auto msg = std::make_shared<const std::string>(message_json);
    net::dispatch(executor_, [s = self(), msg]() mutable { s->enqueue(std::move(msg)); });
    return true;
  }

  void end_politely() override {
    net::post(executor_, [s = self()] {
      if (!s->attached_ || s->closed_.exchange(true)) return s->drop();
      s->ws_.async_close(websocket::close_code::going_away, [s](error_code) {
        // Whatever the outcome, the pending read ends the session.
      });
    });
  }

  void end_now() override {
    net::post(executor_, [s = self()] { s->drop(); });
  }

 private:
  std::shared_ptr<WsSession> self() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

  void on_accept(error_code ec) {
    if (ec) {
      // The handshake failed (the peer went away or sent no valid upgrade): nothing to clean up.
      shared_->log->debug("browser mode: WebSocket handshake failed: {}", ec.message());
      return;
    }
    attached_ = true;
    shared_->app.events().attach(shared_from_this());
    do_read();
  }

  void do_read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, self())); }

  void on_read(error_code ec, std::size_t) {
    if (ec) {
      // closed: the page said goodbye; operation_aborted: we dropped it; message_too_big: Beast has
      // already closed with 1009; anything else: the peer went away. All end the session.
      if (ec != websocket::error::closed && ec != net::error::operation_aborted)
        shared_->log->debug("browser mode: page connection ended: {}", ec.message());
      return finish();
    }
    if (!ws_.got_text()) {
      post(reply_json(nullptr, Result<Json>(err(kMalformed))));
    } else {
      auto data = buffer_.cdata();
      handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer_.consume(buffer_.size());
    do_read();
  }

  void handle(std::string_view text) {
    auto parsed = parse_json(text);
    if (is_too_deep(parsed)) {
      // Answered by its id when the top level gives one, so the page's call does not hang.
      shared_->log->warn("browser mode: a page command was refused: {}", parsed.error());
      Json top = json_top_level_scalars(text);
      auto id = top.find("id");
      Json reply_id = id != top.end() && id->is_number() ? *id : Json(nullptr);
      post(reply_json(reply_id, Result<Json>(err(parsed.error()))));
      return;
    }
    Json msg = parsed ? std::move(parsed).value() : Json();
    const Json* id = nullptr;
    const Json* cmd = nullptr;
    const Json* args = nullptr;
    if (msg.is_object()) {
      if (auto it = msg.find("id"); it != msg.end() && it->is_number()) id = &*it;
      if (auto it = msg.find("cmd"); it != msg.end() && it->is_string()) cmd = &*it;
      if (auto it = msg.find("args"); it != msg.end()) args = &*it;
    }
    if (!id || !cmd || (args && !args->is_object())) {
      post(reply_json(nullptr, Result<Json>(err(kMalformed))));
      return;
    }
    if (shared_->stopping()) {
      post(reply_json(*id, Result<Json>(err(kShuttingDown))));
      return;
    }
    Invoke call;
    call.cmd = cmd->get<std::string>();
    call.args = args ? *args : Json::object();
    // A page that carries the token is the till's own page: window "main" with local content.
    call.caller = Caller{"main", true, shared_from_this()};
    call.reply = [page = weak_from_this(), id = *id](Result<Json> r) {
      if (auto p = page.lock()) p->post(reply_json(id, r));
    };
    shared_->dispatcher.dispatch(std::move(call));
  }

  void enqueue(std::shared_ptr<const std::string> msg) {
    if (closed_.load()) return;
    if (queue_.size() >= shared_->options.max_queued) {
      shared_->log->warn("browser mode: a page stopped reading its messages ({} waiting); its connection is closed",
                         queue_.size());
      return drop();
    }
    queue_.push_back(std::move(msg));
    if (queue_.size() == 1) do_write();
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), beast::bind_front_handler(&WsSession::on_write, self()));
  }

  void on_write(error_code ec, std::size_t) {
    if (ec) {
      // The connection is gone; the pending read sees it too and ends the session.
      closed_.store(true);
      return;
    }
    queue_.pop_front();
    if (!queue_.empty() && !closed_.load()) do_write();
  }

  void drop() {
    closed_.store(true);
    // Closing the socket completes the pending operations with operation_aborted.
    beast::get_lowest_layer(ws_).close();
  }

  void finish() {
    closed_.store(true);
    if (attached_) shared_->app.events().detach(this);
    attached_ = false;
  }

  websocket::stream<beast::tcp_stream> ws_;
  net::any_io_executor executor_;  // the session's strand, safe to use from any thread
  std::shared_ptr<Shared> shared_;
  Registration registration_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::atomic<bool> closed_{false};
  bool attached_ = false;
};

// ---- HTTP: assets, the WebSocket upgrade, and POST /__till/invoke ----

http::message_generator json_response(http::status status, unsigned version, bool keep_alive, std::string body) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::server, kServerName);
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(keep_alive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

http::message_generator error_response(http::status status, unsigned version, bool keep_alive, std::string_view error,
                                       std::string_view message) {
  return json_response(status, version, keep_alive, dump(Json{{"error", error}, {"message", message}}));
}

http::message_generator forbidden(unsigned version, std::string_view message) {
  // A refused request gets no second chance on the same connection.
  return error_response(http::status::forbidden, version, false, "forbidden", message);
}

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        shared_(std::move(shared)),
        registration_(shared_) {}

  void run() {
    if (!registration_.enter(shared_from_this())) return;
    net::dispatch(executor_, beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

  void end_politely() override { end_now(); }
  void end_now() override {
    net::post(executor_, [s = shared_from_this()] { s->stream_.close(); });
  }

 private:
  // The header is judged first, so a refused request never gets to send its (up to 16 MiB) body.
  void do_read() {
    parser_.emplace();
    parser_->body_limit(shared_->options.max_message);
    stream_.expires_after(shared_->options.http_idle);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  // True when the read ended the request (an answer is on its way or the connection is done).
  bool read_failed(error_code ec) {
    if (!ec) return false;
    if (ec == http::error::end_of_stream) {
      close_send();
    } else if (ec == http::error::body_limit || ec == http::error::header_limit) {
      send(error_response(http::status::payload_too_large, 11, false, "too_large",
                          "the request is larger than the till accepts"));
    } else if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
      send(error_response(http::status::bad_request, 11, false, "bad_request", "malformed HTTP request"));
    } else if (ec != beast::error::timeout && ec != net::error::operation_aborted) {
      // timeout: an idle keep-alive connection; operation_aborted: exit closed it; else the peer went away.
      shared_->log->debug("browser mode: connection ended: {}", ec.message());
    }
    return true;
  }

  void on_header(error_code ec, std::size_t) {
    if (read_failed(ec)) return;
    if (auto refusal = refuse(parser_->get())) return send(std::move(*refusal));
    const auto& req = parser_->get();
    if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      // Tools such as curl wait for this before they send a larger body.
      http::response<http::empty_body> go_on{http::status::continue_, req.version()};
      stream_.expires_after(shared_->options.http_idle);
      return beast::async_write(stream_, http::message_generator(std::move(go_on)),
                                beast::bind_front_handler(&HttpSession::on_continue, shared_from_this()));
    }
    read_body();
  }

  void on_continue(error_code ec, std::size_t) {
    if (ec) return;  // the peer went away
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return handle(parser_->release());
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(error_code ec, std::size_t) {
    if (read_failed(ec)) return;
    handle(parser_->release());
  }

  // The answer for a request that is not let through; none when it may go on. Refusals close the
  // connection (an unread body may follow them).
  std::optional<http::message_generator> refuse(const http::request_parser<http::string_body>::value_type& req) {
    const unsigned v = req.version();
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target_path(target);
    const auto& access = shared_->access;

    if (!access.host_ok(req[http::field::host]))
      return forbidden(v, "the till answers only requests addressed to 127.0.0.1:" + std::to_string(access.port) +
                              " or localhost:" + std::to_string(access.port));

    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end())
      origin = std::string_view(it->value().data(), it->value().size());

    if (path == kIpcPath) {
      if (!access.origin_ok(origin)) return forbidden(v, "calls are accepted only from the till's own page");
      auto token = query_value(target, "token");
      if (!token || !access.token_ok(*token))
        return forbidden(v, "a valid token is needed: open the address the till printed when it started");
      if (!websocket::is_upgrade(req))
        return error_response(http::status::upgrade_required, v, false, "upgrade_required",
                              "this address takes a WebSocket connection");
      if (shared_->stopping())
        return error_response(http::status::service_unavailable, v, false, "unavailable", kShuttingDown);
      return std::nullopt;
    }
    if (websocket::is_upgrade(req))
      return error_response(http::status::not_found, v, false, "not_found", "no WebSocket is served here");

    if (path == kResumePath) {
      if (req.method() != http::verb::post) return method_not_allowed(v, "POST");
      if (!access.origin_ok(origin)) return forbidden(v, "calls are accepted only from the till's own page");
      auto it = req.find(kTokenHeader);
      if (it == req.end() || !access.resume_ok(std::string_view(it->value().data(), it->value().size())))
        return forbidden(v, "only a page of this till's previous start can resume: open the address the till printed");
      return std::nullopt;
    }

    if (path == kInvokePath) {
      if (req.method() != http::verb::post) return method_not_allowed(v, "POST");
      if (!access.origin_ok(origin)) return forbidden(v, "calls are accepted only from the till's own page");
      auto it = req.find(kTokenHeader);
      if (it == req.end() || !access.token_ok(std::string_view(it->value().data(), it->value().size())))
        return forbidden(v, "a valid x-till-token header is needed");
      return std::nullopt;
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) return method_not_allowed(v, "GET, HEAD");
    return std::nullopt;
  }

  // A request that refuse() let through.
  void handle(http::request<http::string_body> req) {
    const std::string_view path = target_path(std::string_view(req.target().data(), req.target().size()));
    if (path == kIpcPath) {
      std::make_shared<WsSession>(stream_.release_socket(), shared_)->run(std::move(req));
      return;
    }
    if (path == kInvokePath) return invoke(std::move(req));
    if (path == kResumePath) {
      shared_->log->info("browser mode: a page of the previous start resumed with this start's token");
      return send(json_response(http::status::ok, req.version(), false, dump(Json{{"token", shared_->access.token}})));
    }
    send(asset(req, path));
  }

  static http::message_generator method_not_allowed(unsigned v, const char* allow) {
    http::response<http::string_body> res{http::status::method_not_allowed, v};
    res.set(http::field::server, kServerName);
    res.set(http::field::allow, allow);
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(false);
    res.body() = dump(Json{{"error", "method_not_allowed"}, {"message", std::string("allowed here: ") + allow}});
    res.prepare_payload();
    return res;
  }

  http::message_generator asset(const http::request<http::string_body>& req, std::string_view path) {
    auto served = shared_->app.context().assets.serve(path);
    if (!served) {
      shared_->log->error("browser mode: {}", served.error());
      return error_response(http::status::not_found, req.version(), req.keep_alive(), "not_found",
                            "the page is missing from this build");
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, served->mime);
    res.set("Content-Security-Policy", content_security_policy());
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    // The entry page names the hashed bundles of this build, so it is always asked again.
    if (served->key == "/index.html") res.set(http::field::cache_control, "no-cache");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.content_length(served->body.size());
    } else {
      res.body() = std::move(served->body);
      res.prepare_payload();
    }
    return res;
  }

  void invoke(http::request<http::string_body> req) {
    const unsigned v = req.version();
    const bool keep = req.keep_alive();
    auto parsed = parse_json(req.body());
    if (is_too_deep(parsed)) {
      shared_->log->warn("browser mode: a page command was refused: {}", parsed.error());
      return send(
          json_response(http::status::bad_request, v, keep, dump(Json{{"ok", false}, {"error", parsed.error()}})));
    }
    Json body = parsed ? std::move(parsed).value() : Json();
    const Json* cmd = nullptr;
    const Json* args = nullptr;
    if (body.is_object()) {
      if (auto it = body.find("cmd"); it != body.end() && it->is_string()) cmd = &*it;
      if (auto it = body.find("args"); it != body.end()) args = &*it;
    }
    if (!cmd || (args && !args->is_object()))
      return send(json_response(http::status::bad_request, v, keep, dump(Json{{"ok", false}, {"error", kMalformed}})));
    if (shared_->stopping())
      return send(json_response(http::status::service_unavailable, v, false,
                                dump(Json{{"ok", false}, {"error", kShuttingDown}})));
    Invoke call;
    call.cmd = cmd->get<std::string>();
    call.args = args ? *args : Json::object();
    call.caller = Caller{"main", true, nullptr};
    call.reply = [s = shared_from_this(), v, keep](Result<Json> r) {
      Json out = {{"ok", r.ok()}};
      if (r.ok())
        out["value"] = r.value();
      else
        out["error"] = r.error();
      net::post(s->executor_, [s, v, keep, text = dump(out)]() mutable {
        s->send(json_response(http::status::ok, v, keep, std::move(text)));
      });
    };
    shared_->dispatcher.dispatch(std::move(call));
  }

  void send(http::message_generator msg) {
    const bool keep = msg.keep_alive();
    // A client that never takes its response is dropped after the idle time.
    stream_.expires_after(shared_->options.http_idle);
    beast::async_write(stream_, std::move(msg),
                       beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), keep));
  }

  void on_write(bool keep_alive, error_code ec, std::size_t) {
    if (ec) return;  // the peer went away mid-response: nothing more to say to it
    if (!keep_alive) return close_send();
    do_read();
  }

  void close_send() {
    error_code ec;
    // May fail when the peer has already gone; the socket closes with the session either way.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  net::any_io_executor executor_;
  std::shared_ptr<Shared> shared_;
  Registration registration_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// ---- accepting connections ----

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::any_io_executor ex, std::shared_ptr<Shared> shared)
      : ex_(ex), acceptor_(net::make_strand(ex)), retry_(acceptor_.get_executor()), shared_(std::move(shared)) {}

  // Loopback only: the till never listens on another address.
  Result<std::uint16_t> listen(std::uint16_t port) {
    const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
    error_code ec;
    if (acceptor_.open(ep.protocol(), ec); ec) return err(ec.message());
    if (acceptor_.set_option(net::socket_base::reuse_address(true), ec); ec) return err(ec.message());
    if (acceptor_.bind(ep, ec); ec) return err(ec.message());
    if (acceptor_.listen(net::socket_base::max_listen_connections, ec); ec) return err(ec.message());
    auto local = acceptor_.local_endpoint(ec);
    if (ec) return err(ec.message());
    return local.port();
  }

  void start() {
    net::dispatch(acceptor_.get_executor(), beast::bind_front_handler(&Listener::do_accept, shared_from_this()));
  }

  // Returns once the acceptor is closed (or after a generous bound if the pool is stuck).
  void stop() {
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    net::post(acceptor_.get_executor(), [s = shared_from_this(), closed] {
      error_code ec;
      s->acceptor_.close(ec);  // already closed is fine
      s->retry_.cancel();
      closed->set_value();
    });
    done.wait_for(std::chrono::seconds(5));
  }

  void close_now() {
    error_code ec;
    acceptor_.close(ec);  // before start(): nothing else uses the acceptor yet
  }

 private:
  void do_accept() {
    // Each connection gets a strand of its own on the shared pool.
    net::any_io_executor strand = net::make_strand(ex_);
    acceptor_.async_accept(strand, beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }

  void on_accept(error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;  // stopped
    if (ec) {
      // Out of descriptors or a connection reset before we took it: try again shortly.
      shared_->log->warn("browser mode: accepting a connection failed: {}", ec.message());
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([s = shared_from_this()](error_code wait_ec) {
        if (!wait_ec) s->do_accept();  // else stopped
      });
      return;
    }
    // Replies are small and awaited one by one: send them at once rather than batch them.
    error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);  // a failure only costs latency
    std::make_shared<HttpSession>(std::move(socket), shared_)->run();
    do_accept();
  }

  net::any_io_executor ex_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
};

// ---- the main thread: tasks from App::run_on_main until request_exit ----

class MainLoop {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;  // the loop has ended: nobody will run it
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

  void request_exit(int code) {
    {
      std::lock_guard lock(mutex_);
      if (!code_) code_ = code;
    }
    cv_.notify_one();
  }

  int run(spdlog::logger& log) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return code_.has_value() || !tasks_.empty(); });
        if (code_) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        log.error("browser mode: a main-thread task failed: {}", e.what());
      }
    }
    std::deque<std::function<void()>> left;
    int code;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      left.swap(tasks_);
      code = *code_;
    }
    return code;  // tasks still queued are dropped outside the lock
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> code_;
  bool done_ = false;
};

void announce_on_stdout(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

std::string browser_url(std::uint16_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
}

std::string address_line(std::uint16_t port, const std::string& token) {
  return browser_address_line(browser_url(port, token));
}

int serve(App& app, Dispatcher& dispatcher, const std::function<Result<void>(App&)>& setup, std::uint16_t port,
          Options options) {
  auto log = log::get("shell::browser");
  auto token = random_token();
  if (!token) {
    log->error("browser mode: {}", token.error());
    return 1;
  }
  if (!options.announce) options.announce = announce_on_stdout;
  if (!options.max_queued) options.max_queued = 1;

  auto shared = std::make_shared<Shared>(app, dispatcher, options, Access{port, std::move(token).value(), {}});
  auto listener = std::make_shared<Listener>(app.runtime().executor(), shared);
  auto bound = listener->listen(port);
  if (!bound) {
    log->error("browser mode: cannot listen on 127.0.0.1:{}: {}", port, bound.error());
    listener->close_now();
    return 1;
  }
  shared->access.port = *bound;  // before start(): no connection reads it yet
  // Pages of the previous start on this port may trade their token for this one (kResumePath).
  if (auto dir = app.config_dir(); dir && std::filesystem::is_directory(*dir))
    shared->access.previous_digest = take_previous_digest(*dir / "browser-session", *bound, shared->access.token);

  auto loop = std::make_shared<MainLoop>();
  app.set_main_poster([loop](std::function<void()> fn) { loop->post(std::move(fn)); });
  app.set_exit_handler([loop](int code) { loop->request_exit(code); });

  if (setup) {
    Result<void> r;
    try {
      r = setup(app);
    } catch (const std::exception& e) {
      r = err(std::string("set-up threw: ") + e.what());
    }
    if (!r) {
      log->error("browser mode: set-up failed: {}", r.error());
      listener->close_now();
      return 1;
    }
  }

  // A termination signal still ends the process the way it always did, only after the log is
  // written out: a raw handler could not flush safely, this one runs on the runtime's threads.
  net::signal_set signals(app.runtime().executor());
  for (int s : {SIGINT, SIGTERM}) {
    // One the till was started to ignore (nohup, a background job) stays ignored.
    struct sigaction was {};
    if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    error_code ignored;  // not watched then: the signal keeps its default action
    signals.add(s, ignored);
  }
  signals.async_wait([log](error_code ec, int signal) {
    if (ec) return;  // cancelled: serve() is returning
    log->info("browser mode: ending on signal {}", signal);
    log::flush();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  });

  listener->start();
  const std::string url = browser_url(shared->access.port, shared->access.token);
  app.set_browser_url(url);  // a later copy of this user gets it over the single-instance socket
  options.announce(browser_address_line(url));
  const int code = loop->run(*log);
  signals.cancel();

  // Stop taking connections, say goodbye to every page, and wait (bounded) until they are gone so
  // no connection outlives the app and dispatcher it uses.
  listener->stop();
  for (auto& c : shared->stop()) c->end_politely();
  // Short: the whole close has to end the process within two seconds, tasks included.
  if (!shared->wait_all_ended(std::chrono::milliseconds(300))) {
    for (auto& c : shared->open_connections()) c->end_now();
    if (!shared->wait_all_ended(std::chrono::milliseconds(300)))
      log->warn("browser mode: {} connections still open at exit", shared->count());
  }
  return code;
}

}  // namespace shell::browser

namespace shell {

int run_browser(App& app, Dispatcher& dispatcher, const std::function<Result<void>(App&)>& setup, std::uint16_t port) {
  return browser::serve(app, dispatcher, setup, port, browser::Options{});
}

}  // namespace shell

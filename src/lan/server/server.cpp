#include "lan/server/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "lan/mod/catalog.hpp"
#include "lan/mod/pairing.hpp"
#include "lan/server/admission.hpp"
#include "lan/server/routes.hpp"
#include "shell/log.hpp"

namespace lan::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr auto kReadTimeout = 30s;   // the first bytes and TLS, a request's header and body, idle keep-alive
constexpr auto kWriteTimeout = 30s;
constexpr std::size_t kBodyLimit = 1 << 20;
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kWsMessageLimit = 64 * 1024;
constexpr int kMaxPongsQueued = 16;

auto logger() { return shell::log::get("app_lib::lan::server"); }

void close_lowest(beast::tcp_stream& s) { s.socket().close(); }
void close_lowest(beast::ssl_stream<beast::tcp_stream>& s) { s.next_layer().socket().close(); }

awaitable<void> finish(beast::tcp_stream& s) {
  beast::error_code ec;
  s.socket().shutdown(tcp::socket::shutdown_send, ec);  // the peer may be gone already
  co_return;
}

awaitable<void> finish(beast::ssl_stream<beast::tcp_stream>& s) {
  s.next_layer().expires_after(5s);
  co_await s.async_shutdown(kUse);  // a peer that just drops the connection is fine too
}

// --- WebSocket ---------------------------------------------------------------------------------

struct WsConn {
  std::string token;
  std::string device_id;
  int pongs = 0;
  bool reader_done = false;
  bool session_ended = false;
};

template <class Stream>
awaitable<void> ws_reader(std::shared_ptr<LanState> st, websocket::stream<Stream>& ws, std::shared_ptr<WsConn> conn,
                          std::shared_ptr<PhoneSubscription> sub) {
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, kUse);
    if (ec) break;  // closed by the phone, reset, or our own close completing
    if (ws.got_text()) {
      // Every text re-checks the session: an expired, logged-out or removed phone is let go.
      if (std::holds_alternative<ApiError>(check_session(*st, conn->token))) {
        conn->session_ended = true;
        break;
      }
      std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
      if (text.find("\"ping\"") != std::string_view::npos && conn->pongs < kMaxPongsQueued) ++conn->pongs;
    }
    buf.consume(buf.size());
    sub->ring();
  }
  conn->reader_done = true;
  sub->ring();
}

template <class Stream>
awaitable<void> ws_writer(std::shared_ptr<LanState> st, websocket::stream<Stream>& ws, std::shared_ptr<WsConn> conn,
                          std::shared_ptr<PhoneSubscription> sub) {
  ws.text(true);
  SortedJson hello = SortedJson::object();
  hello["type"] = "hello";
  hello["server_id"] = st->server_id;
  {
    std::shared_lock lock(st->catalog_mutex);
    hello["catalog_version"] = st->catalog ? SortedJson(st->catalog->version) : SortedJson(nullptr);
  }
  {
    std::shared_lock lock(st->waiters_version_mutex);
    hello["waiters_version"] = st->waiters_version;
  }
  const std::string hello_text = dump_sorted(hello);
  static const std::string pong = "{\"type\":\"pong\"}";
  bool close_ws = false;
  if (auto [ec, n] = co_await ws.async_write(asio::buffer(hello_text), kUse); ec) {
    close_lowest(ws.next_layer());
    co_return;
  }
  for (;;) {
    while (conn->pongs > 0) {
      --conn->pongs;
      if (auto [ec, n] = co_await ws.async_write(asio::buffer(pong), kUse); ec) {
        close_lowest(ws.next_layer());
        co_return;
      }
    }
    bool lagged = false;
    while (auto item = sub->pop(lagged)) {
      // A phone more than 256 items behind has lost the oldest; it is not told, serving goes on.
      if (item->target && *item->target != conn->device_id) continue;
      if (auto [ec, n] = co_await ws.async_write(asio::buffer(*item->text), kUse); ec) {
        close_lowest(ws.next_layer());
        co_return;
      }
      if (item->target && item->text->find("session_revoked") != std::string::npos) {
        close_ws = true;
        break;
      }
    }
    if (close_ws || conn->reader_done || conn->session_ended || sub->close_requested()) break;
    auto [ec] = co_await sub->wake().async_receive(kUse);
    if (ec) break;
  }
  if (!conn->reader_done || conn->session_ended) {
    // A close frame without a status code; the reader sees the handshake end.
    auto [ec] = co_await ws.async_close(websocket::close_reason(websocket::close_code::none), kUse);
    if (ec) close_lowest(ws.next_layer());
  }
}

template <class Stream>
awaitable<void> run_phone_socket(std::shared_ptr<LanState> st, websocket::stream<Stream> ws, Request req,
                                 WsAccept acc) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = 30s;
  t.idle_timeout = websocket::stream_base::none();  // phones keep their own pings; idle sockets stay
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.read_message_max(kWsMessageLimit);
  if (auto [ec] = co_await ws.async_accept(req, kUse); ec) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto sub = st->phones.subscribe(ex, acc.token, acc.device_id);
  struct Unsubscribe {
    LanState* st;
    PhoneSubscription* sub;
    ~Unsubscribe() { st->phones.unsubscribe(sub); }
  } unsubscribe{st.get(), sub.get()};
  auto conn = std::make_shared<WsConn>(WsConn{acc.token, acc.device_id});
  // A session that ended between the check and the subscription must not stay connected.
  if (std::holds_alternative<ApiError>(check_session(*st, acc.token))) conn->session_ended = true;
  co_await (ws_reader(st, ws, conn, sub) && ws_writer(st, ws, conn, sub));
}

// --- HTTP --------------------------------------------------------------------------------------

template <class Stream>
awaitable<void> drain(Stream& stream) {
  char buf[16384];
  std::size_t total = 0;
  for (;;) {
    beast::get_lowest_layer(stream).expires_after(2s);
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), kUse);
    total += n;
    if (ec || total > 8 * kBodyLimit) break;
  }
}

template <class Stream>
awaitable<void> serve_http(std::shared_ptr<LanState> st, Stream stream, beast::flat_buffer buffer, ClientInfo client) {
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::get_lowest_layer(stream).expires_after(kReadTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
    if (ec == http::error::end_of_stream) break;
    if (ec) {
      // Socket errors and time-outs just end the connection.
      if (ec.category() != http::make_error_code(http::error::need_more).category()) co_return;
      // A request the parser refuses gets a short plain answer, then the connection ends.
      Response res = ec == http::error::body_limit ? text_response(413, "Failed to buffer the request body: length limit exceeded")
                                                   : text_response(400, "Bad request");
      res.keep_alive(false);
      beast::get_lowest_layer(stream).expires_after(kWriteTimeout);
      co_await http::async_write(stream, res, kUse);
      // The phone may still be sending the body it announced; read and drop it for a moment so
      // that it gets to read the answer instead of a reset.
      if (ec == http::error::body_limit) co_await drain(stream);
      break;
    }
    Request req = parser.release();
    Handled h = co_await handle_request(st, req, client);
    if (h.upgrade) {
      beast::get_lowest_layer(stream).expires_never();
      co_await run_phone_socket(st, websocket::stream<Stream>(std::move(stream)), std::move(req), *h.upgrade);
      co_return;
    }
    h.response.version(req.version() == 10 ? 10 : 11);
    h.response.keep_alive(req.keep_alive());
    beast::get_lowest_layer(stream).expires_after(kWriteTimeout);
    auto [wec, wn] = co_await http::async_write(stream, h.response, kUse);
    if (wec) co_return;
    if (!h.response.keep_alive()) break;
  }
  co_await finish(stream);
}

awaitable<void> run_connection(std::shared_ptr<LanState> st, tcp::socket socket, std::shared_ptr<ssl::context> tls,
                               ClientInfo client, std::shared_ptr<Admission> admission, [[maybe_unused]] Ticket ticket) {
  // Until the phone has spoken (its first bytes; with TLS, the finished handshake), a hub near its
  // cap may let the connection go early.
  auto silent = admission->silent(socket);
  beast::tcp_stream stream(std::move(socket));
  silent.moved(stream.socket());
  beast::flat_buffer buffer;
  stream.expires_after(kReadTimeout);
  if (!tls) {
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUse);
    if (ec) co_return;
    buffer.commit(n);
    silent.spoke();
    co_await serve_http(st, std::move(stream), std::move(buffer), std::move(client));
    co_return;
  }
  auto [ec, is_tls] = co_await beast::async_detect_ssl(stream, buffer, kUse);
  if (ec) co_return;
  if (!is_tls) {
    silent.spoke();
    // Plain HTTP on a hub that has its certificate: say so, do not serve it in the clear.
    static const std::string text = "This till speaks HTTPS on this port";
    static const std::string refusal =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    stream.expires_after(kWriteTimeout);
    co_await asio::async_write(stream, asio::buffer(refusal), kUse);
    co_await finish(stream);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(stream), *tls);
  silent.moved(beast::get_lowest_layer(tls_stream).socket());
  auto [hec, used] = co_await tls_stream.async_handshake(ssl::stream_base::server, buffer.data(), kUse);
  if (hec) co_return;  // a refused handshake concerns only this connection
  silent.spoke();
  buffer.consume(used);
  co_await serve_http(st, std::move(tls_stream), std::move(buffer), std::move(client));
}

// Runs `work` every `every`, until the runtime stops.
awaitable<void> repeat(std::chrono::milliseconds every, std::function<void()> work) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    auto [ec] = co_await timer.async_wait(kUse);
    if (ec) co_return;
    work();
  }
}

void log_failure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    logger()->debug("[lan] connection task ended: {}", ex.what());
  } catch (...) {
  }
}

// The acceptors, one per address and all on one port. Touched only on the serve task's strand.
struct Listeners {
  std::shared_ptr<LanState> st;
  std::shared_ptr<ssl::context> tls;
  std::shared_ptr<Admission> admission;
  asio::any_io_executor connections_ex;  // each connection gets a strand of its own on this
  std::uint16_t port = 0;                // as asked for, then as bound first
  std::map<std::string, std::shared_ptr<tcp::acceptor>> open;
  std::set<std::string> failing;  // addresses whose failure is logged already
};

awaitable<void> accept_loop(std::shared_ptr<Listeners> l, std::shared_ptr<tcp::acceptor> acceptor) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto [aec, socket] = co_await acceptor->async_accept(asio::make_strand(l->connections_ex), kUse);
    if (aec == asio::error::operation_aborted || !acceptor->is_open()) break;  // its address went
    if (aec) {
      // Out of descriptors or a connection reset before accept: wait a moment and go on.
      asio::steady_timer pause(ex, 50ms);
      co_await pause.async_wait(kUse);
      continue;
    }
    beast::error_code ignore;
    ClientInfo client{socket.remote_endpoint(ignore).address().to_string()};
    if (l->admission->busy()) l->admission->let_go_silent(std::chrono::steady_clock::now() - kBusySilentWait);
    auto ticket = l->admission->admit(client.address);
    if (!ticket) {
      socket.close(ignore);  // full, or this address holds its share: the phone retries
      continue;
    }
    socket.set_option(asio::socket_base::keep_alive(true), ignore);
    socket.set_option(tcp::no_delay(true), ignore);
    auto sock_ex = socket.get_executor();
    asio::co_spawn(sock_ex,
                   run_connection(l->st, std::move(socket), l->tls, std::move(client), l->admission, std::move(*ticket)),
                   log_failure);
  }
}

// Listens on address:port (port 0: any free one).
std::variant<std::shared_ptr<tcp::acceptor>, beast::error_code> listen_on(const asio::any_io_executor& ex,
                                                                         const std::string& address, std::uint16_t port) {
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return ec;
  tcp::endpoint ep(ip, port);
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(128, ec);
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return ec;
  return acceptor;
}

// Opens what is wanted and not open yet, then closes what is no longer wanted, unless nothing
// wanted is open (then the old ones stay). Returns the first failure.
std::optional<std::string> update_listeners(const std::shared_ptr<Listeners>& l, const asio::any_io_executor& ex,
                                            const std::vector<std::string>& wanted) {
  std::optional<std::string> first_error;
  for (const auto& address : wanted) {
    if (l->open.count(address)) continue;
    auto r = listen_on(ex, address, l->port);
    if (auto* ec = std::get_if<beast::error_code>(&r)) {
      if (!first_error) first_error = ec->message();
      if (l->failing.insert(address).second)
        logger()->warn("[lan] couldn't listen on {} port {}: {}", address, l->port, ec->message());
      continue;
    }
    auto acceptor = std::get<std::shared_ptr<tcp::acceptor>>(std::move(r));
    beast::error_code ignore;
    const auto local = acceptor->local_endpoint(ignore);
    if (l->port == 0) l->port = local.port();  // the first picks the port, the rest take it
    l->failing.erase(address);
    l->open.emplace(address, acceptor);
    logger()->info("[lan] waiter server listening on {}://{}:{}", l->tls ? "https" : "http",
                   local.address().to_string(), local.port());
    asio::co_spawn(ex, accept_loop(l, acceptor), log_failure);
  }
  std::erase_if(l->failing, [&](const std::string& a) { return std::find(wanted.begin(), wanted.end(), a) == wanted.end(); });
  const bool any_wanted_open = std::any_of(wanted.begin(), wanted.end(), [&](const auto& a) { return l->open.count(a) > 0; });
  if (!any_wanted_open) return first_error;
  for (auto it = l->open.begin(); it != l->open.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->first) != wanted.end()) {
      ++it;
      continue;
    }
    beast::error_code ignore;
    it->second->close(ignore);  // its accept loop ends; connections made through it go on
    logger()->info("[lan] waiter server no longer listening on {}", it->first);
    it = l->open.erase(it);
  }
  return first_error;
}

std::vector<std::string> wanted_addresses(const ServeOptions& opt) {
  auto list = opt.addresses ? opt.addresses() : std::vector<std::string>{};
  if (list.empty()) list.push_back("127.0.0.1");
  return list;
}

awaitable<void> serve_task(std::shared_ptr<LanState> st, std::shared_ptr<ssl::context> tls, ServeOptions opt) {
  auto ex = co_await asio::this_coro::executor;  // a strand: the listeners live on it
  auto l = std::make_shared<Listeners>();
  l->st = st;
  l->tls = tls;
  l->admission = std::make_shared<Admission>(opt.max_connections, opt.max_connections_per_address);
  l->connections_ex = opt.executor;
  l->port = opt.port;
  auto error = update_listeners(l, ex, wanted_addresses(opt));
  if (l->open.empty()) {
    std::string text = "Couldn't listen on port " + std::to_string(opt.port) + ": " + error.value_or("no address");
    logger()->error("[lan] {}", text);
    std::unique_lock lock(st->status_mutex);
    st->status.error = text;
    co_return;
  }
  st->bound_port.store(l->port);
  {
    std::unique_lock lock(st->status_mutex);
    st->status.running = true;
    st->status.error.reset();
  }
  restart_advertising(*st);
  peers::start_peer_browse(*st, std::move(opt.browse));
  asio::co_spawn(ex,
                 repeat(opt.janitor_interval,
                        [st] {
                          prune_sessions(*st);
                          st->login_limiter.prune(st->clocks.mono());
                        }),
                 asio::detached);
  // A failed advertisement (no socket yet, a refused description) is tried again whether or not
  // a catalog publication comes.
  asio::co_spawn(ex, repeat(opt.advert_retry_interval, [st] {
                   if (!advertising_live(*st)) restart_advertising(*st);
                 }),
                 asio::detached);

  // Addresses come and go with the network (an interface that gets its address after the start).
  asio::steady_timer timer(ex);
  for (;;) {
    timer.expires_after(opt.address_check_interval);
    auto [ec] = co_await timer.async_wait(kUse);
    if (ec) break;
    update_listeners(l, ex, wanted_addresses(opt));
  }
}

}  // namespace

void serve_waiter_api(std::shared_ptr<LanState> st, std::shared_ptr<ssl::context> tls, ServeOptions opt) {
  auto ex = opt.executor;
  asio::co_spawn(asio::make_strand(ex), serve_task(st, std::move(tls), std::move(opt)), [st](std::exception_ptr e) {
    if (!e) return;
    std::string text = "unknown failure";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
    logger()->error("[lan] server stopped: {}", text);
    {
      std::unique_lock lock(st->status_mutex);
      st->status.running = false;
      st->status.error = text;
    }
    restart_advertising(*st);  // not listening: this withdraws it
  });
}

}  // namespace lan::server

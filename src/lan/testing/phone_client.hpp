/*
 * Plays the phone's side of the hub's network interface with blocking calls over Boost.Asio. Each
 * call starts a coroutine on the object's own io_context and runs that context on the calling
 * thread for a limited time, so no background thread is involved and one object must not be used
 * from two threads at once. The HTTP client connects on demand, keeps its connection between
 * requests and reconnects after a failure. The WebSocket client needs a successful open before
 * frames are sent or read. Both hold a TLS stream and a plain one, of which the tls flag selects
 * one.
 */
#pragma once
// A waiter phone for tests and benchmarks: HTTP/1.1 keep-alive over TLS or plain TCP, and a
// WebSocket, each call bounded in time so a silent hub fails the call instead of hanging it.
#include <openssl/sha.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "shell/json.hpp"

namespace lan::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Reply {
  unsigned status = 0;  // 0: no answer (connection failed or timed out)
  std::string body;
  http::fields headers;
  std::string error;

  // Parsing runs without exceptions: a body that is not JSON yields a discarded value, which the
  // caller can test with is_discarded().
  shell::Json json() const { return shell::Json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    // The lookup ignores letter case, as HTTP header names require, and an absent header reads the
    // same as an empty one.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

using Headers = std::map<std::string, std::string>;

// An HTTP client with at most one open connection. request builds a message, send delivers it and
// connects when needed; raw, peer_fingerprint and alpn use the same connection state.
class PhoneClient {
 public:
  // `source`: the local address to connect from (on Linux all of 127.0.0.0/8 is loopback), so a
  // test can play phones at several addresses; empty: the system's choice.
  PhoneClient(std::string host, std::uint16_t port, bool tls, std::string source = {})
      : host_(std::move(host)), port_(port), tls_(tls), source_(std::move(source)) {
    ctx_.set_verify_mode(ssl::verify_none);  // self-signed; tests compare the fingerprint instead
    // ALPN names travel with a length byte in front: 8, then the eight letters of http/1.1, which
    // makes the 9 bytes passed here.
    SSL_CTX_set_alpn_protos(ctx_.native_handle(), reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
  }

  Reply request(http::verb method, const std::string& target, const std::string& body = "", const Headers& headers = {},
                std::chrono::seconds timeout = std::chrono::seconds(40)) {
    // 11 is Beast's notation for HTTP/1.1, where connections stay open unless one side says
    // otherwise.
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, host_);
    bool has_type = false;
    for (const auto& [k, v] : headers) {
      // set replaces a field of the same name, so a caller's header wins over the host set above.
      req.set(k, v);
      if (beast::iequals(k, "content-type")) has_type = true;
    }
    if (!body.empty() && !has_type) req.set(http::field::content_type, "application/json");
    req.body() = body;
    // Sets Content-Length from the body, so this must come after the body is assigned.
    req.prepare_payload();
    return send(std::move(req), timeout);
  }

  Reply get(const std::string& target, const Headers& h = {}) { return request(http::verb::get, target, "", h); }
  Reply post(const std::string& target, const shell::Json& body, const Headers& h = {}) {
    return request(http::verb::post, target, body.dump(), h);
  }

  Reply send(http::request<http::string_body> req, std::chrono::seconds timeout = std::chrono::seconds(40)) {
    // A kept connection may have been closed by the hub since the last call, and this shows only
    // when it is used; the second round tries again on a fresh one. The same request can therefore
    // reach the hub twice, and a silent hub can use up the timeout in both rounds.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // A connection that cannot be made ends the call at once, without a second round.
      if (!connected_ && !connect()) return Reply{0, "", {}, last_error_};
      Reply out;
      bool finished = false;
      // The coroutine refers to req, out and parts of this object by reference, so it has to be
      // driven from within this call, while they exist.
      auto task = [&]() -> asio::awaitable<void> {
        beast::error_code ec;
        if (tls_) {
          std::tie(ec, std::ignore) = co_await http::async_write(*tls_stream_, req, asio::as_tuple(asio::use_awaitable));
        } else {
          std::tie(ec, std::ignore) = co_await http::async_write(*plain_, req, asio::as_tuple(asio::use_awaitable));
        }
        if (ec) {
          out.error = ec.message();
          co_return;
        }
        http::response_parser<http::string_body> parser;
        // 64 MiB, above Beast's default limit for responses, so that a large answer is not refused
        // by the parser.
        parser.body_limit(64 * 1024 * 1024);
        // The answer to HEAD may announce a Content-Length but carries no body; without skip the
        // parser would wait for bytes that never come.
        if (req.method() == http::verb::head) parser.skip(true);
        if (tls_) {
          std::tie(ec, std::ignore) =
              co_await http::async_read(*tls_stream_, buffer_, parser, asio::as_tuple(asio::use_awaitable));
        } else {
          std::tie(ec, std::ignore) = co_await http::async_read(*plain_, buffer_, parser, asio::as_tuple(asio::use_awaitable));
        }
        if (ec) {
          out.error = ec.message();
          co_return;
        }
        auto res = parser.release();
        out.status = res.result_int();
        out.body = res.body();
        out.headers = res.base();
        // The hub announced that it will close, so the next call must open a new connection
        // instead of writing to this one.
        if (!res.keep_alive()) connected_ = false;
      };
      run(task, finished, timeout);
      // Status is filled in only after a complete answer, so 0 covers failures in writing and in
      // reading alike.
      if (out.status) return out;
      connected_ = false;
      last_error_ = out.error.empty() ? "timed out" : out.error;
    }
    return Reply{0, "", {}, last_error_};
  }

  // Raw bytes in, raw bytes out (until the hub closes or the time is up); for malformed requests.
  std::string raw(const std::string& bytes, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    // Starts on a connection of its own, so that no earlier answer can mix with the bytes
    // collected here.
    close();
    if (!connect()) return "";
    std::string got;
    bool finished = false;
    auto task = [&]() -> asio::awaitable<void> {
      beast::error_code ec;
      if (tls_)
        std::tie(ec, std::ignore) = co_await asio::async_write(*tls_stream_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      else
        std::tie(ec, std::ignore) = co_await asio::async_write(*plain_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      char buf[4096];
      // Reading starts even when the write failed, since a hub may answer malformed input and
      // close before taking all of it. The loop ends only on a read error, and the end of the
      // stream is reported as one.
      for (;;) {
        std::size_t n = 0;
        if (tls_)
          std::tie(ec, n) = co_await tls_stream_->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        else
          std::tie(ec, n) = co_await plain_->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Appended before the error is looked at; on a failed read n is 0 and nothing is added.
        got.append(buf, n);
        if (ec) break;
      }
    };
    run(task, finished, timeout);
    // The stream's state is unknown after arbitrary bytes, so the next call connects anew.
    close();
    return got;
  }

  // SHA-256 of the certificate the hub presented (TLS only).
  std::string peer_fingerprint() {
    if (!connected_ && !connect()) return "";
    if (!tls_) return "";
    // get1 hands over a reference of its own, which X509_free below has to give back.
    X509* cert = SSL_get1_peer_certificate(tls_stream_->native_handle());
    if (!cert) return "";
    // A null pointer tells i2d_X509 to allocate the buffer itself; it must be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(n), d);
    OPENSSL_free(der);
    X509_free(cert);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Two lowercase digits per byte, high half first: 0xaf becomes "af". 32 bytes give 64
    // characters.
    for (unsigned char c : d) {
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
    return out;
  }

  std::string alpn() {
    if (!connected_ && !connect()) return "";
    const unsigned char* p = nullptr;
    unsigned n = 0;
    SSL_get0_alpn_selected(tls_stream_->native_handle(), &p, &n);
    // The protocol name is not zero-terminated, so the string is built from pointer and length.
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  // Closes the TCP socket directly, without a TLS shutdown, so the hub sees the connection just
  // end. It may be called with nothing open, and errors from closing are ignored.
  void close() {
    beast::error_code ec;
    if (tls_stream_) beast::get_lowest_layer(*tls_stream_).socket().close(ec);
    if (plain_) plain_->socket().close(ec);
    tls_stream_.reset();
    plain_.reset();
    connected_ = false;
    // Bytes left over from the old connection would otherwise be parsed as the start of the next
    // answer.
    buffer_.clear();
  }

  const std::string& last_error() const { return last_error_; }

 private:
  // Runs one coroutine on the calling thread. The completion handler sets finished even if the
  // task ended with an exception, which is dropped; callers judge success by the results the task
  // wrote.
  template <class Task>
  void run(Task& task, bool& finished, std::chrono::seconds timeout) {
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this.
    io_.restart();
    asio::co_spawn(io_, task(), [&](std::exception_ptr) { finished = true; });
    io_.run_for(timeout);
    if (!finished) {
      close();
      io_.restart();
      io_.run_for(std::chrono::seconds(5));
    }
  }

  // Replaces any existing connection. Lookup, TCP connect and TLS handshake share one limit of 20
  // seconds; a step that fails leaves its message in last_error_ and ok at false.
  bool connect() {
    close();
    bool ok = false, finished = false;
    auto task = [&]() -> asio::awaitable<void> {
      tcp::resolver resolver(io_);
      auto [rec, results] = co_await resolver.async_resolve(host_, std::to_string(port_), asio::as_tuple(asio::use_awaitable));
      if (rec) {
        last_error_ = rec.message();
        co_return;
      }
      if (tls_) {
        tls_stream_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(io_, ctx_);
        auto [cec, ep] = co_await connect_from(beast::get_lowest_layer(*tls_stream_), results);
        if (cec) {
          last_error_ = cec.message();
          co_return;
        }
        auto [hec] = co_await tls_stream_->async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (hec) {
          last_error_ = hec.message();
          co_return;
        }
      } else {
        plain_ = std::make_unique<beast::tcp_stream>(io_);
        auto [cec, ep] = co_await connect_from(*plain_, results);
        if (cec) {
          last_error_ = cec.message();
          co_return;
        }
      }
      ok = true;
    };
    io_.restart();
    asio::co_spawn(io_, task(), [&](std::exception_ptr) { finished = true; });
    io_.run_for(std::chrono::seconds(20));
    connected_ = ok && finished;
    // After a failed handshake the stream object already exists; it is dropped so that a stream is
    // kept only for a usable connection.
    if (!connected_) {
      tls_stream_.reset();
      plain_.reset();
    }
    return connected_;
  }

  // Connects to the first resolved endpoint from `source_` when one is set.
  asio::awaitable<std::tuple<beast::error_code, tcp::endpoint>> connect_from(beast::tcp_stream& stream,
                                                                             const tcp::resolver::results_type& results) {
    // Without a source address the resolved endpoints are tried in turn; the path below uses only
    // the first.
    if (source_.empty()) co_return co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
    beast::error_code ec;
    const tcp::endpoint to = *results.begin();
    // A socket must be open, in the target's address family, before it can be bound. Port 0 lets
    // the system pick the local port.
    stream.socket().open(to.protocol(), ec);
    if (!ec) stream.socket().bind(tcp::endpoint(asio::ip::make_address(source_, ec), 0), ec);
    if (ec) co_return std::tuple{ec, to};
    auto [cec] = co_await stream.async_connect(to, asio::as_tuple(asio::use_awaitable));
    co_return std::tuple{cec, to};
  }

  std::string host_;
  std::uint16_t port_;
  bool tls_;
  std::string source_;
  // Declared before the streams: members are destroyed in reverse order, so the streams go before
  // the io_context and TLS context they depend on.
  asio::io_context io_;
  ssl::context ctx_{ssl::context::tls_client};
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls_stream_;
  std::unique_ptr<beast::tcp_stream> plain_;
  // Holds bytes that were received but not yet consumed by a parser, so it has to live as long as
  // the connection, not one request.
  beast::flat_buffer buffer_;
  bool connected_ = false;
  // The latest failure; a later success does not clear it.
  std::string last_error_;
};

// A phone's WebSocket to /v1/ws.
class PhoneSocket {
 public:
  PhoneSocket(std::string host, std::uint16_t port, bool tls) : host_(std::move(host)), port_(port), tls_(tls) {
    // The hub's certificate is accepted unchecked. Unlike PhoneClient, this client offers no ALPN
    // protocol.
    ctx_.set_verify_mode(ssl::verify_none);
  }

  // The upgrade; on a refusal returns the HTTP status (and keeps the body), else 101.
  unsigned open(const std::string& target) {
    // Stays 0 when the lookup, the TCP connect or the TLS handshake fails, so the upgrade was
    // never asked for.
    unsigned status = 0;
    bool finished = false;
    auto task = [&]() -> asio::awaitable<void> {
      tcp::resolver resolver(io_);
      auto [rec, results] = co_await resolver.async_resolve(host_, std::to_string(port_), asio::as_tuple(asio::use_awaitable));
      if (rec) co_return;
      websocket::response_type res;
      if (tls_) {
        tls_ws_ = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io_, ctx_);
        auto [cec, ep] = co_await beast::get_lowest_layer(*tls_ws_).async_connect(results, asio::as_tuple(asio::use_awaitable));
        if (cec) co_return;
        auto [hec] = co_await tls_ws_->next_layer().async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (hec) co_return;
        // Switches off the TCP stream's own timer, since the WebSocket layer above manages its own
        // timeouts; drive still bounds the call.
        beast::get_lowest_layer(*tls_ws_).expires_never();
        auto [wec] = co_await tls_ws_->async_handshake(res, host_, target, asio::as_tuple(asio::use_awaitable));
        status = wec ? res.result_int() : 101;
      } else {
        ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
        auto [cec, ep] = co_await beast::get_lowest_layer(*ws_).async_connect(results, asio::as_tuple(asio::use_awaitable));
        if (cec) co_return;
        beast::get_lowest_layer(*ws_).expires_never();
        auto [wec] = co_await ws_->async_handshake(res, host_, target, asio::as_tuple(asio::use_awaitable));
        status = wec ? res.result_int() : 101;
      }
      refusal_body_ = res.body();
    };
    drive(task, finished, std::chrono::seconds(20));
    return status;
  }

  // The next text frame; none when the hub closed the socket (closed() then says how) or time ran out.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<std::string> out;
    bool finished = false;
    auto task = [&]() -> asio::awaitable<void> {
      beast::flat_buffer buf;
      beast::error_code ec;
      if (tls_)
        std::tie(ec, std::ignore) = co_await tls_ws_->async_read(buf, asio::as_tuple(asio::use_awaitable));
      else
        std::tie(ec, std::ignore) = co_await ws_->async_read(buf, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // Any read error lands here, a reset as well as a close frame. The kept error code lets
        // closed_by_hub tell them apart: Beast reports error::closed only after a close handshake.
        closed_ = true;
        close_error_ = ec;
        co_return;
      }
      out = beast::buffers_to_string(buf.data());
    };
    drive(task, finished, timeout);
    if (!finished) timed_out_ = true;
    return out;
  }

  // True means the frame was written to the connection, not that the hub has handled it. Gives up
  // after 10 seconds.
  bool send(const std::string& text) {
    bool ok = false, finished = false;
    auto task = [&]() -> asio::awaitable<void> {
      beast::error_code ec;
      if (tls_)
        std::tie(ec, std::ignore) = co_await tls_ws_->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      else
        std::tie(ec, std::ignore) = co_await ws_->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      ok = !ec;
    };
    drive(task, finished, std::chrono::seconds(10));
    return ok;
  }

  // The hub ended the conversation with a close frame (as opposed to a reset or a time-out).
  bool closed_by_hub() const { return closed_ && close_error_ == websocket::error::closed; }
  bool closed() const { return closed_; }
  bool timed_out() const { return timed_out_; }
  const std::string& refusal_body() const { return refusal_body_; }

  // Drops the TCP connection without a close frame, as a phone that loses its network would. The
  // stream objects stay, so calling it again, as the destructor does, is harmless.
  void shut() {
    beast::error_code ec;
    if (tls_ws_) beast::get_lowest_layer(*tls_ws_).socket().close(ec);
    if (ws_) beast::get_lowest_layer(*ws_).socket().close(ec);
  }

  ~PhoneSocket() { shut(); }

 private:
  // The duration type is a parameter because next waits in milliseconds and the other calls in
  // seconds.
  template <class Task, class Dur>
  void drive(Task& task, bool& finished, Dur timeout) {
    io_.restart();
    asio::co_spawn(io_, task(), [&](std::exception_ptr) { finished = true; });
    io_.run_for(timeout);
    if (!finished) {
      // Cancel the pending read: the socket stays usable for the next wait only if nothing was read.
      beast::error_code ec;
      if (tls_ws_) beast::get_lowest_layer(*tls_ws_).socket().cancel(ec);
      if (ws_) beast::get_lowest_layer(*ws_).socket().cancel(ec);
      // The cancelled operation still has to deliver its error and let the coroutine end, because
      // that coroutine refers to local variables of the caller.
      io_.restart();
      io_.run_for(std::chrono::seconds(5));
    }
  }

  std::string host_;
  std::uint16_t port_;
  bool tls_;
  // The contexts come before the streams so that they are destroyed after them.
  asio::io_context io_;
  ssl::context ctx_{ssl::context::tls_client};
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> tls_ws_;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  bool closed_ = false;
  bool timed_out_ = false;
  // Meaningful only once closed_ is set.
  beast::error_code close_error_;
  std::string refusal_body_;
};

}  // namespace lan::testing

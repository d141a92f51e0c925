/*
 * Sends one signed-call POST per connection to a till and turns the outcome into either a reply or
 * a transport error, without throwing for network failures. post dials the address, adds a TLS
 * handshake when asked, and hands the stream to exchange, which writes the request and reads the
 * answer the same way for both kinds of stream. The TLS context is set up once in the constructor
 * and shared by later calls. Whether the signature on a reply is valid is left to the caller.
 */
#include "lan/peers/client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "lan/mod/util.hpp"

namespace lan::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;

namespace {

// Makes each await give its error code as a value, so failures are handled in place instead of
// being thrown.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

std::string describe(const std::string& where, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return where + ": timed out";
  return where + ": " + ec.message();
}

// Sets no deadline of its own: the caller must have armed the stream's timer. stream and req are
// references and must outlive the coroutine.
template <class Stream>
awaitable<PostResult> exchange(Stream& stream, const std::string& where, http::request<http::string_body>& req,
                               const ClientLimits& limits) {
  if (auto [ec, n] = co_await http::async_write(stream, req, kUse); ec)
    co_return TransportError{describe(where, ec), false};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A longer body makes the read fail with an error instead of filling memory.
  parser.body_limit(limits.body_limit);
  // The headers are read apart from the body so that the error can tell whether a reply had begun.
  // signed_exchange tries the next address only if it had not.
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUse); ec)
    co_return TransportError{describe(where, ec), false};
  if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse); ec)
    co_return TransportError{describe(where, ec), true};
  auto res = parser.release();
  HttpReply out;
  out.status = res.result_int();
  out.body = std::move(res.body());
  if (auto it = res.find("x-peer-sig"); it != res.end()) {
    std::string_view v(it->value().data(), it->value().size());
    // A signature with other bytes is left unset, which signed_exchange treats as a missing
    // signature.
    if (printable_ascii(v)) out.sig = std::string(v);
  }
  co_return out;
}

}  // namespace

PeerClient::PeerClient() : ctx_(ssl::context::tls_client) {
  // No chain, name or date checks: the branch key is what a till proves. The handshake's own
  // signatures are still checked.
  ctx_.set_verify_mode(ssl::verify_none);
  // ALPN names carry a length byte: 8, then the eight characters of http/1.1, so 9 bytes in all.
  SSL_CTX_set_alpn_protos(ctx_.native_handle(), reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
}

std::string peer_origin(const std::string& host, std::uint16_t port, bool tls) {
  beast::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  std::string h = !ec && addr.is_v6() ? "[" + host + "]" : host;
  return std::string(tls ? "https" : "http") + "://" + h + ":" + std::to_string(port);
}

// The arguments are taken by value because the coroutine may be suspended after the caller's own
// strings are gone.
awaitable<PostResult> PeerClient::post(std::string host, std::uint16_t port, bool tls, std::string target,
                                       std::map<std::string, std::string> headers, std::string body,
                                       ClientLimits limits) {
  const std::string where = peer_origin(host, port, tls);
  beast::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  // Names are not looked up; only a literal address gets past this point.
  if (ec) co_return TransportError{where + ": not an IP address", false};

  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, addr.is_v6() ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.set(http::field::connection, "close");
  req.body() = std::move(body);
  req.prepare_payload();

  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  stream.expires_after(limits.connect);
  if (auto [cec] = co_await stream.async_connect(tcp::endpoint(addr, port), kUse); cec)
    co_return TransportError{describe(where, cec), false};
  stream.socket().set_option(tcp::no_delay(true), ec);
  // One deadline for all that remains: handshake, request and reply share limits.exchange and do
  // not each get it afresh.
  stream.expires_after(limits.exchange);
  if (!tls) {
    auto out = co_await exchange(stream, where, req, limits);
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    co_return out;
  }
  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(stream), ctx_);
  if (auto [hec] = co_await tls_stream.async_handshake(ssl::stream_base::client, kUse); hec)
    co_return TransportError{describe(where, hec), false};
  auto out = co_await exchange(tls_stream, where, req, limits);
  // The answer is complete; the connection is not used again, so no close_notify is awaited.
  beast::get_lowest_layer(tls_stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  co_return out;
}

PeerClient& shared_client() {
  static PeerClient* client = new PeerClient();  // lives as long as the process
  return *client;
}

}  // namespace lan::peers

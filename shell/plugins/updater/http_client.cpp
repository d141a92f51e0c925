/*
 * Speaks HTTP/1.1 over a plain or TLS connection that serves one request and is then dropped.
 * parse_url and resolve turn text into a Url; fetch and download build a Connection from one, call
 * open first, then write the request and read the reply under deadlines set through lower(). fetch
 * collects the whole body in memory, while download reads the header alone, follows redirects with
 * a new Connection per hop, and leaves the body to stream_body, which passes it on in pieces.
 */
#include "http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include <memory>

namespace updater::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

shell::Result<Url> parse_url(const std::string& text) {
  Url u;
  std::string rest;
  if (text.rfind("http://", 0) == 0) {
    rest = text.substr(7);
  } else if (text.rfind("https://", 0) == 0) {
    u.tls = true;
    rest = text.substr(8);
  } else {
    return shell::err("not an http or https address: " + text);
  }
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (u.target[0] == '?') u.target = "/" + u.target;
  if (authority.find('@') != std::string::npos) return shell::err("addresses with credentials are not used: " + text);
  if (!authority.empty() && authority[0] == '[') {
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080" has close at
    // 4, so the host is "::1" and the port starts at index 6.
    auto close = authority.find(']');
    if (close == std::string::npos) return shell::err("bad address: " + text);
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return shell::err("bad address: " + text);
  // Also covers a bare trailing colon, as in "host:", which leaves the port empty.
  if (u.port.empty()) u.port = u.tls ? "443" : "80";
  for (char c : u.port)
    if (c < '0' || c > '9') return shell::err("bad port in address: " + text);
  // The target goes into the request line as it stands, where a space or line break would end it
  // early.
  for (unsigned char c : u.target)
    if (c <= 0x20 || c == 0x7f) return shell::err("bad characters in address: " + text);
  return u;
}

shell::Result<Url> resolve(const Url& base, const std::string& ref) {
  if (ref.rfind("http://", 0) == 0 || ref.rfind("https://", 0) == 0) return parse_url(ref);
  // A second slash is refused because "//other/x" names another host, not a path on base.
  if (ref.empty() || ref[0] != '/' || (ref.size() > 1 && ref[1] == '/')) return shell::err("bad package address: " + ref);
  Url u = base;
  u.target = ref;
  for (unsigned char c : u.target)
    if (c <= 0x20 || c == 0x7f) return shell::err("bad characters in address: " + ref);
  return u;
}

namespace {

// Puts back the brackets that parse_url took off and names the port only when it is not the
// scheme's default: TLS to ::1 on 8443 gives "[::1]:8443", on 443 just "[::1]".
std::string host_header(const Url& u) {
  bool v6 = u.host.find(':') != std::string::npos;
  std::string h = v6 ? "[" + u.host + "]" : u.host;
  if ((u.tls && u.port != "443") || (!u.tls && u.port != "80")) h += ":" + u.port;
  return h;
}

std::string describe(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "no answer in time";
  return ec.message();
}

// One connection, plain or TLS, with the stream's own deadline.
class Connection {
 public:
  explicit Connection(const Url& url) : url_(url), ssl_ctx_(asio::ssl::context::tls_client) {}

  // Has to succeed before any other call that uses the stream, because it creates plain_ or tls_.
  shell::Result<void> open(std::chrono::milliseconds limit) {
    beast::error_code ec;
    tcp::resolver resolver(ioc_);
    auto endpoints = resolver.resolve(url_.host, url_.port, ec);
    if (ec) return shell::err("cannot find " + url_.host + ": " + ec.message());
    if (url_.tls) {
      ssl_ctx_.set_default_verify_paths(ec);
      if (ec) return shell::err("cannot read the system's certificate store: " + ec.message());
      // Set before the stream is made, because a TLS session takes its verify mode from the
      // context at creation.
      ssl_ctx_.set_verify_mode(asio::ssl::verify_peer);
      tls_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc_, ssl_ctx_);
      // Sends the host name in the handshake (SNI), so a server with several names can pick the
      // matching certificate.
      if (!SSL_set_tlsext_host_name(tls_->native_handle(), url_.host.c_str()))
        return shell::err("cannot set up TLS for " + url_.host);
      // A valid chain alone would let a certificate for some other host through; this ties it to
      // the host asked for.
      tls_->set_verify_callback(asio::ssl::host_name_verification(url_.host));
    } else {
      plain_ = std::make_unique<beast::tcp_stream>(ioc_);
    }
    // Set once and not renewed below, so connecting and the TLS handshake share this one limit.
    lower().expires_after(limit);
    lower().async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) { ec = e; });
    run();
    if (ec) return shell::err("cannot connect to " + host_header(url_) + ": " + describe(ec));
    if (tls_) {
      tls_->async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
      run();
      if (ec) return shell::err("TLS with " + host_header(url_) + " failed: " + describe(ec));
    }
    return {};
  }

  // The deadline belongs to the TCP stream, which under TLS is the layer beneath; callers set it
  // here before each step.
  beast::tcp_stream& lower() { return tls_ ? tls_->next_layer() : *plain_; }

  template <class Msg>
  beast::error_code write(Msg& msg) {
    beast::error_code ec;
    auto done = [&](beast::error_code e, std::size_t) { ec = e; };
    if (tls_) bhttp::async_write(*tls_, msg, done);
    else bhttp::async_write(*plain_, msg, done);
    run();
    return ec;
  }

  template <class Parser>
  beast::error_code read_header(Parser& p) {
    beast::error_code ec;
    auto done = [&](beast::error_code e, std::size_t) { ec = e; };
    if (tls_) bhttp::async_read_header(*tls_, buffer_, p, done);
    else bhttp::async_read_header(*plain_, buffer_, p, done);
    run();
    return ec;
  }

  template <class Parser>
  beast::error_code read_some(Parser& p) {
    beast::error_code ec;
    auto done = [&](beast::error_code e, std::size_t) { ec = e; };
    if (tls_) bhttp::async_read_some(*tls_, buffer_, p, done);
    else bhttp::async_read_some(*plain_, buffer_, p, done);
    run();
    return ec;
  }

  template <class Parser>
  beast::error_code read(Parser& p) {
    beast::error_code ec;
    auto done = [&](beast::error_code e, std::size_t) { ec = e; };
    if (tls_) bhttp::async_read(*tls_, buffer_, p, done);
    else bhttp::async_read(*plain_, buffer_, p, done);
    run();
    return ec;
  }

  std::string host() const { return host_header(url_); }

 private:
  // Blocks until the pending operation has called its handler, which is why the handlers may
  // capture locals by reference. The operations are asynchronous because Beast's stream deadlines
  // do not act on blocking calls. Without restart, the second run would return at once, as the
  // context stays stopped after running out of work.
  void run() {
    ioc_.restart();
    ioc_.run();
  }

  Url url_;
  // Declared before the streams so that it and the TLS context are destroyed after them.
  asio::io_context ioc_;
  asio::ssl::context ssl_ctx_;
  std::unique_ptr<beast::tcp_stream> plain_;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls_;
  // Kept across reads: body bytes that arrive along with the header wait here for the next read.
  beast::flat_buffer buffer_;
};

bhttp::request<bhttp::string_body> make_request(const std::string& method, const Url& url, const Headers& headers,
                                                 const std::string& body, const std::string& host) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(url.target);
  req.version(11);
  req.set(bhttp::field::host, host);
  req.set(bhttp::field::user_agent, "kavrel-till-updater");
  req.set(bhttp::field::connection, "close");
  // set replaces a field of the same name, so a caller's header overrides the defaults above, and
  // the last of two equal names wins.
  for (const auto& [name, value] : headers) req.set(name, value);
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.body() = body;
    if (req[bhttp::field::content_type].empty()) req.set(bhttp::field::content_type, "application/json");
    // Fills in Content-Length from the body; an empty POST or PUT thus still announces a length of
    // 0.
    req.prepare_payload();
  }
  return req;
}

// A line break inside a value would start a new header line, and a colon inside a name would end
// the name early.
bool header_safe(const Headers& headers) {
  for (const auto& [n, v] : headers) {
    if (n.empty()) return false;
    for (unsigned char c : n)
      if (c <= 0x20 || c >= 0x7f || c == ':') return false;
    for (unsigned char c : v)
      if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

}  // namespace

shell::Result<Response> fetch(const Request& r) {
  if (!header_safe(r.headers)) return shell::err("a request header has a name or value that cannot be sent");
  Connection c(r.url);
  // Taken before connecting, so that time counts too: with a 30000 ms timeout and 4000 ms spent in
  // open, the write gets 26000 ms.
  auto deadline = std::chrono::steady_clock::now() + r.timeout;
  if (auto o = c.open(r.timeout); !o) return std::move(o).take_error();
  auto left = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never zero or negative: once the time is used up, the next step still gets 1 ms and ends
    // through the normal timeout path.
    return d.count() > 0 ? d : std::chrono::milliseconds(1);
  };
  auto req = make_request(r.method, r.url, r.headers, r.body, c.host());
  c.lower().expires_after(left());
  if (auto ec = c.write(req)) return shell::err("sending to " + c.host() + " failed: " + describe(ec));
  bhttp::response_parser<bhttp::string_body> parser;
  // The body is held in memory, so a reply over 64 MiB makes the read fail.
  parser.body_limit(64 * 1024 * 1024);
  c.lower().expires_after(left());
  if (auto ec = c.read(parser)) return shell::err("reading from " + c.host() + " failed: " + describe(ec));
  Response out;
  out.status = parser.get().result_int();
  out.body = std::move(parser.get().body());
  return out;
}

namespace {

template <class Parser>
shell::Result<std::uint64_t> stream_body(Connection& c, Parser& parser, const Download& d) {
  std::optional<std::uint64_t> length;
  if (auto l = parser.content_length()) length = *l;
  // Called once before any data, even for an empty body, so the receiver can refuse by length.
  if (auto s = d.on_start(length); !s) return std::move(s).take_error();
  std::uint64_t got = 0;
  std::vector<char> chunk(64 * 1024);
  while (!parser.is_done()) {
    // The parser writes straight into chunk and lowers size to the space left, so both fields are
    // reset before each read.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    // Renewed for each piece, so a long transfer can outlast idle as long as data keeps coming.
    c.lower().expires_after(d.idle);
    auto ec = c.read_some(parser);
    // Only says that the chunk is full, which is normal in the middle of a body.
    if (ec == bhttp::error::need_buffer) ec = {};
    // With 65536 bytes offered and 60000 still free, n is 5536.
    std::size_t n = chunk.size() - parser.get().body().size;
    // Delivered before ec is looked at, so bytes that came with an error still count in the
    // message.
    if (n > 0) {
      got += n;
      if (auto s = d.on_chunk(chunk.data(), n); !s) return std::move(s).take_error();
    }
    if (ec) {
      std::string of = length ? " of " + std::to_string(*length) : "";
      return shell::err("The download was cut off after " + std::to_string(got) + of + " bytes (" + describe(ec) + ")");
    }
  }
  if (length && got != *length)
    return shell::err("The download was cut off after " + std::to_string(got) + " of " + std::to_string(*length) +
                      " bytes");
  return got;
}

}  // namespace

bool same_origin(const Url& a, const Url& b) { return a.tls == b.tls && a.host == b.host && a.port == b.port; }

namespace {

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

shell::Result<std::uint64_t> download(const Download& d) {
  if (!header_safe(d.headers)) return shell::err("a request header has a name or value that cannot be sent");
  Url url = d.url;
  // hops counts redirects already followed: with max_redirects 5 the sixth redirect fails, after
  // six requests.
  for (int hops = 0;; ++hops) {
    Connection c(url);
    if (auto o = c.open(d.idle); !o) return shell::err("The download failed: " + o.error());
    // The device token is for the update service; a CDN it sends us to never sees it.
    static const Headers kNone;
    // Compared on each hop with headers_origin, not with the previous address, so a chain that
    // comes back there gets the headers again.
    auto req = make_request("GET", url, same_origin(url, d.headers_origin) ? d.headers : kNone, "", c.host());
    c.lower().expires_after(d.idle);
    if (auto ec = c.write(req)) return shell::err("The download failed: " + describe(ec));
    bhttp::response_parser<bhttp::buffer_body> parser;
    // Lifts Beast's default body limit, which would stop a large package; the body is streamed,
    // not held.
    parser.body_limit(boost::none);
    c.lower().expires_after(d.idle);
    if (auto ec = c.read_header(parser)) return shell::err("The download failed: " + describe(ec));
    unsigned status = parser.get().result_int();
    if (is_redirect(status)) {
      std::string location(parser.get()[bhttp::field::location]);
      if (location.empty())
        return shell::err("The update service redirected the download (HTTP " + std::to_string(status) +
                          ") without saying where to");
      if (hops >= d.max_redirects)
        return shell::err("The download was redirected more than " + std::to_string(d.max_redirects) + " times");
      auto next = resolve(url, location);
      if (!next) return shell::err("The download was redirected to an address that cannot be used: " + next.error());
      // A path-only Location takes its scheme from the current address, so a redirect within a
      // plain http origin is refused here as well.
      if (!next->tls) return shell::err("The download was redirected to an address without HTTPS: " + location);
      url = *next;
      continue;
    }
    // Other success codes are refused too; a 206, for one, would carry only part of the package.
    if (status != 200)
      return shell::err("The update service refused the download (HTTP " + std::to_string(status) + ")");
    return stream_body(c, parser, d);
  }
}

}  // namespace updater::http

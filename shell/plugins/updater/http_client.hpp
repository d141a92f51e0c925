#pragma once
// The updater's HTTP client: http and https (system trust store), one request per connection,
// a time limit per request (check) or per silence (download).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace updater::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query
};

shell::Result<Url> parse_url(const std::string& text);
// `ref` against `base` (absolute, or a path on base's origin).
shell::Result<Url> resolve(const Url& base, const std::string& ref);

struct Response {
  unsigned status = 0;
  std::string body;
};

struct Request {
  std::string method = "GET";
  Url url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};  // the whole exchange
};

shell::Result<Response> fetch(const Request& request);

// Same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

// Streams a GET body: on_start gets the announced length (none when the service sends none),
// on_chunk each piece as it arrives; either one failing stops the transfer with its text.
// `idle` limits the silence between two pieces. A body shorter than announced, or a connection
// that drops, fails with a cut-off text. Redirects are followed, at most `max_redirects`, and
// only to https addresses; `headers` go only to requests on the origin of `headers_origin`.
struct Download {
  Url url;
  Headers headers;
  Url headers_origin;
  int max_redirects = 5;
  std::chrono::milliseconds idle{30000};
  std::function<shell::Result<void>(std::optional<std::uint64_t>)> on_start;
  std::function<shell::Result<void>(const char*, std::size_t)> on_chunk;
};

shell::Result<std::uint64_t> download(const Download& d);

}  // namespace updater::http

// Fuzz target: raw bytes -> HTTP request parser -> router and handlers, with a UI double that
// answers at once. "@T" in the input stands for a live session token and "@D" for a paired
// device's token, so the fuzzer reaches the routes behind sign-in.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "lan/mod/bridge.hpp"
#include "lan/mod/catalog.hpp"
#include "lan/mod/pairing.hpp"
#include "lan/server/routes.hpp"
#include "shell/log.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using lan::Json;

namespace {

// The search resumes behind the inserted text, at + to.size(), so a replacement that contained the
// marker would not be expanded again and the loop still ends.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Builds a fresh state for one input, with one paired phone and a published catalog. The two
// string references are outputs, filled from the pairing.
std::shared_ptr<lan::LanState> make_state(bool station, std::string& session, std::string& device_token) {
  auto st = std::make_shared<lan::LanState>();
  st->server_id = "0123456789abcdef01234567";
  st->station_ready.store(station);
  lan::LoginLimits limits;
  limits.user_step = std::chrono::milliseconds(0);
  limits.user_max_step = std::chrono::milliseconds(0);
  st->login_limiter.set_limits(limits);
  // The callback is stored inside the state it uses. A shared_ptr captured here would form a cycle
  // and the state of each run would never be freed.
  lan::LanState* raw = st.get();
  st->emit = [raw](std::string_view event, const Json& ev) {
    if (event != "lan://request") return true;
    const std::string kind = ev["kind"].get<std::string>();
    const Json& p = ev["payload"];
    const std::string id = ev["req_id"].get<std::string>();
    if (kind == "verify_pin") {
      if (p["pin"] == "1234")
        lan::respond(*raw, id, true, Json{{"id", p["user_id"]}, {"full_name", "F"}, {"username", "f"}, {"role", "waiter"}}, std::nullopt);
      else
        lan::respond(*raw, id, false, Json{{"error", "invalid_pin"}, {"message", "Wrong PIN"}}, 401);
    } else if (kind == "create_order") {
      lan::respond(*raw, id, true, Json{{"order", p["input"]}, {"print", "queued"}}, std::nullopt);
    } else if (kind == "ack_waiter_call") {
      lan::respond(*raw, id, false, Json{{"error", "not_found"}, {"message", "gone"}, {"extra", p}}, 404);
    } else if (kind != "waiter_calls") {  // waiter_calls stays unanswered: the wait path
      lan::respond(*raw, id, true, p, std::nullopt);
    }
    return true;
  };
  // waiter_calls gets no answer from the double, so its wait has to run out. One millisecond keeps
  // that from slowing the run.
  st->bridge_wait_override = std::chrono::milliseconds(1);
  auto paired = lan::pair_device(*st, Json{{"id", "u1"}, {"full_name", "F"}}, "dev-1", "Phone", "android", std::nullopt);
  session = paired.session_token;
  device_token = *paired.device_token;
  (void)lan::publish_catalog(*st, "c-1", Json{{"items", Json::array({Json{{"id", "m1"}, {"price", 10}}})}},
                             Json::array({Json{{"id", "u1"}}}), std::nullopt, std::nullopt);
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  shell::log::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string session, device_token;
  // The parity of the input's length picks the station state: 4 bytes give a ready station, 5
  // bytes do not. No input byte is spent on the choice.
  auto st = make_state(size % 2 == 0, session, device_token);
  std::string input(reinterpret_cast<const char*>(data), size);
  // The tokens come out of make_state, so the marks can be filled in only after it has run.
  replace_all(input, "@T", session);
  replace_all(input, "@D", device_token);

  asio::io_context io;
  std::string_view rest = input;
  // Up to eight requests in a row are cut from one input and share one state, as on a kept-alive
  // connection.
  for (int i = 0; i < 8 && !rest.empty(); ++i) {
    http::request_parser<http::string_body> parser;
    // Without eager, Beast's parser returns from put once the header is complete instead of going
    // on into the body.
    parser.eager(true);
    parser.header_limit(16 * 1024);
    parser.body_limit(1 << 20);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done()) {
      std::size_t n = parser.put(asio::buffer(rest.data() + used, rest.size() - used), ec);
      used += n;
      if (ec || n == 0) break;
    }
    // The end of the input plays the part of a closed connection. If the message is still not
    // complete after that, the loop ends below.
    if (ec == http::error::need_more && used == rest.size() && parser.is_header_done()) parser.put_eof(ec);
    if (!parser.is_done()) break;
    rest.remove_prefix(used);
    // The handler works on *req after this iteration is over; the copy captured by the completion
    // handler keeps the request alive until the coroutine has finished.
    auto req = std::make_shared<lan::server::Request>(parser.release());
    asio::co_spawn(io, lan::server::handle_request(st, *req, lan::server::ClientInfo{"10.0.0." + std::to_string(i)}),
                   [req](std::exception_ptr e, lan::server::Handled h) {
                     if (e) {  // a handler must never throw
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         std::fprintf(stderr, "handler threw: %s\n", ex.what());
                       }
                       std::abort();
                     }
                     std::ostringstream out;
                     out << h.response;
                     if (h.response.result_int() < 100 || h.response.result_int() > 999) std::abort();
                   });
  }
  // The coroutines were only queued by co_spawn above, so the handlers run here, after the
  // parsing.
  io.run();
  return 0;
}

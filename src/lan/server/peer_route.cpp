#include "lan/server/peer_route.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/mod/bridge.hpp"
#include "lan/peers/protocol.hpp"
#include "lan/server/extract.hpp"

namespace lan::server {

namespace asio = boost::asio;
using asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The first header of that name exactly as sent, or "" when missing or not printable ASCII.
std::string raw_header(const Request& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return {};
  std::string_view v(it->value().data(), it->value().size());
  return printable_ascii(v) ? std::string(v) : std::string();
}

// Anything that is not JSON, or nests deeper than the phone API takes, counts as null.
Json parse_body(std::string_view body) {
  auto v = shell::parse_json(body, kMaxJsonDepth);
  return v ? std::move(v).value() : Json(nullptr);
}

Response unsigned_refusal(unsigned status, const std::string& code, const std::string& message) {
  SortedJson b = SortedJson::object();
  b["error"] = code;
  b["message"] = message;
  return json_response(status, b);
}

Response signed_reply(unsigned status, std::string body, const peers::Key& key, const peers::IncomingCall& call) {
  const std::string sig = peers::sign_reply(key, call.ts, call.kind, call.sig, body);
  auto res = make_response(status, std::move(body), "application/json");
  res.set(peers::kSigHeader, sig);
  return res;
}

// What a peer request came to, kept by request id for a repeat.
SubmissionOutcome outcome_of(BridgeReply reply) {
  SubmissionOutcome out;
  if (auto* e = std::get_if<ApiError>(&reply)) {
    out.ok = false;
    out.error = *e;
  } else {
    out.ok = true;
    out.status = 200;
    out.body = std::get<Json>(std::move(reply));
  }
  return out;
}

}  // namespace

awaitable<Response> handle_peer_call(std::shared_ptr<LanState> st, const Request& req, std::string kind) {
  peers::IncomingCall call;
  call.ts = raw_header(req, peers::kTsHeader);
  call.sig = raw_header(req, peers::kSigHeader);
  call.from = raw_header(req, peers::kFromHeader);
  call.request_id = raw_header(req, peers::kRequestIdHeader);
  call.kind = kind;
  call.body = req.body();

  if (!peers::is_peer_call_kind(kind)) co_return unsigned_refusal(404, "not_found", "Unknown peer call");

  const std::uint64_t now = peers::epoch_ms(st->clocks.wall());
  auto verdict = peers::verify_peer_request(st->peers, call, now);
  if (verdict.refusal) {
    const auto& r = *verdict.refusal;
    if (r.code != "clock_skew") co_return unsigned_refusal(r.status, r.code, peers::kRefusedMessage);
    // Signed, so the calling till can trust the message and this till's clock reading.
    auto key = st->peers.key();
    if (!key) co_return empty_response(503);
    SortedJson b = SortedJson::object();
    b["error"] = "clock_skew";
    b["message"] = peers::kClockSkewMessage;
    b["server_ms"] = now;
    co_return signed_reply(401, dump_sorted(b), *key, call);
  }
  const peers::Key& key = *verdict.key;

  if (kind == "hello") {
    // The key check every till runs when it finds another: answered here, without the UI.
    SortedJson b = SortedJson::object();
    b["server_id"] = st->server_id;
    co_return signed_reply(200, dump_sorted(b), key, call);
  }

  Json payload = Json::object();  // members in sorted order
  payload["body"] = parse_body(call.body);
  payload["from"] = call.from;
  payload["kind"] = kind;
  auto work = [st, payload]() -> awaitable<SubmissionOutcome> {
    co_return outcome_of(co_await bridge_request(st, "peer", payload, bridge_wait("peer")));
  };

  SubmissionOutcome out;
  if (call.request_id.empty()) {
    out = co_await work();
  } else {
    // A repeat of a request still being answered waits for that answer (the UI answers within the
    // bridge's wait); a repeat of one answered gets the same answer. Failures are not kept.
    const std::string cache_key =
        Json::array({"peer", call.from, kind, call.request_id}).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto slot = st->peers.answers.slot(cache_key, st->clocks.mono());
    // The first call's bridge ends within its wait; this only bounds a repeat if it somehow did not.
    const auto bound = st->bridge_wait_override.value_or(bridge_wait("peer")) + std::chrono::seconds(2);
    asio::steady_timer timer(co_await asio::this_coro::executor, bound);
    auto got = co_await (fill_once(slot, work) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (got.index() == 1) co_return signed_reply(503, dump_sorted(error_body(ApiError::make(
                                                          503, "station_not_ready", texts::kAppSilent))),
                                                 key, call);
    auto [o, mine] = std::get<0>(std::move(got));
    if (!o.ok) st->peers.answers.forget(cache_key, slot);
    out = std::move(o);
  }
  if (out.ok) co_return signed_reply(200, dump_sorted(out.body), key, call);
  // A status the UI gave outside 100..999 leaves as 500, never as a success.
  co_return signed_reply(error_status(out.error), dump_sorted(error_body(out.error)), key, call);
}

}  // namespace lan::server

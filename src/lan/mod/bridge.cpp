/*
 * Carries a route's request to the UI and brings the reply back. bridge_request files a channel
 * under a fresh id in st->pending, emits the event and sleeps until the channel or a timer wakes
 * it; respond finds the channel by that id and sends the reply through it. An answer, a timeout
 * and a failed emit each remove the entry under pending_mutex, so a reply that comes afterwards
 * finds nothing.
 */
#include "lan/mod/bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lan {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

milliseconds bridge_wait(std::string_view kind) {
  if (kind == "verify_pin" || kind == "my_orders") return milliseconds(8000);
  if (kind == "create_order" || kind == "add_items" || kind == "update_profile" || kind == "change_pin")
    return milliseconds(15000);
  if (kind == "verify_receipt") return milliseconds(60000);
  if (kind == "online_access" || kind == "waiter_calls" || kind == "ack_waiter_call") return milliseconds(20000);
  if (kind == "peer") return milliseconds(10000);
  return milliseconds(15000);
}

// Arguments are held by value, so they stay alive while the coroutine is suspended.
asio::awaitable<BridgeReply> bridge_request(std::shared_ptr<LanState> st, std::string kind, Json payload,
                                            milliseconds wait) {
  auto ex = co_await asio::this_coro::executor;
  const std::string req_id = random_hex32().substr(0, 16);
  // Room for one reply, so respond can leave its answer here even before the route has begun to
  // wait.
  auto channel = std::make_shared<ReplyChannel>(ex, 1);
  {
    std::lock_guard lock(st->pending_mutex);
    st->pending[req_id] = channel;
  }
  const milliseconds wait_for = st->bridge_wait_override.value_or(wait);
  // The UI drops a request it has not started writing by this moment (wall-clock ms since the
  // epoch: both sides run on one machine). Taken before the emit, so it never falls after the
  // moment this route stops waiting.
  const auto ends_at = st->clocks.wall() + wait_for;
  Json event = Json::object();
  event["kind"] = kind;
  event["payload"] = std::move(payload);
  event["req_id"] = req_id;
  event["wait_ends_at_ms"] =
      std::chrono::duration_cast<milliseconds>(ends_at.time_since_epoch()).count();
  // Entered before the event leaves, so an answer that comes at once is not lost.
  if (!st->emit("lan://request", event)) {
    std::lock_guard lock(st->pending_mutex);
    st->pending.erase(req_id);
    co_return ApiError::make(503, "station_not_ready", texts::kAppNotReady);
  }
  asio::steady_timer timer(ex, wait_for);
  // Whichever finishes first cancels the other; as_tuple turns errors into values, so a cancelled
  // wait does not throw.
  auto got = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (got.index() == 0) {
    auto& [ec, reply] = std::get<0>(got);
    if (!ec) co_return std::move(reply);
  }
  {
    // On a timeout the entry is still there and must go; if respond has just taken it, the erase
    // does nothing.
    std::lock_guard lock(st->pending_mutex);
    st->pending.erase(req_id);
  }
  co_return ApiError::make(503, "station_not_ready", texts::kAppSilent);
}

void respond(LanState& st, const std::string& req_id, bool ok, const Json& body, std::optional<std::uint16_t> status) {
  BridgeReply reply;
  if (ok) {
    reply = body;
  } else {
    // Defaults stand for whatever the body lacks or gives in the wrong type: a null body without a
    // status becomes code "http", "Request failed", 500.
    ApiError e;
    e.code = "http";
    e.message = "Request failed";
    if (body.is_object()) {
      if (auto it = body.find("error"); it != body.end() && it->is_string()) e.code = it->get<std::string>();
      if (auto it = body.find("message"); it != body.end() && it->is_string()) e.message = it->get<std::string>();
      if (auto it = body.find("extra"); it != body.end()) e.extra = *it;
    }
    e.status = status.value_or(500);
    reply = std::move(e);
  }
  std::lock_guard lock(st.pending_mutex);
  auto it = st.pending.find(req_id);
  if (it == st.pending.end()) return;
  // Taken out before sending, so a second reply with this id finds no entry.
  auto channel = std::move(it->second);
  st.pending.erase(it);
  channel->try_send(boost::system::error_code{}, std::move(reply));
}

}  // namespace lan

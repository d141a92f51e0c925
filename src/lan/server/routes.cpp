/*
 * Turns one HTTP request into a response or an accepted WebSocket upgrade. handle_request calls
 * dispatch, which splits the target, matches path and method to a route, decodes the id segment
 * and runs that route's case. Some cases answer from LanState alone; others check the session,
 * build a JSON payload and wait for the UI through bridge_request. New orders and added items go
 * through a slot found by key, so that a repeat gets the stored answer. Shared state is copied out
 * under its own mutex, and no lock is held across a co_await here.
 */
#include "lan/server/routes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/mod/bridge.hpp"
#include "lan/mod/catalog.hpp"
#include "lan/mod/pairing.hpp"
#include "lan/server/extract.hpp"
#include "lan/server/peer_route.hpp"

namespace lan::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

enum class Route {
  health,
  waiters,
  login,
  logout,
  catalog,
  create_order,
  my_orders,
  add_items,
  receipt,
  profile,
  pin,
  online_access,
  waiter_calls,
  ack_call,
  ws,
  peer
};

// Either route is set, or refusal holds the status to send, so a default Match means 404. The
// views point into the request target and must not outlive the request.
struct Match {
  std::optional<Route> route;
  unsigned refusal = 404;          // when no route: 404 or 405
  std::string_view id;             // the {id} segment, still encoded
  std::string_view allow;          // for 405
};

// The path decides first and the method second: an unknown path is a 404 whatever the method, and
// a known path with the wrong method is a 405 that names the methods it takes. Segments are
// compared as sent, before percent-decoding and with case counting.
Match match(http::verb method, std::string_view path) {
  auto seg = path_segments(path);
  // HEAD takes the same route as GET and does the same work; handle_request drops the body at the
  // end.
  bool get = method == http::verb::get || method == http::verb::head;
  bool post = method == http::verb::post;
  bool put = method == http::verb::put;
  auto one = [&](bool ok, Route r, std::string_view allow) -> Match {
    if (ok) return Match{r, 0, {}, {}};
    return Match{std::nullopt, 405, {}, allow};
  };
  if (seg.size() < 2 || seg[0] != "v1") return {};
  if (seg.size() == 2) {
    const auto s = seg[1];
    if (s == "health") return one(get, Route::health, "GET,HEAD");
    if (s == "waiters") return one(get, Route::waiters, "GET,HEAD");
    if (s == "login") return one(post, Route::login, "POST");
    if (s == "logout") return one(post, Route::logout, "POST");
    if (s == "catalog") return one(get, Route::catalog, "GET,HEAD");
    if (s == "orders") {
      if (post) return Match{Route::create_order, 0, {}, {}};
      if (get) return Match{Route::my_orders, 0, {}, {}};
      return Match{std::nullopt, 405, {}, "GET,HEAD,POST"};
    }
    if (s == "online-access") return one(get, Route::online_access, "GET,HEAD");
    if (s == "waiter-calls") return one(get, Route::waiter_calls, "GET,HEAD");
    if (s == "ws") return one(get, Route::ws, "GET,HEAD");
    return {};
  }
  // The kind is not checked here: an unknown one still matches, and handle_peer_call refuses it
  // with 404. With a wrong method the id is filled in too, but dispatch sends the 405 before it
  // looks at it.
  if (seg.size() == 3 && seg[1] == "peer" && !seg[2].empty()) {
    Match m = one(post, Route::peer, "POST");
    m.id = seg[2];
    return m;
  }
  if (seg.size() == 3 && seg[1] == "me") {
    if (seg[2] == "profile") return one(put, Route::profile, "PUT");
    if (seg[2] == "pin") return one(post, Route::pin, "POST");
    return {};
  }
  // POST /v1/orders/42/items gives add_items with id "42". An empty id segment falls through to
  // the 404, which lets the cases in dispatch use *id without a check of their own.
  if (seg.size() == 4 && !seg[2].empty()) {
    Match m;
    if (seg[1] == "orders" && seg[3] == "items") m = one(post, Route::add_items, "POST");
    else if (seg[1] == "orders" && seg[3] == "receipt") m = one(post, Route::receipt, "POST");
    else if (seg[1] == "waiter-calls" && seg[3] == "ack") m = one(post, Route::ack_call, "POST");
    else return {};
    m.id = seg[2];
    return m;
  }
  return {};
}

Handled done(Response r) { return Handled{std::move(r), std::nullopt}; }

// require_session: the Bearer token, then the session check.
std::variant<Session, ApiError> require_session(LanState& st, const Request& req) {
  // Without a token the refusal comes before check_session is asked. A session that passes also
  // notes the request for its device, so routes calling this need not do it.
  auto token = bearer_token(req);
  if (!token) return ApiError::make(401, "session_expired", texts::kSignIn);
  auto s = check_session(st, *token);
  if (auto* ok = std::get_if<Session>(&s)) note_request(st, ok->device_id);
  return s;
}

awaitable<Response> bridged(std::shared_ptr<LanState> st, std::string kind, Json payload, unsigned ok_status = 200) {
  // Read before the call, because kind is moved into the same argument list and the order in which
  // arguments are evaluated is not fixed.
  auto wait = bridge_wait(kind);
  auto reply = co_await bridge_request(st, std::move(kind), std::move(payload), wait);
  if (auto* e = std::get_if<ApiError>(&reply)) co_return error_response(*e);
  co_return json_response(ok_status, std::get<Json>(reply));
}

// A JSON text member, trimmed, 1..max bytes.
std::optional<std::string> trimmed_text(const Json& body, const char* name, std::size_t max) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  // The limit applies to the trimmed text and counts bytes: with a max of 100, 100 ASCII letters
  // pass but 51 two-byte letters (102 bytes) do not. Passing npos sets no upper limit.
  auto t = trim_unicode(it->get_ref<const std::string&>());
  if (t.empty() || t.size() > max) return std::nullopt;
  return std::string(t);
}

// A body that is not an object counts as having no such array. The elements themselves are not
// looked at.
bool non_empty_array(const Json& body, const char* name) {
  if (!body.is_object()) return false;
  auto it = body.find(name);
  return it != body.end() && it->is_array() && !it->empty();
}

Response invalid(const char* message) { return error_response(ApiError::make(400, "invalid_request", message)); }

Response station_refusal() { return error_response(ApiError::make(503, "station_not_ready", texts::kStationNotReady)); }

Response bad_path() { return text_response(400, "Invalid URL: the path segment is not valid percent-encoded UTF-8"); }

// A missing parameter becomes null, while one present with empty text stays an empty string, so
// the UI can tell the two apart.
Json opt_text(const std::map<std::string, std::string>& q, const char* name) {
  auto it = q.find(name);
  return it == q.end() ? Json(nullptr) : Json(it->second);
}

// Bridges once per submission key; a repeat gets the stored answer with 200.
awaitable<Response> submitted(std::shared_ptr<LanState> st, std::string key, std::string kind, Json payload,
                              unsigned created_status) {
  auto slot = st->submissions.slot(key);
  // The captures live in the lambda object and not in the frame of the coroutine it starts, so
  // that object has to outlive the await below. kind and payload are copied into it.
  auto work = [st, kind, payload, created_status]() -> awaitable<SubmissionOutcome> {
    auto reply = co_await bridge_request(st, kind, payload, bridge_wait(kind));
    SubmissionOutcome out;
    if (auto* e = std::get_if<ApiError>(&reply)) {
      out.ok = false;
      out.error = *e;
    } else {
      out.ok = true;
      out.status = created_status;
      out.body = std::get<Json>(std::move(reply));
    }
    co_return out;
  };
  auto [out, mine] = co_await fill_once(slot, work);
  // A failure is taken out of the store, so a retry with the same key asks the UI again instead of
  // getting the old error back.
  if (!out.ok) {
    st->submissions.forget(key, slot);
    co_return error_response(out.error);
  }
  // For create_order the call that did the work answers 201 and a repeat answers 200 with the same
  // body. add_items passes 200, so there both look alike.
  co_return json_response(mine ? out.status : 200u, out.body);
}

// Goes in a fixed order: read the device and credentials, ask the limiter, take a place in it,
// wait out any delay, let the UI verify the PIN, report the result, then pair the device.
// Malformed input returns before the limiter is asked, so it does not count as an attempt.
awaitable<Response> login(std::shared_ptr<LanState> st, const Request& req, const ClientInfo& client) {
  auto parsed = json_body(req);
  if (auto* r = std::get_if<Response>(&parsed)) co_return std::move(*r);
  const Json& body = std::get<Json>(parsed);
  // Points into parsed, so it is good only while parsed stays alive and unchanged.
  const Json* device = nullptr;
  if (body.is_object())
    if (auto it = body.find("device"); it != body.end() && it->is_object()) device = &*it;
  // A missing device object, a missing member and a value that is not text all count as none.
  auto device_member = [&](const char* name) -> std::optional<std::string> {
    if (!device) return std::nullopt;
    auto it = device->find(name);
    if (it == device->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  std::string device_id;
  // The header wins over the id in the body. An empty header counts as missing, so the body still
  // gets its turn.
  if (auto h = header_text(req, "x-device-id"); h && !h->empty()) device_id = *h;
  else if (auto b = device_member("id"); b && !b->empty()) device_id = *b;
  else co_return invalid("x-device-id is required");
  if (device_id.size() > kMaxDeviceId) co_return invalid("device id too long");

  std::string user_id, pin;
  if (body.is_object()) {
    // An id sent as a number is taken as its JSON text: 7 becomes "7", so the limiter's key and
    // the payload hold text either way.
    if (auto it = body.find("user_id"); it != body.end())
      user_id = it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (auto it = body.find("pin"); it != body.end() && it->is_string()) pin = it->get<std::string>();
  }
  // The UI looks the waiter up by the trimmed id, so the limits count it the same: " u1" is u1.
  const std::string waiter_key(trim_unicode(user_id));
  // An id made only of blanks is refused, since the trimmed form is tested. The PIN is tested as
  // sent.
  if (waiter_key.empty() || pin.empty()) co_return invalid("user_id and pin are required");

  // The defaults stand in only when the member is missing or not text; an empty string from the
  // phone is kept.
  std::string name = device_member("name").value_or("Waiter phone");
  std::string platform = device_member("platform").value_or("android");
  if (name.size() > kMaxDeviceName) co_return invalid("device name too long");
  if (platform.size() > kMaxDevicePlatform) co_return invalid("device platform too long");

  // Wrong PINs are counted here, before the UI is asked: four digits do not stand up to guessing.
  auto decision = st->login_limiter.check(client.address, waiter_key, st->clocks.mono());
  // The UI is not asked. The wait goes out twice, as retry_after in the JSON body and as the
  // Retry-After header.
  if (decision.refused) {
    ApiError e = ApiError::make(429, kTooManyAttemptsCode, texts::kTooManyPins);
    Json extra = Json::object();
    extra["retry_after"] = decision.retry_after.count();
    e.extra = extra;
    auto res = error_response(e);
    res.set(http::field::retry_after, std::to_string(decision.retry_after.count()));
    co_return res;
  }
  // Let through: the attempt holds its place in the limiter until the UI's answer is in.
  LoginAttempt attempt(st->login_limiter, client.address, waiter_key);
  // The timer suspends only this coroutine, so the executor can go on serving other requests.
  // as_tuple delivers a timer error as a value, where it would otherwise be thrown out of the
  // login.
  if (decision.delay.count() > 0) {
    asio::steady_timer t(co_await asio::this_coro::executor, decision.delay);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  Json payload = Json::object();
  payload["pin"] = pin;
  // Sent as received; the trimmed form serves only the empty check and the limiter.
  payload["user_id"] = user_id;
  // No wrong PIN from this address lately: the UI's own wait for the waiter (which others'
  // guesses fill) does not hold this attempt back either.
  payload["clean_phone"] = decision.clean;
  auto reply = co_await bridge_request(st, "verify_pin", std::move(payload), bridge_wait("verify_pin"));
  if (auto* e = std::get_if<ApiError>(&reply)) {
    // Only invalid_pin is reported as a wrong guess. Any other error returns without calling
    // failed or succeeded, so trouble on the UI's side is not reported as a wrong PIN.
    if (e->code == "invalid_pin") attempt.failed(st->clocks.mono());
    co_return error_response(*e);
  }
  const Json& user = std::get<Json>(reply);
  attempt.succeeded(st->clocks.mono());

  // An empty token header counts as none. When pair_device hands back no device token, the answer
  // carries null in its place.
  std::optional<std::string> presented;
  if (auto h = header_text(req, "x-device-token"); h && !h->empty()) presented = *h;
  auto paired = pair_device(*st, user, device_id, name, platform, presented);

  Json answer = Json::object();
  answer["device_token"] = paired.device_token ? Json(*paired.device_token) : Json(nullptr);
  answer["expires_at"] = utc_time_string(st->clocks.wall(), kSessionLife.count());
  answer["session_token"] = paired.session_token;
  answer["user"] = user;
  co_return json_response(200, answer);
}

// There are two ways in: a device id with its device token, or a signed-in session. A device token
// that does not check out is not refused at once; the session check still gets its turn.
awaitable<Response> catalog(std::shared_ptr<LanState> st, const Request& req) {
  // A paired phone may read the menu before anyone signs in on it.
  bool accepted = false;
  auto id = header_text(req, "x-device-id");
  auto token = header_text(req, "x-device-token");
  if (id && token && !id->empty() && !token->empty()) accepted = check_device_token(*st, *id, *token);
  if (accepted) note_request(*st, *id);
  if (!accepted) {
    auto s = require_session(*st, req);
    if (auto* e = std::get_if<ApiError>(&s)) co_return error_response(*e);
  }
  // Copied under the shared lock and used after it is released. The bodies are shared pointers, so
  // no menu text is copied, and the bytes stay alive even if a newer catalog replaces this one
  // while the response is being sent.
  std::optional<CatalogData> data;
  {
    std::shared_lock lock(st->catalog_mutex);
    data = st->catalog;
  }
  if (!data) co_return error_response(ApiError::make(503, "station_not_ready", texts::kMenuNotLoaded));
  const std::string etag = catalog_etag(data->version);
  // The whole header is compared with one tag, so a header that lists several tags does not match
  // and gets the full menu.
  if (auto inm = header_text(req, "if-none-match"); inm && *inm == etag) {
    auto res = empty_response(304);
    res.set(http::field::etag, etag);
    co_return res;
  }
  Response res;
  res.result(200u);
  res.set(http::field::content_type, "application/json");
  res.set(http::field::etag, etag);
  // Sends the copy compressed beforehand. If there is none, the plain body leaves this function
  // and compress_catalog_response compresses it afterwards for the same phone. Bodies under 32
  // bytes stay plain in both places.
  if (accepts_gzip(req) && data->body->size() >= 32 && data->gzip && !data->gzip->empty()) {
    res.set(http::field::content_encoding, "gzip");
    res.body() = data->gzip;
  } else {
    res.body() = data->body;
  }
  // Set for the plain form as well, so that a cache keeps the gzip and plain answers apart.
  res.set(http::field::vary, "accept-encoding");
  res.prepare_payload();
  co_return res;
}

// Compresses a response of the catalog route that was not compressed already (refusals).
void compress_catalog_response(const Request& req, Response& res) {
  // A 304 has a null body and stops here, as does a menu already sent as gzip; without that test
  // it would be compressed twice.
  if (res.find(http::field::content_encoding) != res.end() || !res.body() || res.body()->size() < 32) return;
  if (!accepts_gzip(req)) return;
  auto gz = gzip_compress(*res.body());
  // With no compressed output the response stays as it was, since no header has been changed yet.
  if (gz.empty()) return;
  res.set(http::field::content_encoding, "gzip");
  res.set(http::field::vary, "accept-encoding");
  res.body() = std::make_shared<const std::string>(std::move(gz));
  // The length has to be worked out again, because Content-Length still holds the size of the
  // plain body.
  res.prepare_payload();
}

// Looks through each header of that name and each comma-separated item in it. Only the header's
// side is lowered, so token must be given in lower case: "keep-alive, Upgrade" matches "upgrade".
bool header_has_token(const Request& req, http::field f, std::string_view token) {
  auto range = req.equal_range(f);
  for (auto it = range.first; it != range.second; ++it) {
    std::string v(it->value().data(), it->value().size());
    std::size_t start = 0;
    // The bound includes v.size(), so an empty last item is also looked at. For "a," start goes 0,
    // 2, 3: the pass at 2 sees an empty item and 3 ends the loop.
    while (start <= v.size()) {
      auto end = v.find(',', start);
      if (end == std::string::npos) end = v.size();
      std::string item(trim_ascii(std::string_view(v).substr(start, end - start)));
      if (item.size() == token.size() &&
          std::equal(item.begin(), item.end(), token.begin(),
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
        return true;
      start = end + 1;
    }
  }
  return false;
}

// Checks the query, the method, the handshake headers and the HTTP version before the session, so
// a request that is no proper handshake never reaches check_session. The token is read from the
// query, not from the authorization header.
Handled ws_upgrade(LanState& st, const Request& req, std::string_view query) {
  auto q = query_map(query);
  if (auto* r = std::get_if<Response>(&q)) return done(std::move(*r));
  // match lets HEAD through to this route along with GET, so it is turned away here.
  if (req.method() != http::verb::get) return done(text_response(405, "Request method must be `GET`"));
  if (!header_has_token(req, http::field::connection, "upgrade"))
    return done(text_response(400, "Connection header did not include 'upgrade'"));
  if (!header_has_token(req, http::field::upgrade, "websocket"))
    return done(text_response(400, "`Upgrade` header did not include 'websocket'"));
  auto version = req.find(http::field::sec_websocket_version);
  if (version == req.end() || version->value() != "13")
    return done(text_response(400, "`Sec-WebSocket-Version` header did not include '13'"));
  if (req.find(http::field::sec_websocket_key) == req.end())
    return done(text_response(400, "`Sec-WebSocket-Key` header missing"));
  // version() is 11 for HTTP/1.1 and 10 for HTTP/1.0.
  if (req.version() < 11) return done(text_response(426, "WebSocket request couldn't be upgraded"));
  const auto& params = std::get<std::map<std::string, std::string>>(q);
  auto it = params.find("token");
  std::string token = it == params.end() ? std::string() : it->second;
  auto s = check_session(st, token);
  if (auto* e = std::get_if<ApiError>(&s)) return done(error_response(*e));
  note_request(st, std::get<Session>(s).device_id);
  // The filled upgrade member is what marks success; each refusal above goes through done and
  // leaves it empty.
  return Handled{empty_response(101), WsAccept{token, std::get<Session>(s).device_id}};
}

// req is held by reference across the awaits, and path, query and m.id are views into its target,
// so the caller must keep the request alive until this finishes.
awaitable<Handled> dispatch(std::shared_ptr<LanState> st, const Request& req, const ClientInfo& client) {
  auto [path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
  Match m = match(req.method(), path);
  if (!m.route) {
    auto res = empty_response(m.refusal);
    if (m.refusal == 405) res.set(http::field::allow, m.allow);
    co_return done(std::move(res));
  }
  std::optional<std::string> id;
  // Decoding comes after the split, so an encoded slash stays inside the id: "a%2Fb" is one
  // segment and becomes "a/b". A plus sign is left as it is.
  if (!m.id.empty()) {
    id = percent_decode(m.id, false);
    if (!id) co_return done(bad_path());
  }

  switch (*m.route) {
    // Needs no session. Each lock has its own block, so no two are held together; the values may
    // therefore come from slightly different moments. catalog_version is null until a catalog is
    // there.
    case Route::health: {
      SortedJson h = SortedJson::object();
      h["ok"] = true;
      h["api_version"] = 1;
      h["server_id"] = st->server_id;
      {
        std::shared_lock lock(st->branch_mutex);
        h["branch_name"] = st->branch.name;
        h["branch_id"] = st->branch.id ? SortedJson(*st->branch.id) : SortedJson(nullptr);
      }
      {
        std::shared_lock lock(st->catalog_mutex);
        h["catalog_version"] = st->catalog ? SortedJson(st->catalog->version) : SortedJson(nullptr);
      }
      {
        std::shared_lock lock(st->waiters_version_mutex);
        h["waiters_version"] = st->waiters_version;
      }
      h["station_ready"] = st->station_ready.load();
      co_return done(json_response(200, h));
    }
    case Route::waiters: {
      // Copied under the lock so that the answer is built and dumped after it is released. This
      // route asks for no session.
      Json list;
      {
        std::shared_lock lock(st->waiters_mutex);
        list = st->waiters;
      }
      Json out = Json::object();
      out["waiters"] = std::move(list);
      co_return done(json_response(200, out));
    }
    case Route::login: co_return done(co_await login(st, req, client));
    case Route::logout: {
      // The answer is 204 with or without a token, so signing out twice looks the same to the
      // phone.
      if (auto token = bearer_token(req)) remove_session(*st, *token);
      co_return done(empty_response(204));
    }
    case Route::catalog: {
      auto res = co_await catalog(st, req);
      // Refusals pass through here too, so a long enough error body may also leave as gzip.
      compress_catalog_response(req, res);
      co_return done(std::move(res));
    }
    // The body is read before the session is checked, so a malformed body gets its 400 or 415 even
    // when the session has ended. Whether the station is ready is asked last, after the order
    // itself has passed.
    case Route::create_order: {
      auto parsed = json_body(req);
      if (auto* r = std::get_if<Response>(&parsed)) co_return done(std::move(*r));
      Json body = std::get<Json>(std::move(parsed));
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      // Refers into s, which lives in the coroutine frame and so stays valid across the await.
      const Session& session = std::get<Session>(s);
      auto order_id = trimmed_text(body, "client_order_id", 100);
      if (!order_id) co_return done(invalid("client_order_id is required"));
      if (!non_empty_array(body, "items")) co_return done(invalid("An order needs at least one item"));
      if (!st->station_ready.load()) co_return done(station_refusal());
      Json payload = Json::object();
      // Moved only once the checks are done. order_id is a copy, so it survives the move; since it
      // is trimmed, " A1 " and "A1" from one waiter give the same submission key, while the UI
      // gets the text as sent.
      payload["input"] = std::move(body);
      payload["waiter"] = session.user;
      co_return done(co_await submitted(st, order_submission_key(session.user_id, *order_id), "create_order",
                                        std::move(payload), 201));
    }
    case Route::my_orders: {
      auto q = query_map(query);
      if (auto* r = std::get_if<Response>(&q)) co_return done(std::move(*r));
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      const auto& params = std::get<std::map<std::string, std::string>>(q);
      Json payload = Json::object();
      payload["date"] = opt_text(params, "date");
      payload["from"] = opt_text(params, "from");
      payload["to"] = opt_text(params, "to");
      // Comes from the session and not from the query, so a phone cannot ask for another waiter's
      // orders by adding a parameter.
      payload["waiter_id"] = std::get<Session>(s).user_id;
      co_return done(co_await bridged(st, "my_orders", std::move(payload)));
    }
    // Follows the steps of create_order, but the key also takes the order id from the path beside
    // the waiter and the request id.
    case Route::add_items: {
      auto parsed = json_body(req);
      if (auto* r = std::get_if<Response>(&parsed)) co_return done(std::move(*r));
      Json body = std::get<Json>(std::move(parsed));
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      const Session& session = std::get<Session>(s);
      auto request_id = trimmed_text(body, "client_request_id", 100);
      if (!request_id) co_return done(invalid("client_request_id is required"));
      if (!non_empty_array(body, "items")) co_return done(invalid("Add at least one item"));
      if (!st->station_ready.load()) co_return done(station_refusal());
      Json payload = Json::object();
      payload["input"] = std::move(body);
      payload["order_id"] = *id;
      payload["waiter"] = session.user;
      co_return done(co_await submitted(st, items_submission_key(session.user_id, *id, *request_id), "add_items",
                                        std::move(payload), 200));
    }
    case Route::receipt: {
      auto parsed = json_body(req);
      if (auto* r = std::get_if<Response>(&parsed)) co_return done(std::move(*r));
      Json body = std::get<Json>(std::move(parsed));
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      // The trimmed values are used only for these checks; the UI gets the body as sent. No
      // submission slot is used here, so a repeat asks the UI again.
      if (!trimmed_text(body, "reference", 64)) co_return done(invalid("Enter the transaction ID"));
      if (!trimmed_text(body, "payment_method", std::string::npos)) co_return done(invalid("Pick how the customer paid"));
      Json payload = Json::object();
      payload["input"] = std::move(body);
      payload["order_id"] = *id;
      payload["waiter"] = std::get<Session>(s).user;
      co_return done(co_await bridged(st, "verify_receipt", std::move(payload)));
    }
    // Both routes need the same body, session and payload, and part ways only at the route test
    // below.
    case Route::profile:
    case Route::pin: {
      auto parsed = json_body(req);
      if (auto* r = std::get_if<Response>(&parsed)) co_return done(std::move(*r));
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      const Session& session = std::get<Session>(s);
      Json payload = Json::object();
      payload["input"] = std::get<Json>(std::move(parsed));
      payload["waiter_id"] = session.user_id;
      if (*m.route == Route::profile) co_return done(co_await bridged(st, "update_profile", std::move(payload)));
      // Asks the bridge directly, because the other sessions may end only after the UI has
      // accepted the change; a refusal returns first and leaves them alone. The token read again
      // for that step is there, since require_session has already found it.
      auto reply = co_await bridge_request(st, "change_pin", std::move(payload), bridge_wait("change_pin"));
      if (auto* e = std::get_if<ApiError>(&reply)) co_return done(error_response(*e));
      // The old PIN no longer opens anything: the waiter's other sessions end, this one stays.
      end_waiter_sessions(*st, session.user_id, *bearer_token(req));
      co_return done(json_response(200, std::get<Json>(reply)));
    }
    case Route::online_access: {
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      const Session& session = std::get<Session>(s);
      std::string phone_name;
      {
        // The name is copied out and the lock released before the UI is awaited; holding it would
        // block other users of the device map for the whole wait. A device not in the map gives an
        // empty name.
        std::lock_guard lock(st->devices_mutex);
        if (auto it = st->devices.find(session.device_id); it != st->devices.end()) phone_name = it->second.name;
      }
      Json payload = Json::object();
      payload["phone_id"] = session.device_id;
      payload["phone_name"] = phone_name;
      payload["waiter"] = session.user;
      co_return done(co_await bridged(st, "online_access", std::move(payload)));
    }
    case Route::waiter_calls: {
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      Json payload = Json::object();
      payload["waiter"] = std::get<Session>(s).user;
      co_return done(co_await bridged(st, "waiter_calls", std::move(payload)));
    }
    // The call is named by the path alone, so no body is read.
    case Route::ack_call: {
      auto s = require_session(*st, req);
      if (auto* e = std::get_if<ApiError>(&s)) co_return done(error_response(*e));
      Json payload = Json::object();
      payload["call_id"] = *id;
      payload["waiter"] = std::get<Session>(s).user;
      co_return done(co_await bridged(st, "ack_waiter_call", std::move(payload)));
    }
    // Returned without done, because the result may carry an accepted upgrade.
    case Route::ws: co_return ws_upgrade(*st, req, query);
    // No session is asked for: handle_peer_call checks the signature headers itself and takes the
    // decoded id as the kind.
    case Route::peer: co_return done(co_await handle_peer_call(st, req, *id));
  }
  co_return done(empty_response(404));
}

}  // namespace

// client is taken by value and lives in this frame, but req is a reference and must stay valid
// until the coroutine ends.
awaitable<Handled> handle_request(std::shared_ptr<LanState> st, const Request& req, ClientInfo client) {
  Handled h = co_await dispatch(st, req, client);
  if (req.method() == http::verb::head && !h.upgrade) {
    // Same headers as GET, no body.
    auto n = SharedBody::size(h.response.body());
    // The size was taken just before, because the null body counts as 0 bytes. A GET answer of 500
    // bytes thus gives a HEAD answer with Content-Length 500 and nothing after the headers.
    h.response.body() = nullptr;
    h.response.content_length(n);
  }
  co_return h;
}

}  // namespace lan::server

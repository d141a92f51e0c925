/*
 * Unit tests for the LAN module's time, key, pairing, bridge, submission, limiter, address and
 * status code. Nearly all of them build their own state and reach no network or real UI: a lambda
 * in place of the emit hook collects the events, and respond() plays the UI's answer. Time is
 * either passed in as a fixed point or read from replaced clocks, so lock and expiry limits can be
 * hit to the second. Coroutine tests drive their own io_context, and their lambdas capture locals
 * by reference, so those locals must outlive the context's work.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/mod/addrs.hpp"
#include "lan/mod/bridge.hpp"
#include "lan/mod/catalog.hpp"
#include "lan/mod/commands.hpp"
#include "lan/mod/limiter.hpp"
#include "lan/mod/pairing.hpp"
#include "lan/mod/submissions.hpp"

using namespace lan;
using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(Util, UtcTimeStringTable) {
  using sys = std::chrono::system_clock;
  // The first moment the format has to show; the rows below also go five hours before it.
  const auto epoch = sys::time_point{};
  const auto leap = sys::time_point{std::chrono::seconds(1709164800)};  // 2024-02-29T00:00:00Z
  struct Case {
    sys::time_point now;
    std::int64_t offset;
    const char* text;
  };
  // A time before 1970 is raised to the epoch first and the offset is added after that: five hours
  // before with offset 61 gives 00:01:01, not a time in 1969. Negative offsets work too, and 43200
  // + 18000 + 9 seconds past midnight is 17:00:09.
  const std::vector<Case> cases = {
      {epoch, 0, "1970-01-01T00:00:00Z"},
      {epoch - std::chrono::hours(5), 0, "1970-01-01T00:00:00Z"},
      {epoch - std::chrono::hours(5), 61, "1970-01-01T00:01:01Z"},
      {leap, -1, "2024-02-28T23:59:59Z"},
      {leap, 86400, "2024-03-01T00:00:00Z"},
      {leap, 43200 + 5 * 3600 + 9, "2024-02-29T17:00:09Z"},
      {sys::time_point{std::chrono::seconds(1798761599)}, 1, "2027-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_time_string(c.now, c.offset), c.text);
}

TEST(Util, RandomHexAndDigests) {
  auto a = random_hex32(), b = random_hex32();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // Lowercase only: 64 digits stand for 32 random bytes.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The well-known SHA-256 test vector for "abc".
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The leading bytes are U+2003, an em space, which a trim that knows only ASCII blanks would
  // leave in place; the space between a and b must stay.
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 a b\t\n"), "a b");
  EXPECT_EQ(gzip_decompress(gzip_compress("hello hello hello")), "hello hello hello");
  // Keys are sorted at the inner level too, whatever order they were put in.
  EXPECT_EQ(dump_sorted(Json{{"b", 1}, {"a", {{"d", 1}, {"c", 2}}}}), R"({"a":{"c":2,"d":1},"b":1})");
}

TEST(Commands, PeerKeyTable) {
  const std::string k32(32, 'a');
  struct Case {
    std::string key;
    std::optional<std::size_t> bytes;
  };
  // Thirty-two hex digits make 16 bytes, and blanks around them are ignored. Too short, too long,
  // a single non-hex digit and an empty text are each refused as a whole instead of being cut or
  // padded.
  const std::vector<Case> cases = {
      {"  " + k32 + " ", 16}, {std::string(30, 'a'), std::nullopt}, {std::string(33, 'a'), std::nullopt},
      {std::string(31, 'a') + "g", std::nullopt}, {"00112233445566778899AABBCCDDEEFF", 16}, {"", std::nullopt}};
  for (const auto& c : cases) {
    auto k = decode_peer_key(c.key);
    EXPECT_EQ(k ? std::optional<std::size_t>(k->size()) : std::nullopt, c.bytes) << c.key;
  }
  // Letter case must not matter, or the same key typed two ways would give two different keys.
  EXPECT_EQ(decode_peer_key("00112233445566778899AABBCCDDEEFF"), decode_peer_key("00112233445566778899aabbccddeeff"));
  LanState st;
  set_peer_key(st, k32);
  EXPECT_TRUE(st.peers.key().has_value());
  // A bad key clears the one set before; the old key does not stay in force.
  set_peer_key(st, "nope");
  EXPECT_FALSE(st.peers.key().has_value());
}

TEST(Pairing, UserRecordsAndSessionLife) {
  // A numeric id becomes its digits and a string id comes back without quotes, so 7 and "7" name
  // the same user.
  EXPECT_EQ(user_id_of(Json{{"id", 7}}), "7");
  EXPECT_EQ(user_id_of(Json{{"id", "u"}}), "u");
  EXPECT_EQ(user_id_of(Json::object()), "");
  EXPECT_EQ(paired_by_of(Json{{"username", "abe"}}), "abe");
  // A full_name that is not a string is passed over, and with no username either the fixed word is
  // used.
  EXPECT_EQ(paired_by_of(Json{{"full_name", 3}}), "waiter");

  LanState st;
  auto offset = std::make_shared<std::atomic<long>>(0);
  // Both clocks follow one shared offset, so adding to it moves session expiry and the recorded
  // sign-in times together. The 1000 hours keep the steady clock well away from its zero point.
  st.clocks.mono = [offset] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(offset->load()) + 1000h; };
  st.clocks.wall = [offset] { return std::chrono::system_clock::time_point{std::chrono::seconds(1700000000 + offset->load())}; };
  auto a = pair_device(st, Json{{"id", "u1"}}, "p1", "Phone", "android", std::nullopt);
  *offset += 60;
  auto b = pair_device(st, Json{{"id", "u2"}}, "p2", "Phone 2", "ios", std::nullopt);
  EXPECT_EQ(list_devices(st)[0]["id"], "p2");  // latest sign-in first
  *offset += 60;
  // Signing in with the right device token only refreshes the record, which moves p1 back to the
  // front of the list.
  pair_device(st, Json{{"id", "u1"}}, "p1", "Phone", "android", a.device_token);
  EXPECT_EQ(list_devices(st)[0]["id"], "p1");
  // The second sign-in of u1 opens another session and leaves the first one open: two for u1 and
  // one for u2.
  EXPECT_EQ(lan_status(st)["active_sessions"], 3);

  *offset += 43200 - 120 - 1;
  // The offset is now 120 + 43200 - 121 = 43199, one second before the first session, opened at 0,
  // runs out.
  EXPECT_TRUE(std::holds_alternative<Session>(check_session(st, a.session_token)));
  *offset += 1;  // exactly twelve hours
  EXPECT_EQ(std::get<ApiError>(check_session(st, a.session_token)).status, 401);
  // The failed check itself removed the expired session; the others run until 43260 and 43320.
  EXPECT_EQ(lan_status(st)["active_sessions"], 2);
  revoke_device(st, "p2");
  *offset += 86400;
  EXPECT_EQ(prune_sessions(st), 1u);  // the third; the revoked one stays
  // Also long past its expiry, but the revoked mark is looked at first, so the phone still learns
  // why it was turned away.
  EXPECT_EQ(std::get<ApiError>(check_session(st, b.session_token)).code, "device_revoked");
  // A revoked session that is kept for its answer does not count as active.
  EXPECT_EQ(lan_status(st)["active_sessions"], 0);
}

// Runs the context until done() holds (with a generous limit): a slow machine makes it take
// longer, never fail.
template <class Done>
void run_until(asio::io_context& io, Done done) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  // Returns quietly when the limit passes, so callers must check the condition again themselves.
  while (!done() && std::chrono::steady_clock::now() < limit) {
    // A context that ran out of work is stopped, and run_for() would return at once without this.
    // The short slices let done() be looked at again between them.
    io.restart();
    io.run_for(10ms);
  }
}

TEST(Bridge, AnswersAndRefusals) {
  asio::io_context io;
  auto st = std::make_shared<LanState>();
  std::vector<Json> events;
  st->emit = [&](std::string_view, const Json& ev) {
    events.push_back(ev);
    return true;
  };
  std::vector<BridgeReply> replies;
  Json payload = Json::object();
  payload["x"] = 1;
  // The lambda has a name because a coroutine reads its captures from the closure, not from its
  // own frame; a temporary would be gone before the coroutine resumes.
  auto ask = [&]() -> asio::awaitable<void> {
    auto r = co_await bridge_request(st, "my_orders", payload, std::chrono::milliseconds(5000));
    replies.push_back(std::move(r));
  };
  asio::co_spawn(io, ask(), asio::detached);
  asio::co_spawn(io, ask(), asio::detached);
  run_until(io, [&] { return events.size() >= 2; });
  ASSERT_EQ(events.size(), 2u);
  // Only the start is compared, since the req_id differs for each request and the rest of the
  // event follows it.
  EXPECT_EQ(events[0].dump().find(R"({"kind":"my_orders","payload":{"x":1},"req_id":")"), 0u);
  // Answered out of order; an unknown id is ignored.
  respond(*st, "unknown", true, 1, std::nullopt);
  // The second request is answered first, so its error must be the first reply; replies are
  // matched by req_id, not by order.
  respond(*st, events[1]["req_id"], false, Json{{"error", "menu_changed"}, {"message", "m"}, {"extra", nullptr}}, 409);
  // The status counts only for a refusal: with ok set, the body comes back as a plain result in
  // spite of the 409.
  respond(*st, events[0]["req_id"], true, Json{{"orders", Json::array()}}, 409);
  respond(*st, events[0]["req_id"], true, Json{{"again", true}}, std::nullopt);  // repeated: dropped
  run_until(io, [&] { return replies.size() >= 2; });
  ASSERT_EQ(replies.size(), 2u);
  auto& e = std::get<ApiError>(replies[0]);
  EXPECT_EQ(e.status, 409);
  EXPECT_EQ(e.code, "menu_changed");
  // The null extra is kept in the error, but error_body() leaves it out of the text sent on.
  EXPECT_TRUE(e.extra.has_value());
  EXPECT_EQ(error_body(e).dump(), R"({"error":"menu_changed","message":"m"})");
  EXPECT_EQ(std::get<Json>(replies[1]).dump(), R"({"orders":[]})");
  // Answered requests leave the pending table, and the repeated answer must not have put one back.
  EXPECT_TRUE(st->pending.empty());
}

// The event tells the UI when the route stops waiting: the route's own wait, or the override
// tests set, counted from the hub's wall clock before the event leaves.
TEST(Bridge, EventCarriesTheMomentItsWaitEnds) {
  struct Case {
    std::string kind;
    std::chrono::milliseconds wait;
    std::optional<std::chrono::milliseconds> override_wait;
    std::int64_t expected_after_ms;
  };
  // The first two rows pin the waits of their routes. The last passes the route's own wait too,
  // but the override wins: the event must say 1767000000373, which is 250 ms after the base.
  const std::vector<Case> cases = {
      {"create_order", bridge_wait("create_order"), std::nullopt, 15000},
      {"verify_receipt", bridge_wait("verify_receipt"), std::nullopt, 60000},
      {"add_items", bridge_wait("add_items"), 250ms, 250},
  };
  // The odd 123 ms would be lost if the moment were rounded to whole seconds.
  const std::chrono::system_clock::time_point base{std::chrono::milliseconds(1'767'000'000'123)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    asio::io_context io;
    auto st = std::make_shared<LanState>();
    // The wall clock stands still, so the expected moment is exact however slowly the test runs.
    st->clocks.wall = [base] { return base; };
    st->bridge_wait_override = c.override_wait;
    std::vector<Json> events;
    st->emit = [&](std::string_view, const Json& ev) {
      events.push_back(ev);
      return true;
    };
    bool done = false;
    auto ask = [&]() -> asio::awaitable<void> {
      co_await bridge_request(st, c.kind, Json::object(), c.wait);
      done = true;
    };
    asio::co_spawn(io, ask(), asio::detached);
    run_until(io, [&] { return !events.empty(); });
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0]["wait_ends_at_ms"].is_number_integer()) << events[0].dump();
    EXPECT_EQ(events[0]["wait_ends_at_ms"].get<std::int64_t>(), 1'767'000'000'123 + c.expected_after_ms);
    // The answer lets the coroutine finish inside this round; it refers to locals that end with
    // it.
    respond(*st, events[0]["req_id"], true, Json::object(), std::nullopt);
    run_until(io, [&] { return done; });
    EXPECT_TRUE(done);
  }
}

TEST(Submissions, OneFillPerKeyAndAbandonedFillersHandOver) {
  asio::io_context io;
  SubmissionCache cache;
  auto slot = cache.slot("k");
  int runs = 0;
  std::vector<std::pair<SubmissionOutcome, bool>> got;
  // The 20 ms pause keeps the slot unfilled while the second caller arrives, so that one really
  // has to wait for the first.
  auto slow = [&]() -> asio::awaitable<SubmissionOutcome> {
    ++runs;
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return SubmissionOutcome{true, 201, Json{{"n", runs}}, {}};
  };
  auto caller = [&]() -> asio::awaitable<void> { got.push_back(co_await fill_once(slot, slow)); };
  asio::co_spawn(io, caller(), asio::detached);
  asio::co_spawn(io, caller(), asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(runs, 1);
  // The flag is true for the caller that did the filling and false for the one that was handed the
  // result.
  EXPECT_NE(got[0].second, got[1].second);
  EXPECT_EQ(got[0].first.body, got[1].first.body);

  // A filler that goes away without an outcome lets a waiting request fill the slot.
  asio::io_context io2;
  auto slot2 = cache.slot("k2");
  // An hour is far longer than the test runs: this filler can end only by being destroyed.
  auto never = [&]() -> asio::awaitable<SubmissionOutcome> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    co_await t.async_wait(asio::use_awaitable);
    co_return SubmissionOutcome{};
  };
  auto quick = [&]() -> asio::awaitable<SubmissionOutcome> { co_return SubmissionOutcome{true, 201, Json{{"q", 1}}, {}}; };
  std::optional<std::pair<SubmissionOutcome, bool>> second;
  {
    // The first filler gets a context of its own, so that destroying this context destroys the
    // suspended coroutine while the second caller's context lives on.
    auto abandoned = std::make_unique<asio::io_context>();
    asio::co_spawn(*abandoned, [&]() -> asio::awaitable<void> { co_await fill_once(slot2, never); }, asio::detached);
    abandoned->poll();  // the first filler takes the slot and waits on its timer
    asio::co_spawn(io2, [&]() -> asio::awaitable<void> { second = co_await fill_once(slot2, quick); }, asio::detached);
    io2.run_for(20ms);
    // As long as the first filler still holds the slot, the second must neither run its own fill
    // nor return.
    EXPECT_FALSE(second.has_value());
  }  // the first filler's frame is destroyed with its context
  run_until(io2, [&] { return second.has_value(); });
  ASSERT_TRUE(second.has_value());
  // The waiting caller became the filler itself, so its flag is true and the body is that of its
  // own run.
  EXPECT_TRUE(second->second);
  EXPECT_EQ(second->first.body, (Json{{"q", 1}}));

  // Above 5000 entries the filled ones go first.
  SubmissionCache big;
  auto pending = big.slot("pending");  // still being filled: survives the pruning
  // Each slot is filled to the end on a context of its own, so all 5000 count as filled.
  for (int i = 0; i < 5000; ++i) {
    auto s = big.slot("f" + std::to_string(i));
    asio::io_context x;
    asio::co_spawn(x, [&]() -> asio::awaitable<void> { co_await fill_once(s, quick); }, asio::detached);
    x.run();
  }
  // Nothing has been dropped yet: the last slot() call found exactly 5000 entries, which is not
  // above the limit. The next call finds 5001 and drops the 5000 filled ones, leaving "pending"
  // and "next".
  EXPECT_EQ(big.size(), 5001u);
  big.slot("next");
  EXPECT_EQ(big.size(), 2u);
  // The same submission id from two users, or for two orders, must not share a slot, or one would
  // be handed the other's result.
  EXPECT_NE(order_submission_key("u1", "x"), order_submission_key("u2", "x"));
  EXPECT_NE(items_submission_key("u1", "o1", "r"), items_submission_key("u1", "o2", "r"));
}

TEST(Limiter, AddressesLockUsersOnlySlowDown) {
  LoginLimiter l;
  // Well away from the zero time that the counters' fields start with.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  // One phone guessing one waiter's PIN: locked after five.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(l.check("10.0.0.1", "u1", t0).refused);
    l.failed("10.0.0.1", "u1", t0);
  }
  auto d = l.check("10.0.0.1", "u1", t0);
  EXPECT_TRUE(d.refused);
  EXPECT_EQ(d.retry_after, 300s);
  EXPECT_FALSE(l.check("10.0.0.1", "u1", t0 + 301s).refused);

  // Many addresses against one waiter: nobody is locked out, the guessing addresses are spaced
  // instead ...
  LoginLimiter m;
  // Failures are reported here without a check() before them. Each address has one failure and the
  // user has five, which uses up user_free_failures.
  for (int i = 0; i < 5; ++i) m.failed("10.0.1." + std::to_string(i), "u9", t0);
  auto first = m.check("10.0.1.0", "u9", t0);
  auto second = m.check("10.0.1.1", "u9", t0);
  EXPECT_FALSE(first.refused);
  EXPECT_FALSE(second.refused);
  EXPECT_EQ(first.delay, 0ms);
  // The first attempt takes the free moment and the second waits one user_step behind it.
  EXPECT_EQ(second.delay, 500ms);
  EXPECT_FALSE(first.clean);
  // ... and a phone without wrong PINs of its own goes past them.
  auto fresh = m.check("10.0.2.1", "u9", t0);
  // This phone has the same user and the same moment as the two above; only its own lack of
  // failures lets it skip the queue.
  EXPECT_FALSE(fresh.refused);
  EXPECT_EQ(fresh.delay, 0ms);
  EXPECT_TRUE(fresh.clean);
  m.released("10.0.2.1", "u9");
  // The rightful waiter, after the flood stops, gets in at once and is counted clean.
  EXPECT_FALSE(m.check("10.0.3.3", "u9", t0 + 1h).refused);
  m.succeeded("10.0.3.3", "u9", t0 + 1h);
  EXPECT_EQ(m.check("10.0.3.4", "u9", t0 + 1h).delay, 0ms);

  // One address trying many waiters: locked after twenty.
  LoginLimiter n;
  // A different user each time keeps every pair at one failure, so only the address's own count
  // can reach its limit.
  for (int i = 0; i < 20; ++i) n.failed("10.0.0.7", "u" + std::to_string(i), t0);
  // This user has no history at all; the refusal comes from the address alone.
  EXPECT_TRUE(n.check("10.0.0.7", "someone", t0).refused);
  EXPECT_FALSE(n.check("10.0.0.8", "someone", t0).refused);
  // Two hours is past both the 900 s window and the longest lock, so no counter has a reason to
  // stay.
  n.prune(t0 + 2h);
  EXPECT_EQ(n.entries(), 0u);
}

TEST(Limiter, AttemptsInFlightCountAsFailuresToCome) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  struct Case {
    const char* name;
    bool one_user;  // one waiter's PIN, or a different waiter each time
    int limit;
    std::chrono::seconds lock;
  };
  // With one waiter the pair limit of 5 is reached first. With many waiters each pair holds a
  // single attempt, and the address limit of 20 decides.
  for (const auto& c : {Case{"one waiter", true, 5, 300s}, Case{"many waiters", false, 20, 900s}}) {
    SCOPED_TRACE(c.name);
    LoginLimiter l;
    auto user = [&](int i) { return c.one_user ? std::string("u1") : "u" + std::to_string(i); };
    // A hundred at once, none answered yet: only the limit gets through.
    int through = 0;
    for (int i = 0; i < 100; ++i) {
      auto d = l.check("10.0.0.1", user(i), t0);
      if (d.refused) {
        // Refused with the full lock time although no failure has been reported yet: places in
        // flight already fill the limit.
        EXPECT_EQ(d.retry_after, c.lock);
      } else {
        ++through;
      }
    }
    EXPECT_EQ(through, c.limit);
    EXPECT_FALSE(l.check("10.0.0.2", user(0), t0).refused) << "another address is not held up";
    // Gives the place back so that this side check leaves nothing in flight on the waiter's own
    // counter.
    l.released("10.0.0.2", user(0));
    // Attempts that end unanswered give their places back and count nothing.
    for (int i = 0; i < c.limit; ++i) l.released("10.0.0.1", user(i));
    // Exactly as many get through as the first time, so the released attempts left no failure
    // behind.
    for (int i = 0; i < c.limit; ++i) EXPECT_FALSE(l.check("10.0.0.1", user(i), t0).refused) << i;
    EXPECT_TRUE(l.check("10.0.0.1", user(c.limit), t0).refused);
    // They all fail: the lock, and no place in flight is left behind.
    for (int i = 0; i < c.limit; ++i) l.failed("10.0.0.1", user(i), t0);
    auto locked = l.check("10.0.0.1", user(0), t0 + 1s);
    EXPECT_TRUE(locked.refused);
    // One second of the lock has passed: 299 s are left for the pair, 899 s for the address.
    EXPECT_EQ(locked.retry_after, c.lock - 1s);
    if (!c.one_user) continue;  // the address's lock is as long as its window: it starts afresh
    // After the pair's lock, within the window: one attempt at a time, as when they come one
    // after another.
    const auto later = t0 + c.lock + 1s;
    // At 301 s the lock is over, but the five failures are still inside the 900 s window. One
    // attempt may go, and while it is open it counts as one more failure, so the next is refused.
    EXPECT_FALSE(l.check("10.0.0.1", "u1", later).refused);
    EXPECT_TRUE(l.check("10.0.0.1", "u1", later).refused);
    l.succeeded("10.0.0.1", "u1", later);
    EXPECT_FALSE(l.check("10.0.0.1", "u1", later).refused) << "the right PIN cleared the pair";
  }

  // The attempt's guard gives its place back unless it was answered.
  LoginLimiter g;
  // Each round fills all five places and the vector's end gives them back. If one place leaked, a
  // check in the next round would be refused.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<LoginAttempt>> held;
    for (int i = 0; i < 5; ++i) {
      ASSERT_FALSE(g.check("10.0.0.9", "u1", t0).refused);
      // Held by pointer because the guard can be neither copied nor moved.
      held.push_back(std::make_unique<LoginAttempt>(g, "10.0.0.9", "u1"));
    }
    EXPECT_TRUE(g.check("10.0.0.9", "u1", t0).refused);
  }
  ASSERT_FALSE(g.check("10.0.0.9", "u1", t0).refused);
  // The temporary is destroyed at the end of this statement. After failed() its destructor must
  // not release the place a second time.
  LoginAttempt(g, "10.0.0.9", "u1").failed(t0);
  // Four more make five answered failures, and only then does the pair lock.
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(g.check("10.0.0.9", "u1", t0).refused) << i;
    LoginAttempt(g, "10.0.0.9", "u1").failed(t0);
  }
  EXPECT_EQ(g.check("10.0.0.9", "u1", t0).retry_after, 300s) << "five answered failures lock";

  // Parallel attempts on one waiter from many guessing addresses are spaced as answered failures
  // are.
  LoginLimiter m;
  // These failures are against another user. They mark the ten addresses as guessing, while u9
  // itself starts without any failure.
  for (int i = 0; i < 10; ++i) m.failed("10.0.4." + std::to_string(i), "u8", t0);
  std::chrono::milliseconds last{0};
  int spaced = 0;
  for (int i = 0; i < 10; ++i) {
    // None of these is answered, so each counts as a failure to come for u9. The first five are
    // free, the sixth takes the first slot, and the remaining four each wait longer than the one
    // before.
    auto d = m.check("10.0.4." + std::to_string(i), "u9", t0);
    ASSERT_FALSE(d.refused) << i;
    if (d.delay > last) ++spaced;
    last = d.delay;
  }
  EXPECT_GE(spaced, 4);
  m.prune(t0 + 2h);
  EXPECT_EQ(m.entries(), 0u) << "attempts never answered are forgotten with the window";
}

TEST(Addrs, PrivateLanAddressesOnly) {
  // Each part is widened to unsigned before the shift; 192 shifted by 24 does not fit in a signed
  // int.
  auto ip = [](int a, int b, int c, int d) { return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d); };
  std::vector<InterfaceAddress> list = {
      {"Ethernet", ip(192, 168, 1, 10), true}, {"vEthernet (WSL)", ip(172, 20, 1, 5), true},
      {"Wi-Fi", ip(10, 0, 0, 5), true},       {"eth2", ip(10, 0, 0, 5), true},
      {"lo", ip(127, 0, 0, 1), true},         {"eth3", ip(172, 32, 0, 1), true},
      {"eth4", ip(169, 254, 3, 4), true},     {"eth5", ip(172, 31, 255, 1), true},
      {"docker0", ip(172, 17, 0, 1), true},   {"eth6", 0, false}};
  auto out = filter_lan_ipv4(list);
  std::vector<std::string> text;
  for (auto a : out) text.push_back(dotted(a));
  EXPECT_EQ(text, (std::vector<std::string>{"10.0.0.5", "172.31.255.1", "192.168.1.10"}));
  EXPECT_TRUE(is_virtual_adapter("Hyper-V Virtual Ethernet"));
  EXPECT_FALSE(is_virtual_adapter("Ethernet"));
}

TEST(Addrs, ListenAddressesAreTheNamedInterfacesUpWithLanAddresses) {
  auto ip = [](int a, int b, int c, int d) { return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d); };
  auto at = [](std::string name, std::uint32_t v4, unsigned index, bool up) {
    InterfaceAddress a;
    a.name = std::move(name);
    a.ipv4 = v4;
    // A zero address stands for an entry that is not IPv4, like the third one of lan0.
    a.is_ipv4 = v4 != 0;
    a.index = index;
    a.up = up;
    return a;
  };
  const std::vector<InterfaceAddress> list = {
      at("lan0", ip(10, 79, 0, 1), 2, true),   at("lan0", ip(10, 79, 0, 11), 2, true), at("lan0", 0, 2, true),
      at("lan1", ip(192, 168, 1, 4), 3, true), at("down0", ip(10, 1, 0, 1), 4, false), at("lo", ip(127, 0, 0, 1), 1, true),
      at("pub0", ip(100, 64, 0, 1), 5, true),  at("docker0", ip(172, 17, 0, 1), 6, true)};
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  };
  // No names gives no addresses, so an empty setting does not mean every interface. The result is
  // ordered by address, not by the order of the names. In the last case each name fails for its
  // own reason: down, loopback, not a private range, virtual, and not present.
  for (const auto& c : {Case{{}, {}}, Case{{"lan0"}, {"10.79.0.1", "10.79.0.11"}},
                        Case{{"lan1", "lan0"}, {"10.79.0.1", "10.79.0.11", "192.168.1.4"}},
                        Case{{"down0", "lo", "pub0", "docker0", "wlan9"}, {}}}) {
    std::vector<std::string> got;
    for (auto a : lan_ipv4_on(list, c.names)) got.push_back(dotted(a));
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.names);
  }
}

TEST(Phones, SlowSubscribersLoseTheOldest) {
  asio::io_context io;
  PhoneChannel ch(256);
  auto sub = ch.subscribe(io.get_executor(), "t", "d");
  // With room for 256, sending 300 pushes out the oldest 44, numbers 0 to 43, so the first one
  // left is 44.
  for (int i = 0; i < 300; ++i) ch.send({std::nullopt, std::make_shared<const std::string>(std::to_string(i))});
  bool lagged = false;
  auto first = sub->pop(lagged);
  EXPECT_TRUE(lagged);
  EXPECT_EQ(*first->text, "44");
  int n = 1;
  while (sub->pop(lagged)) {
    // The loss is reported once, with the first message after it; pop() sets the flag back on the
    // next call.
    EXPECT_FALSE(lagged);
    ++n;
  }
  // Counts the message taken before the loop as well.
  EXPECT_EQ(n, 256);
  EXPECT_EQ(ch.receiver_count(), 1u);
  // Unsubscribing ends the delivery, not the object: the test still holds it.
  ch.unsubscribe(sub.get());
  EXPECT_EQ(ch.receiver_count(), 0u);
}

TEST(Catalog, StatusBeforePublication) {
  LanState st;
  auto s = lan_status(st);
  EXPECT_EQ(s["branch_name"], "Cashier");
  EXPECT_TRUE(s["catalog_version"].is_null());
  EXPECT_EQ(s["connected_phones"], 0);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // The status is compared and read as sorted text, so its keys must come out in order.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(catalog_etag("c-1"), "\"c-1\"");
  // A control character may not stand in an HTTP header value, so such a version falls back to a
  // fixed tag.
  EXPECT_EQ(catalog_etag("c-\x01"), "\"0\"");
}

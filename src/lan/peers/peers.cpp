/*
 * Finds other tills over mDNS, proves that each holds the branch key, and makes signed calls to
 * those that do. The worker's browser thread turns announcements into entries of the registry's
 * peer map and wakes its checker thread, which sends a signed hello and records the result. An
 * entry counts as proven while its verified_gen equals the current key generation, so a change of
 * key uncounts the tills without a walk over the map. peer_call picks its target from the counted
 * tills and feeds what it learns back into the same entries. Entries are read and changed under
 * peers_mutex, which is not held across network calls.
 */
#include "lan/peers/peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

#include "lan/mod/addrs.hpp"
#include "shell/log.hpp"
#include "shell/netconf.hpp"

namespace lan::peers {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

auto logger() { return shell::log::get("app_lib::lan::peers"); }

std::string list_notation(const std::vector<std::string>& addrs) {
  std::string out = "[";
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + addrs[i] + "\"";
  }
  return out + "]";
}

// Compares only what is dialled. A new name or branch in an announcement therefore does not cost a
// till its proof.
bool same_place(const PeerInfo& a, const PeerInfo& b) {
  return a.addrs == b.addrs && a.port == b.port && a.tls == b.tls;
}

std::string bad_signature_text(const std::string& id, unsigned status) {
  return "bad_signature: till " + id + " answered without a valid signature (HTTP " + std::to_string(status) + ")";
}

// Takes anything a till may send: a value that is no object, a missing member or one of another
// type gives the fallback.
std::string text_member(const Json& v, const char* name, const char* fallback) {
  if (v.is_object())
    if (auto it = v.find(name); it != v.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// The native key check: `hello`, answered by the other till's hub itself.
struct CheckResult {
  enum class Kind { proven, refused, unreachable } kind = Kind::unreachable;
  std::string detail;
  bool clock_skew = false;                // proven, but the clocks are too far apart for calls
  std::optional<std::string> till_code;  // proven: the code its hello named
};

CheckResult checked(CheckResult::Kind kind, std::string detail) {
  CheckResult r;
  r.kind = kind;
  r.detail = std::move(detail);
  return r;
}

// Everything is passed by value, since the check outlives the expression that starts it. A proven
// result can still carry clock_skew.
awaitable<CheckResult> check_key(PeerInfo peer, Key key, std::string own_id,
                                 std::function<std::chrono::system_clock::time_point()> wall, ClientLimits limits) {
  const std::string rid = random_hex32().substr(0, 32);
  auto ex = co_await signed_exchange(peer, key, own_id, "hello", "{}", rid, std::move(wall), limits);
  switch (ex.kind) {
    case Exchange::Kind::unreachable: co_return checked(CheckResult::Kind::unreachable, ex.error);
    case Exchange::Kind::bad_signature:
      co_return checked(CheckResult::Kind::refused, bad_signature_text(peer.server_id, ex.status));
    case Exchange::Kind::reply: break;
  }
  CheckResult out = checked(CheckResult::Kind::proven, {});
  // A signed refusal (a clock that is off, say) proves the key all the same; a signed answer
  // must come from the till that was advertised.
  if (ex.status >= 200 && ex.status <= 299) {
    // Another till of the branch may now sit at this address. It holds the same key, so only the
    // id in its answer tells them apart.
    if (text_member(ex.value, "server_id", "") != peer.server_id)
      co_return checked(CheckResult::Kind::refused, "answered for another till");
    auto code = text_member(ex.value, "till_code", "");
    if (!code.empty()) out.till_code = code;
  } else if (text_member(ex.value, "error", "") == "clock_skew") {
    out.clock_skew = true;
    out.detail = "clock_skew";
  }
  co_return out;
}

// How a till's standing changes with what it answered; all under the peer-map lock.
void enter(PeerEntry& e, PeerState s, std::optional<std::string> reason, std::uint64_t now) {
  // An unchanged standing keeps its old since_ms, so the time shown is when the standing began and
  // not when it was last confirmed.
  if (e.state == s && e.reason == reason) return;
  e.state = s;
  e.reason = std::move(reason);
  e.since_ms = now;
}

// Records proof under key generation gen and clears both failure counts. With clock_skew the till
// is counted, yet its state reads refused, because the key was proven but calls would be turned
// down.
void note_answer(PeerEntry& e, std::uint64_t gen, std::uint64_t now, bool clock_skew) {
  e.verified_gen = gen;
  e.refusals = 0;
  e.attempts = 0;
  if (clock_skew) enter(e, PeerState::refused, "clock_skew", now);
  else enter(e, PeerState::connected, std::nullopt, now);
}

// Leaves verified_gen alone: a proven till that stops answering stays counted and can still be
// called.
void note_unreachable(PeerEntry& e, std::uint64_t now) {
  ++e.attempts;
  enter(e, PeerState::unreachable, std::nullopt, now);
}

// An unsigned answer: a counted till is let go only after `drop_after` of them in a row, so that
// one answer given at a bad moment (its hub up before its key) does not cost it its place.
void note_refusal(PeerEntry& e, std::uint64_t gen, std::uint64_t now, int drop_after) {
  // With drop_after at 3, a counted till's first and second refusals return early and its state
  // stays as it was; the third uncounts it. A till that was not counted is marked refused at the
  // first.
  ++e.attempts;
  ++e.refusals;
  if (e.verified_gen == gen && e.refusals < drop_after) return;
  e.verified_gen = 0;
  enter(e, PeerState::refused, "different_key", now);
}

// Two threads share this object: one waits for announcements, the other runs the key checks.
// mutex_ guards the flags and sets below, peers_mutex the entries. The worker does not hold both
// at once, so the two have no locking order to keep.
class BrowseWorker : public PeerWorker {
 public:
  BrowseWorker(PeerRegistry& reg, std::string own_id, Clocks clocks, BrowseOptions opt,
               std::unique_ptr<discovery::Browser> browser)
      : reg_(reg), own_id_(std::move(own_id)), clocks_(std::move(clocks)), opt_(std::move(opt)),
        browser_(std::move(browser)) {
    // Asked again for each announcement, so a change of interfaces takes effect without a new
    // worker.
    if (!opt_.own_addrs) opt_.own_addrs = [] { return lan_ipv4_on(list_interface_addresses(), shell::net::lan_interfaces()); };
    // The threads start last, when the members they use are built and own_addrs is filled in.
    checker_ = std::thread([this] { check_loop(); });
    browser_thread_ = std::thread([this] { browse_loop(); });
  }

  // The browser goes first: closing it ends browse_loop, and once that thread is joined no
  // announcement can wake the checker. Only then is the checker stopped, which also cuts short a
  // check that is under way.
  ~BrowseWorker() override {
    browser_->close();
    if (browser_thread_.joinable()) browser_thread_.join();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      io_.stop();
    }
    cv_.notify_all();
    if (checker_.joinable()) checker_.join();
  }

  // Only leaves a note for the checker, so it is cheap to call from other threads. An empty id
  // stands for every till.
  void wake(const std::string& server_id) override {
    {
      std::lock_guard lock(mutex_);
      if (server_id.empty()) all_ = true;
      else dirty_.insert(server_id);
    }
    cv_.notify_all();
  }

  // Makes the checker look at the due times again without making any till due. Used after a
  // next_check has been moved forward, which a sleeping checker would not notice.
  void poke() override {
    {
      std::lock_guard lock(mutex_);
      poked_ = true;
    }
    cv_.notify_all();
  }

 private:
  void browse_loop() {
    for (;;) {
      auto ev = browser_->next();
      if (!ev) return;
      if (ev->kind == discovery::BrowseEvent::Kind::removed) {
        std::lock_guard lock(reg_.peers_mutex);
        // A removal is matched by its full service name against the one last heard for each till.
        std::erase_if(reg_.peers, [&](const auto& kv) { return kv.second.info.full_name == ev->service.full_name; });
        continue;
      }
      resolved(ev->service);
    }
  }

  void resolved(const discovery::ResolvedService& s) {
    auto it = s.txt.find("v");
    auto sid = s.txt.find("sid");
    // The till's own announcement and one without an id skip this branch and are dropped by
    // peer_from_service. A missing version is refused like a wrong one and logged as 1.
    if (sid != s.txt.end() && sid->second != own_id_ && (it == s.txt.end() || it->second != kPeerProtocolVersion)) {
      // A till of an older release: its calls cannot be told apart from forged ones.
      bool first;
      {
        std::lock_guard lock(mutex_);
        // insert tells whether the id is new, so each such till is logged once in this worker's
        // life.
        first = old_versions_.insert(sid->second).second;
      }
      if (first)
        logger()->warn("[peers] ignoring till {}: it speaks peer protocol version {}", sid->second,
                       it == s.txt.end() ? std::string("1") : it->second);
      return;
    }
    auto info = peer_from_service(s, own_id_, opt_.own_addrs(), epoch_ms(clocks_.wall()));
    if (!info) return;
    const std::string id = info->server_id;
    const std::string where = list_notation(info->addrs) + ":" + std::to_string(info->port);
    bool moved;
    {
      std::lock_guard lock(reg_.peers_mutex);
      // For a known till this finds the existing entry, so its state, failure counts and till code
      // survive a repeated announcement.
      auto [pos, fresh] = reg_.peers.try_emplace(id);
      auto& entry = pos->second;
      moved = fresh || !same_place(entry.info, *info);
      if (fresh) entry.since_ms = info->seen_ms;
      // Proof belongs to the place that answered. Whoever announces this id from a new address or
      // port must prove the key again before it is counted.
      if (moved) entry.verified_gen = 0;
      // info is emptied here, which is why id and where were built beforehand.
      entry.info = std::move(*info);
    }
    // Heard again (an announcement after a start or a link coming back, or a refresh): asked at
    // once. Only a new or moved till is worth a log line.
    if (moved) logger()->info("[peers] found till {} at {}", id, where);
    wake(id);
  }

  // Picks the tills due for a check and marks them taken; answers them and when the next is due.
  std::vector<PeerInfo> due(bool all, const std::set<std::string>& targets, std::chrono::steady_clock::time_point& next) {
    const auto now = std::chrono::steady_clock::now();
    // The latest time to wake when no till is due sooner.
    next = now + opt_.retry.retry_max;
    std::vector<PeerInfo> todo;
    std::lock_guard lock(reg_.peers_mutex);
    for (auto& [id, e] : reg_.peers) {
      // A woken till is due now and its back-off starts over, so a till heard again after a long
      // silence is not left waiting.
      if (all || targets.count(id)) {
        e.next_check = now;
        e.attempts = 0;
      }
      if (e.next_check <= now) {
        todo.push_back(e.info);
        e.next_check = now + opt_.retry.retry_max;  // until its answer sets the real one
        continue;
      }
      next = std::min(next, e.next_check);
    }
    return todo;
  }

  // Each round takes the pending requests, checks the tills that are due, and sleeps only after a
  // round that found none.
  void check_loop() {
    for (;;) {
      std::set<std::string> targets;
      bool all = false;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        // Requests are taken before the map is read. One that arrives during the checks stays set
        // and ends the next wait at once, so it is not lost.
        targets.swap(dirty_);
        all = all_;
        all_ = false;
        poked_ = false;
      }
      // Key and generation are read together, so that an answer is recorded under the generation
      // of the key that signed the question.
      auto [key, gen] = reg_.key_and_gen();
      auto next = std::chrono::steady_clock::now() + opt_.retry.retry_max;
      std::vector<PeerInfo> todo;
      // Without a key nobody is asked; a key arriving wakes every till.
      if (key) todo = due(all, targets, next);
      // Tills are asked one after another, so a silent one holds up the rest for as long as its
      // limits allow.
      for (const auto& peer : todo) {
        if (stopping()) return;
        check_one(peer, *key, gen);
      }
      if (!todo.empty()) continue;  // answers set new times
      std::unique_lock lock(mutex_);
      // Sleeps until the earliest due time or a request. The condition is also tested before
      // sleeping, which catches a request made since the flags were cleared.
      cv_.wait_until(lock, next, [&] { return stop_ || all_ || poked_ || !dirty_.empty(); });
      if (stop_) return;
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // Runs one check to its end on the checker thread, then applies the result only if the entry
  // still describes the till that was asked.
  void check_one(const PeerInfo& peer, const Key& key, std::uint64_t gen) {
    std::optional<CheckResult> result;
    {
      // Under the lock, so that a stop either comes first and is seen, or comes later and ends run().
      std::lock_guard lock(mutex_);
      if (stop_) return;
      io_.restart();
    }
    asio::co_spawn(io_, check_key(peer, key, own_id_, clocks_.wall, opt_.limits),
                   [&](std::exception_ptr e, CheckResult r) {
                     // A check that threw leaves result empty just as a stop does. due has already
                     // put next_check at retry_max, so the till is not asked again in a tight
                     // loop.
                     if (!e) result = std::move(r);
                   });
    io_.run();
    if (!result) return;  // stopped
    const auto now = reg_.now_ms();
    bool counted_before, counted_after;
    {
      std::lock_guard lock(reg_.peers_mutex);
      auto it = reg_.peers.find(peer.server_id);
      if (it == reg_.peers.end() || !same_place(it->second.info, peer)) return;  // moved meanwhile: checked again
      auto& e = it->second;
      counted_before = e.verified_gen == gen;
      switch (result->kind) {
        case CheckResult::Kind::proven:
          note_answer(e, gen, now, result->clock_skew);
          if (result->till_code) e.till_code = result->till_code;
          // A proven till is still asked again at the keepalive pace, which is how one that goes
          // silent is noticed.
          e.next_check = std::chrono::steady_clock::now() + opt_.retry.keepalive;
          break;
        case CheckResult::Kind::refused:
          note_refusal(e, gen, now, opt_.retry.drop_after);
          // note_refusal has just raised attempts, so the first failure waits after(1), the second
          // after(2).
          e.next_check = std::chrono::steady_clock::now() + opt_.retry.after(e.attempts);
          break;
        case CheckResult::Kind::unreachable:
          note_unreachable(e, now);
          e.next_check = std::chrono::steady_clock::now() + opt_.retry.after(e.attempts);
          break;
      }
      counted_after = e.verified_gen == gen;
    }
    // One line per change of standing; the same refusal again is not repeated.
    std::string said = counted_after ? std::string("counted") : result->detail;
    {
      std::lock_guard lock(mutex_);
      auto& last = logged_[peer.server_id];
      // A counted till that gives a tolerated refusal is counted before and after, so it stays
      // silent until it is really dropped.
      if (last == said && counted_before == counted_after) return;
      last = said;
    }
    if (counted_after && !counted_before)
      logger()->info("[peers] till {} holds the branch key", peer.server_id);
    else if (!counted_after && result->kind != CheckResult::Kind::unreachable)
      logger()->warn("[peers] till {} is not counted yet: {}", peer.server_id, result->detail);
  }

  PeerRegistry& reg_;
  const std::string own_id_;
  const Clocks clocks_;
  BrowseOptions opt_;
  std::unique_ptr<discovery::Browser> browser_;
  // Run by the checker thread alone. Once stopped it must be restarted before it can run again.
  asio::io_context io_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> dirty_;
  bool all_ = false;
  bool poked_ = false;
  bool stop_ = false;
  std::set<std::string> old_versions_;
  std::map<std::string, std::string> logged_;

  std::thread checker_;
  std::thread browser_thread_;
};

}  // namespace

std::vector<std::uint32_t> same_subnet(const std::vector<std::uint32_t>& theirs,
                                       const std::vector<std::uint32_t>& own) {
  std::vector<std::uint32_t> kept;
  for (auto a : theirs)
    if (std::any_of(own.begin(), own.end(), [&](std::uint32_t o) { return (o >> 8) == (a >> 8); })) kept.push_back(a);
  return kept.empty() ? theirs : kept;
}

// Turns an announcement into a peer, or none when it lacks an id, is the till's own, speaks
// another protocol version or offers no IPv4 address to dial.
std::optional<PeerInfo> peer_from_service(const discovery::ResolvedService& s, const std::string& own_id,
                                          const std::vector<std::uint32_t>& own_addrs, std::uint64_t now_ms) {
  auto txt = [&](const char* k) -> std::optional<std::string> {
    auto it = s.txt.find(k);
    if (it == s.txt.end()) return std::nullopt;
    return it->second;
  };
  auto sid = txt("sid");
  if (!sid || sid->empty() || *sid == own_id) return std::nullopt;
  if (txt("v") != std::string(kPeerProtocolVersion)) return std::nullopt;
  PeerInfo p;
  for (auto a : same_subnet(s.ipv4, own_addrs)) p.addrs.push_back(dotted(a));
  if (p.addrs.empty()) return std::nullopt;
  p.server_id = *sid;
  p.name = txt("bn").value_or("Till");
  p.branch_id = txt("bid");
  p.port = s.port;
  // Only an explicit 0 means plain HTTP; a missing entry is taken as TLS.
  p.tls = txt("tls") != std::string("0");
  p.seen_ms = now_ms;
  p.full_name = s.full_name;
  return p;
}

// browse_mutex is held throughout, so two starts at once cannot both find no worker and create
// two.
void start_peer_browse(LanState& st, BrowseOptions options) {
  std::lock_guard lock(st.peers.browse_mutex);
  if (st.peers.has_worker()) return;
  {
    std::lock_guard plock(st.peers.peers_mutex);
    // Stored before the browser is tried, because peer_call reads them whether or not browsing
    // works.
    st.peers.limits = options.limits;
    st.peers.retry = options.retry;
  }
  if (!options.factory) {
    logger()->warn("[peers] mDNS browse unavailable: no mDNS browser in this build");
    return;
  }
  auto browser = options.factory(kServiceType);
  if (!browser) {
    logger()->warn("[peers] mDNS browse failed: {}", browser.error());
    return;
  }
  // The factory has been called by now, so options can be moved into the worker, which starts its
  // threads in its constructor.
  st.peers.set_worker(std::make_unique<BrowseWorker>(st.peers, st.server_id, st.clocks, std::move(options),
                                                     std::move(*browser)));
}

// Answers copies of the counted tills of this branch, most recently heard first. Without a branch
// there are none, which also keeps tills that announce no branch from matching an unset one.
std::vector<PeerInfo> peers_in_branch(PeerRegistry& reg, const std::optional<std::string>& branch_id) {
  std::vector<PeerInfo> out;
  if (!branch_id) return out;
  const auto gen = reg.key_gen();
  {
    std::lock_guard lock(reg.peers_mutex);
    for (const auto& [id, e] : reg.peers)
      if (e.verified_gen == gen && e.info.branch_id == branch_id) out.push_back(e.info);
  }
  std::stable_sort(out.begin(), out.end(), [](const PeerInfo& a, const PeerInfo& b) { return a.seen_ms > b.seen_ms; });
  return out;
}

const char* state_name(PeerState s) {
  switch (s) {
    case PeerState::connected: return "connected";
    case PeerState::unreachable: return "unreachable";
    case PeerState::refused: return "refused";
  }
  // Reached only for a value outside the enum.
  return "unreachable";
}

// Takes a copied entry and needs no lock. A missing value is written as null, so every member is
// present in each object.
Json peer_json(const PeerEntry& e, bool counted, bool has_key, std::uint64_t key_since_ms) {
  const PeerInfo& p = e.info;
  Json j = Json::object();
  j["server_id"] = p.server_id;
  j["name"] = p.name;
  j["till_code"] = e.till_code ? Json(*e.till_code) : Json(nullptr);
  j["branch_id"] = p.branch_id ? Json(*p.branch_id) : Json(nullptr);
  j["addrs"] = p.addrs;
  j["port"] = p.port;
  j["tls"] = p.tls;
  j["seen_ms"] = p.seen_ms;
  if (!has_key) {
    // Nothing can be proven without a key here: every till is refused for that, since it went.
    j["state"] = "refused";
    // The later of the two moments: a till known since 100 when the key went at 500 shows 500, one
    // found at 700 shows 700.
    j["since_ms"] = std::max(key_since_ms, e.since_ms);
    j["reason"] = "no_branch_key";
  } else {
    j["state"] = state_name(e.state);
    j["since_ms"] = e.since_ms;
    // A reason is given only with the refused state.
    j["reason"] = e.state == PeerState::refused && e.reason ? Json(*e.reason) : Json(nullptr);
  }
  j["counted"] = counted && has_key;
  return j;
}

// Unlike peers_in_branch, this lists uncounted tills of the branch too, so the screen can show why
// one is missing.
Json lan_peers(LanState& st) {
  std::optional<std::string> branch_id;
  {
    std::shared_lock lock(st.branch_mutex);
    branch_id = st.branch.id;
  }
  auto [key, gen] = st.peers.key_and_gen();
  const auto key_since = st.peers.key_since_ms();
  std::vector<std::pair<PeerEntry, bool>> found;
  if (branch_id) {
    std::lock_guard lock(st.peers.peers_mutex);
    // Entries are copied with their counted flag under the lock; sorting and building the JSON
    // then happen without holding up the worker.
    for (const auto& [id, e] : st.peers.peers)
      if (e.info.branch_id == branch_id) found.emplace_back(e, e.verified_gen == gen);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first.info.seen_ms > b.first.info.seen_ms; });
  Json list = Json::array();
  for (const auto& [e, counted] : found) list.push_back(peer_json(e, counted, key.has_value(), key_since));
  Json out = Json::object();
  out["has_branch_key"] = key.has_value();
  out["peers"] = std::move(list);
  return out;
}

// Tries the till's addresses in turn and stops at the first that gives an answer, valid or not.
// The reference arguments must stay alive until the coroutine ends.
awaitable<Exchange> signed_exchange(const PeerInfo& peer, const Key& key, const std::string& own_id,
                                    const std::string& kind, const std::string& body, const std::string& request_id,
                                    std::function<std::chrono::system_clock::time_point()> wall,
                                    ClientLimits limits) {
  Exchange out;
  out.error = "no address";
  for (const auto& host : peer.addrs) {
    // Time and signature are made anew for each address, since a failed attempt may have used up
    // seconds. The request id stays the same across them.
    const std::string ts = std::to_string(epoch_ms(wall()));
    const std::string sig = sign_request(key, ts, kind, own_id, request_id, body);
    std::map<std::string, std::string> headers{{"content-type", "application/json"},
                                               {kFromHeader, own_id},
                                               {kTsHeader, ts},
                                               {kSigHeader, sig},
                                               {kRequestIdHeader, request_id}};
    auto r = co_await shared_client().post(host, peer.port, peer.tls, "/v1/peer/" + kind, std::move(headers), body,
                                           limits);
    if (auto* e = std::get_if<TransportError>(&r)) {
      out.error = e->text;
      // The till began to answer, so it received the request; trying another address would send it
      // a second time.
      if (e->reply_started) co_return out;
      continue;
    }
    auto& reply = std::get<HttpReply>(r);
    out.status = reply.status;
    // The request's own time, kind and signature go into the check with the body, which ties the
    // reply to this request. A wrong signature ends the search as well.
    if (!reply.sig || !verify_reply(key, *reply.sig, ts, kind, sig, reply.body)) {
      out.kind = Exchange::Kind::bad_signature;
      co_return out;
    }
    out.kind = Exchange::Kind::reply;
    // Not JSON, or nested past the hub's limit: no value.
    auto parsed = shell::parse_json(reply.body);
    out.value = parsed ? std::move(parsed).value() : Json(nullptr);
    co_return out;
  }
  co_return out;
}

// Only a counted till of this branch can be called. Each outcome updates that till's entry, so
// calls keep its standing current between the worker's checks.
awaitable<shell::Result<Json>> peer_call(std::shared_ptr<LanState> st, std::string peer_id, std::string kind,
                                         Json body, std::optional<std::string> request_id) {
  if (!is_peer_call_kind(kind)) co_return shell::err("invalid_request: unknown peer call " + kind);
  std::optional<std::string> branch_id;
  {
    std::shared_lock lock(st->branch_mutex);
    branch_id = st->branch.id;
  }
  std::optional<PeerInfo> peer;
  for (auto& p : peers_in_branch(st->peers, branch_id))
    if (p.server_id == peer_id) peer = std::move(p);
  if (!peer) co_return shell::err("unknown_peer: till " + peer_id + " is not on the network");
  auto [key, gen] = st->peers.key_and_gen();
  if (!key) co_return shell::err("peer_sync_off: no branch key yet");
  if (peer->addrs.empty()) co_return shell::err("unreachable: no address");
  ClientLimits limits;
  {
    std::lock_guard lock(st->peers.peers_mutex);
    limits = st->peers.limits;
  }
  // Invalid UTF-8 is replaced, where the default would throw. The same text is signed and sent, so
  // the two cannot differ.
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A caller that repeats a request can pass its earlier id; an empty one counts as none.
  const std::string rid = request_id && !request_id->empty() ? *request_id : random_hex32().substr(0, 32);
  auto ex = co_await signed_exchange(*peer, *key, st->server_id, kind, text, rid, st->clocks.wall, limits);
  switch (ex.kind) {
    case Exchange::Kind::unreachable: {
      // Asked again on its back-off, so that its standing shows even while nobody calls it.
      bool moved = false;
      {
        std::lock_guard lock(st->peers.peers_mutex);
        // Only the first failure changes the entry. If the till is already unreachable, the
        // worker's back-off stands and repeated calls do not disturb it.
        if (auto it = st->peers.peers.find(peer_id); it != st->peers.peers.end() && it->second.state != PeerState::unreachable) {
          note_unreachable(it->second, st->peers.now_ms());
          // min can only bring the next check closer, not push back one that is due sooner.
          it->second.next_check = std::min(it->second.next_check, std::chrono::steady_clock::now() + st->peers.retry.retry_min);
          moved = true;
        }
      }
      // Called after the lock is released. A poke keeps the back-off just set, where a wake would
      // reset attempts and ask at once.
      if (moved) st->peers.poke_worker();
      co_return shell::err("unreachable: " + ex.error);
    }
    case Exchange::Kind::bad_signature: {
      // Counted still until it keeps answering so; checked at once.
      {
        std::lock_guard lock(st->peers.peers_mutex);
        if (auto it = st->peers.peers.find(peer_id); it != st->peers.peers.end())
          note_refusal(it->second, gen, st->peers.now_ms(), st->peers.retry.drop_after);
      }
      st->peers.wake_worker(peer_id);
      co_return shell::err(bad_signature_text(peer_id, ex.status));
    }
    case Exchange::Kind::reply: {
      std::lock_guard lock(st->peers.peers_mutex);
      // A good reply confirms a till that is still counted but does not restore one dropped or
      // moved during the call; that takes a check of its own.
      if (auto it = st->peers.peers.find(peer_id); it != st->peers.peers.end() && it->second.verified_gen == gen) {
        const bool skew = ex.status == 401 && text_member(ex.value, "error", "") == "clock_skew";
        note_answer(it->second, gen, st->peers.now_ms(), skew);
      }
      break;
    }
  }
  if (ex.status >= 200 && ex.status <= 299) co_return std::move(ex.value);
  // A reply without usable JSON gives "http: Request failed"; one with only the error clock_skew
  // gives "clock_skew: Request failed".
  co_return shell::err(text_member(ex.value, "error", "http") + ": " + text_member(ex.value, "message", "Request failed"));
}

}  // namespace lan::peers

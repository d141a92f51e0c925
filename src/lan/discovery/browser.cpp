// The browser: continuous querying for one service type (RFC 6762 section 5.2) with known-answer
// lists, a cache of the PTR, SRV, TXT and A records it hears, refresh queries before they
// expire, and an event for each service resolved or changed and each one gone.
#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "lan/discovery/dns.hpp"
#include "lan/discovery/links.hpp"
#include "lan/discovery/mdns.hpp"

namespace lan::discovery {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// At this size `learn` drops the record heard longest ago before it adds a new one, so a busy
// network cannot grow the cache without end.
constexpr std::size_t kMaxCache = 2048;
// The gap between queries for the type doubles from one second: 1, 2, 4 and so on up to 2048, then
// 3600 instead of 4096.
constexpr auto kMaxQueryInterval = std::chrono::seconds(3600);

// DNS names compare without case, so the lower-case text serves as the map key and two spellings
// of a name meet in one instance. `name_text` escapes dots inside labels, which keeps different
// label lists from giving the same key.
std::string key_of(const dns::Name& n) {
  auto k = dns::name_text(n);
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

// Splits each string at its first '=': "TLS=1" gives tls with "1", "a=b=c" gives a with "b=c", and
// "flag" gives flag with an empty value. A string with no key, such as "=x", is skipped.
std::map<std::string, std::string> txt_map(const std::vector<std::string>& strings) {
  std::map<std::string, std::string> out;
  for (const auto& s : strings) {
    auto eq = s.find('=');
    std::string k = s.substr(0, eq);
    for (auto& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (k.empty()) continue;
    out.emplace(k, eq == std::string::npos ? std::string() : s.substr(eq + 1));  // the first one counts
  }
  return out;
}

bool same_service(const ResolvedService& a, const ResolvedService& b) {
  return a.full_name == b.full_name && a.ipv4 == b.ipv4 && a.port == b.port && a.txt == b.txt;
}

// A worker thread runs `run` and alone uses the cache, the instances and the query times, so these
// need no lock. `events_` and `closed_` are shared with the reader and are touched under `mutex_`.
// In each pass the worker waits, hands the records it received to `learn`, and has `evaluate` turn
// the cache into events and questions.
class MdnsBrowser final : public Browser {
 public:
  MdnsBrowser(std::string type, MdnsOptions options) : type_(dns::parse_name(type)), options_(std::move(options)) {
    rng_.seed(options_.seed ? options_.seed : std::random_device{}());
  }
  ~MdnsBrowser() override { close(); }

  shell::Result<void> start() {
    if (type_.size() < 3) return shell::err("not a service type: " + dns::name_text(type_));
    if (!wake_.ok()) return shell::err("mDNS browser: no event descriptor");
    // Set before the thread starts, because from then on the worker uses the links without a lock.
    if (auto r = links_.set(usable_links(options_)); !r) return r;
    thread_ = std::thread([this] { run(); });
    return {};
  }

  std::optional<BrowseEvent> next() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !events_.empty(); });
    // Closing wins over the queue: events still waiting when `close` is called are not delivered.
    if (closed_) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    // Set before the signal, so that the worker finds the flag when it wakes.
    stopping_.store(true);
    wake_.signal();
    // `mutex_` must be free here: the worker may be in `emit` waiting for it, and a join that held
    // it would never end. A thread cannot join itself, hence the id check.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  struct Entry {
    dns::Record rr;
    // Their difference is the record's lifetime, which `refresh_due` and the known-answer test in
    // `send_questions` divide up.
    Clock::time_point received, expires;
    int refreshes = 0;  // refresh queries sent for this lifetime
  };
  struct Instance {
    ResolvedService last;
    bool emitted = false;
    Clock::time_point heard{};  // when its SRV record last came in
    // Starts at the clock's epoch, so a new instance is asked about in the pass that finds it.
    Clock::time_point next_ask{};
    Clock::duration ask_interval = 1s;
  };

  dns::Name type_;
  MdnsOptions options_;
  // Built from `options_`, so it has to stay declared after it: members are initialized in the
  // order of declaration.
  Links links_{options_};
  Wake wake_;
  LinkWatch watch;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mt19937_64 rng_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<BrowseEvent> events_;
  bool closed_ = false;

  std::vector<Entry> cache_;
  std::map<std::string, Instance> instances_;  // by lower-case full name
  Clock::time_point next_query_{};
  Clock::duration query_interval_ = 1s;

  void emit(BrowseEvent e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }

  // Exactly one label in front of the type; the bare type and names with two or more extra labels
  // do not count.
  bool is_instance(const dns::Name& n) const { return n.size() == type_.size() + 1 && dns::ends_with(n, type_); }

  bool relevant(const dns::Record& r) const {
    if (r.rclass != dns::kClassIn) return false;
    if (r.type == dns::PTR) return dns::same_name(r.name, type_) && is_instance(r.target);
    if (r.type == dns::SRV || r.type == dns::TXT) return is_instance(r.name);
    if (r.type != dns::A) return false;
    // An address is kept only if a cached SRV record names its host, so the SRV has to be learned
    // first. An address that came too early is dropped here and asked for again by `evaluate`.
    return std::any_of(cache_.begin(), cache_.end(),
                       [&](const Entry& e) { return e.rr.type == dns::SRV && dns::same_name(e.rr.target, r.name); });
  }

  // A record worth refreshing: the service type's PTRs, and the SRV, TXT and A records of the
  // services it names.
  bool wanted(const Entry& x) const {
    if (x.rr.type == dns::PTR) return true;
    if (x.rr.type == dns::A)
      return std::any_of(cache_.begin(), cache_.end(), [&](const Entry& e) {
        return e.rr.type == dns::SRV && dns::same_name(e.rr.target, x.rr.name) && wanted(e);
      });
    return std::any_of(cache_.begin(), cache_.end(), [&](const Entry& e) {
      return e.rr.type == dns::PTR && dns::same_name(e.rr.target, x.rr.name);
    });
  }

  void learn(const dns::Record& r, Clock::time_point now) {
    if (!relevant(r)) return;
    // The one-second grace keeps the addresses of one answer together. If a host's two A records
    // were last heard a minute ago, the first one in a new packet cuts the second to a second of
    // life; then the second is learned too and gets its full lifetime back.
    if (r.cache_flush) {
      // Records of the same name and type heard more than a second ago are replaced.
      for (auto& e : cache_)
        if (e.rr.type == r.type && dns::same_name(e.rr.name, r.name) && now - e.received > 1s && !dns::same_record(e.rr, r))
          e.expires = std::min(e.expires, now + 1s);
    }
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Entry& e) { return dns::same_record(e.rr, r); });
    if (r.ttl == 0) {  // a goodbye: gone in a second
      // The minimum keeps a goodbye from prolonging a record that would run out sooner. A goodbye
      // for an unknown record stores nothing.
      if (it != cache_.end()) it->expires = std::min(it->expires, now + 1s);
      return;
    }
    const auto expires = now + std::chrono::seconds(r.ttl);
    if (it != cache_.end()) {
      // `same_record` ignores the TTL and the flush bit, so the stored copy takes the new ones.
      it->rr = r;
      it->received = now;
      it->expires = expires;
      it->refreshes = 0;
      return;
    }
    if (cache_.size() >= kMaxCache) {
      auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                     [](const Entry& a, const Entry& b) { return a.received < b.received; });
      cache_.erase(oldest);
    }
    cache_.push_back(Entry{r, now, expires, 0});
  }

  // Refresh queries at 80, 85, 90 and 95 per cent of a record's lifetime (RFC 6762 section 5.2).
  Clock::time_point refresh_due(const Entry& e) const {
    // A TTL of 120 seconds gives refreshes after 96, 102, 108 and 114 seconds; after the fourth
    // the record is left to run out.
    if (e.refreshes >= 4) return Clock::time_point::max();
    const auto life = e.expires - e.received;
    return e.received + life * (80 + 5 * e.refreshes) / 100;
  }

  // Brings the instances in line with the cache: expired records go first, then instances without
  // a live PTR, then each remaining one is resolved or its missing records are asked for. Returns
  // the questions to send; events are queued on the way.
  std::vector<dns::Question> evaluate(Clock::time_point now) {
    std::erase_if(cache_, [&](const Entry& e) { return e.expires <= now; });
    std::vector<dns::Question> asks;
    std::map<std::string, dns::Name> live;
    for (const auto& e : cache_)
      if (e.rr.type == dns::PTR && dns::same_name(e.rr.name, type_)) live.emplace(key_of(e.rr.target), e.rr.target);
    for (auto it = instances_.begin(); it != instances_.end();) {
      if (!live.count(it->first)) {
        // The reader hears of a removal only if it was told of the service before.
        if (it->second.emitted) {
          BrowseEvent e;
          e.kind = BrowseEvent::Kind::removed;
          e.service.full_name = it->second.last.full_name;
          emit(std::move(e));
        }
        it = instances_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [key, name] : live) {
      auto& inst = instances_[key];
      const Entry* srv = nullptr;
      const Entry* txt = nullptr;
      for (const auto& e : cache_) {
        if (!dns::same_name(e.rr.name, name)) continue;
        // While an old record waits out its last second beside its replacement, the one heard last
        // counts.
        if (e.rr.type == dns::SRV && (!srv || e.received > srv->received)) srv = &e;
        if (e.rr.type == dns::TXT && (!txt || e.received > txt->received)) txt = &e;
      }
      std::vector<std::uint32_t> ipv4;
      if (srv)
        for (const auto& e : cache_)
          if (e.rr.type == dns::A && dns::same_name(e.rr.name, srv->rr.target) &&
              std::find(ipv4.begin(), ipv4.end(), e.rr.ipv4) == ipv4.end())
            ipv4.push_back(e.rr.ipv4);
      // A service is told only with SRV, TXT and at least one address together.
      if (srv && txt && !ipv4.empty()) {
        ResolvedService s;
        s.full_name = dns::name_text(name);
        s.ipv4 = ipv4;
        s.port = srv->rr.port;
        s.txt = txt_map(txt->rr.txt);
        // Should a record go missing later, the questions start again at short gaps.
        inst.ask_interval = 1s;
        // Heard again unchanged (an announcement after its start or after its link came back, or
        // an answer) is told too: the reader may want to ask that till at once.
        if (!inst.emitted || !same_service(inst.last, s) || srv->received != inst.heard) {
          // Kept before the event below moves `s` away.
          inst.last = s;
          inst.emitted = true;
          inst.heard = srv->received;
          emit(BrowseEvent{BrowseEvent::Kind::resolved, std::move(s)});
        }
        continue;
      }
      if (inst.emitted && !srv) {
        // The service's host record is gone without a goodbye: the service with it.
        BrowseEvent e;
        e.kind = BrowseEvent::Kind::removed;
        e.service.full_name = inst.last.full_name;
        emit(std::move(e));
        // Lets a returning SRV record bring a fresh resolved event, even with unchanged data.
        inst.emitted = false;
      }
      if (now >= inst.next_ask) {
        if (!srv) asks.push_back(dns::Question{name, dns::SRV, dns::kClassIn, false});
        if (!txt) asks.push_back(dns::Question{name, dns::TXT, dns::kClassIn, false});
        if (srv && ipv4.empty()) asks.push_back(dns::Question{srv->rr.target, dns::A, dns::kClassIn, false});
        inst.next_ask = now + inst.ask_interval;
        // The gaps run 1, 2, 4, 8, 16, 32 and then 60 seconds.
        inst.ask_interval = std::min<Clock::duration>(inst.ask_interval * 2, 60s);
      }
    }
    for (auto& e : cache_) {
      if (now < refresh_due(e) || !wanted(e)) continue;
      // Counted even if the same question is already in the list, as when one question covers
      // several addresses of a host.
      ++e.refreshes;
      dns::Question q{e.rr.name, e.rr.type, dns::kClassIn, false};
      if (std::none_of(asks.begin(), asks.end(),
                       [&](const dns::Question& a) { return a.type == q.type && dns::same_name(a.name, q.name); }))
        asks.push_back(std::move(q));
    }
    return asks;
  }

  Clock::time_point next_maintenance() const {
    auto t = Clock::time_point::max();
    // Must use the same `wanted` test as `evaluate`. An unwanted record is never refreshed there,
    // so its due time would stay in the past and the loop would spin without waiting.
    for (const auto& e : cache_) t = std::min({t, e.expires, wanted(e) ? refresh_due(e) : Clock::time_point::max()});
    for (const auto& [k, inst] : instances_)
      if (!inst.emitted) t = std::min(t, inst.next_ask);
    return t;
  }

  // Known answers tell responders what need not be repeated. A PTR record is listed only with more
  // than half its life left, and with the remaining time as TTL: one of 4500 seconds heard 1000
  // seconds ago goes out with 3500.
  void send_questions(std::vector<dns::Question> qs, bool with_known_answers, Clock::time_point now) {
    if (qs.empty()) return;
    dns::Message m;
    m.questions = std::move(qs);
    if (with_known_answers)
      for (const auto& e : cache_)
        if (e.rr.type == dns::PTR && dns::same_name(e.rr.name, type_) && e.expires - now > (e.expires - e.received) / 2) {
          auto k = e.rr;
          k.ttl = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(e.expires - now).count());
          m.answers.push_back(std::move(k));
        }
    const auto bytes = dns::encode(m);
    for (const auto& l : links_.current()) links_.send_multicast(l.index, bytes);
  }

  void run() {
    auto now = Clock::now();
    std::uniform_int_distribution<int> first(20, 120);
    // The random delay keeps browsers that start together from all asking at the same moment.
    next_query_ = now + std::chrono::milliseconds(first(rng_));
    auto next_link_check = now + options_.link_check_interval;
    std::vector<Datagram> in;
    while (!stopping_.load()) {
      auto deadline = std::min({next_query_, next_link_check, next_maintenance()});
      bool woken = false;
      // Collected anew in each pass, since the link check below may have changed the links.
      auto fds = links_.fds();
      if (watch.fd() >= 0) fds.push_back(watch.fd());
      auto readable = wait_readable(fds, wake_, deadline, woken);
      if (woken) wake_.drain();
      // A link or address changed: look at the links now.
      if (std::erase(readable, watch.fd())) {
        watch.drain();
        // `now` is read again after this, so the link check at the end of this same pass runs.
        next_link_check = Clock::now();
      }
      if (stopping_.load()) break;
      in.clear();
      for (int fd : readable) links_.receive(fd, in);
      now = Clock::now();
      for (const auto& d : in) {
        if (!links_.on_link(d.link, ntohl(d.from.sin_addr.s_addr))) continue;
        auto m = dns::decode(d.bytes);
        if (!m || !m->is_response()) continue;
        // Host addresses only for the hosts of the services browsed, so the SRV records first.
        for (bool addresses : {false, true})
          for (const auto* section : {&m->answers, &m->additionals})
            for (const auto& r : *section)
              if ((r.type == dns::A) == addresses) learn(r, now);
      }
      now = Clock::now();
      auto asks = evaluate(now);
      if (now >= next_query_) {
        send_questions({dns::Question{type_, dns::PTR, dns::kClassIn, false}}, true, now);
        next_query_ = now + query_interval_;
        query_interval_ = std::min<Clock::duration>(query_interval_ * 2, kMaxQueryInterval);
      }
      // Known answers are left out, as these questions are for records missing or near their end.
      send_questions(std::move(asks), false, now);
      if (now >= next_link_check) {
        auto want = usable_links(options_);
        if (want != links_.current()) {
          // Worked out before `set`, while `current` still gives the old links. Losing a link
          // alone does not restart the queries.
          bool gained = std::any_of(want.begin(), want.end(), [&](const LinkInfo& w) {
            return std::find(links_.current().begin(), links_.current().end(), w) == links_.current().end();
          });
          (void)links_.set(want);
          if (gained) {  // ask again at once on the new network
            query_interval_ = 1s;
            // The next wait then ends at once and the query goes out over the new links.
            next_query_ = now;
          }
        }
        next_link_check = now + options_.link_check_interval;
      }
    }
  }
};

}  // namespace

BrowserFactory mdns_browser_factory(MdnsOptions options) {
  return [options](const std::string& service_type) -> shell::Result<std::unique_ptr<Browser>> {
    // Each browser gets its own copy of the options and is handed out only once `start` has
    // succeeded.
    auto b = std::make_unique<MdnsBrowser>(service_type, options);
    if (auto r = b->start(); !r) return std::move(r).take_error();
    return std::unique_ptr<Browser>(std::move(b));
  };
}

}  // namespace lan::discovery
